/*
 * Runs the script reader on small files written by each test and checks what it compiles, prints
 * and reports. The fixture holds the state the tests share: a scratch directory, the parsed
 * command line and the parts a script is compiled into. A test writes its scripts, sets the
 * command line, then calls read(), which runs read_script and keeps standard error and the exit
 * status beside the returned standard output. The line-joining tests go round this and drive
 * read_script_line directly through logical_lines(). A test that reads again with clean tables
 * first replaces sp.
 */
#include "script/reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "platform/host.h"
#include "script/test_command_line.h"
#include "script/test_script_parts.h"
#include "support/test_files.h"
#include "vars/variables.h"

namespace qor {
namespace {

class Reader : public testing::Test {
 protected:
  // The locale belongs to the whole process, so it is set again for each test rather than left as
  // an earlier one had it.
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    scratch_ = std::make_unique<testing_files::ScratchDir>();
    sp = std::make_unique<testing_util::ScriptParts>();
  }
  void TearDown() override { scratch_.reset(); }

  // Call this before read(), which passes args_ to the reader as it stands.
  void command_line(std::vector<std::string> words) { words_.set(args_, std::move(words)); }

  // Reads the scripts of the command line; returns what reached standard output.
  std::string read(int expected_result = 1) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A Termination leaves r at -1, so one that carries status 0 still fails the check of the
    // result below.
    int r = -1;
    try {
      r = read_script(sp->cx(), args_);
    } catch (const Termination& t) {
      status_ = t.status;
    }
    // Text still held in the host layer's buffer has to go out while the capture is on, or it
    // would be missing from the returned string.
    host::out_flush();
    stderr_ = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // A run that ended by Termination has no result to compare; its test checks status_ instead.
    if (status_ == 0) {
      EXPECT_EQ(r, expected_result);
    }
    return out;
  }

  // Writes the bytes to a file, since the reader takes an open host file, and collects lines until
  // it returns null. Line ends stay in the strings, so a test can tell a finished line from a cut
  // one.
  std::vector<std::string> logical_lines(const std::string& bytes, bool shift_jis = true) {
    testing_files::write_file("lines.txt", bytes);
    host::File* f = host::file_open("lines.txt", "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    char buf[kScriptLine];
    while (read_script_line(buf, kScriptLine, f, shift_jis) != nullptr) out.emplace_back(buf);
    host::file_close(f);
    return out;
  }

  std::unique_ptr<testing_util::ScriptParts> sp;
  std::unique_ptr<testing_files::ScratchDir> scratch_;
  testing_util::CommandLineWords words_;
  CommandLine args_;
  std::string stderr_;
  // Set only when a Termination is caught and not cleared by read(), so a test that reads again
  // after a failure must put it back to 0.
  int status_ = 0;
};

// Covers what joins, ends or splits a line. A "$" before the final backslash is dropped and the
// backslash kept, so "ab$\" stays a line of its own as "ab\".
TEST_F(Reader, LogicalLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string l300(300, 'x');
  // The Ctrl-Z literal is split after \x1a because the b that follows is a hex digit and would
  // become part of the escape. In the last case a line of 300 characters comes back as 255 without
  // a line end, then the other 45 with it.
  const Case cases[] = {
      {"abc\\\ndef\n", {"abcdef\n"}},
      {"ab$\\\nnext\n", {"ab\\\n", "next\n"}},
      {"\x95\\\nX\n", {"\x95\\\n", "X\n"}},  // a Shift-JIS pair with trail byte 0x5C
      {"\x95\x95\\\nX\n", {"\x95\x95X\n"}},  // the pair is over: this backslash continues
      {"a\\\nb\\\nc\n", {"abc\n"}},
      {"a\r\nb\r\n", {"a\n", "b\n"}},
      {"a\n\x1a"
       "b\n",
       {"a\n"}},  // Ctrl-Z ends the file
      {"last", {"last"}},
      {"abc\\\n", {}},  // a continuation at the end is dropped
      {"$\\\n", {"\\\n"}},
      {"\\\nX\n", {"X\n"}},  // a lone backslash continues
      {l300 + "\n", {std::string(255, 'x'), std::string(45, 'x') + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(logical_lines(c.bytes), c.lines);
  }
}

// In UTF-8 a backslash is never part of another character: "ッ" (E3 83 83) before it would be
// a Shift-JIS lead byte and the backslash its second byte.
TEST_F(Reader, Utf8LinesContinueAfterAnyCharacter) {
  EXPECT_EQ(logical_lines("\xE3\x83\x83\\\nX\n", false),
            (std::vector<std::string>{"\xE3\x83\x83X\n"}));
  // Read as Shift-JIS, E3 83 forms the first pair, which leaves the second 83 as a lead byte that
  // takes the backslash with it. The same bytes therefore give two lines here and one above.
  EXPECT_EQ(logical_lines("\xE3\x83\x83\\\nX\n", true),
            (std::vector<std::string>{"\xE3\x83\x83\\\n", "X\n"}));
}

// The message gives the name with the default extension added, not the bare word of the command
// line.
TEST_F(Reader, MissingScriptExitsWith4) {
  command_line({"qor", "nosuch", "log"});
  read();
  EXPECT_EQ(status_, kExitUsage);
  EXPECT_EQ(stderr_, "can't open script file nosuch.SCR\n");
}

TEST_F(Reader, DefaultExtensionAndScriptDirectory) {
  std::filesystem::create_directory("scr");
  testing_files::write_file("scr/found.SCR", "=in the script directory\n");
  testing_files::write_file("here.SCR", "=here\n");
  // The directory carries its own separator because the file name is put straight after it, giving
  // scr/found.SCR.
  sp->reader.script_dir = "scr/";
  command_line({"qor", "found", "log"});
  EXPECT_EQ(read(), "=in the script directory\r\n");
  EXPECT_EQ(stderr_, "reading script file : scr/found.SCR\n");
  // Fresh parts put script_dir back to "", so the second script is found without the directory.
  sp = std::make_unique<testing_util::ScriptParts>();
  command_line({"qor", "here", "log"});
  EXPECT_EQ(read(), "=here\r\n");
  EXPECT_EQ(stderr_, "reading script file : here.SCR\n");
}

TEST_F(Reader, TitleLinesOnlyBeforeTheFirstHeader) {
  // The line without "=" is dropped silently, and the "=" line after *OPTION is no longer a title.
  testing_files::write_file("t.scr", "= title one\n=second\nignored\n*OPTION\n=not shown\n");
  command_line({"qor", "t.scr", "log", "-ds"});
  EXPECT_EQ(read(), "= title one\r\n=second\r\n");
  EXPECT_EQ(sp->opt.ds, 0);  // no *INITIAL or *INPUT header: no command-line options
}

// The section sets ll to 100 and the command line then makes it 120, while lo keeps 30 because no
// option names it. The *INPUT header matters: reaching it is what brings the command-line options
// in.
TEST_F(Reader, CommandLineOptionsOverrideTheOptionSection) {
  testing_files::write_file("o.scr", "*OPTION\nll100\nlo30\n*INPUT\n");
  command_line({"qor", "o.scr", "log", "-ll120"});
  read();
  EXPECT_EQ(sp->opt.ll, 120);
  EXPECT_EQ(sp->opt.lo, 30);
}

// Constants keep their first value, so the command line's HOST must be defined before the section
// is compiled. A state line and a plain variable replace what was there, so the command line's
// values for those must be applied after it. The \x41 in the value is decoded to "A".
TEST_F(Reader, CommandLineValuesAgainstTheInitialSection) {
  testing_files::write_file(
      "i.scr", "*INITIAL\nconst HOST = \"script\"\nstate SCRIPTSTATE\nV = script\n*INPUT\n");
  command_line({"qor", "i.scr", "log", "-icHOST", "cmd", "-is", "CMDSTATE", "-ivV", "cmd\\x41"});
  read();
  EXPECT_STREQ(variable_value(sp->vars, "HOST"), "cmd");  // the first constant wins
  EXPECT_STREQ(sp->script.initial_state, "CMDSTATE");
  EXPECT_STREQ(variable_value(sp->vars, "V"), "cmdA");
}

TEST_F(Reader, PassOneRunsAtInputWithoutInitial) {
  testing_files::write_file("p.scr", "*INPUT\n");
  command_line({"qor", "p.scr", "log", "-ds", "-is", "X"});
  read();
  EXPECT_EQ(sp->opt.ds, 2);
  EXPECT_STREQ(sp->script.initial_state, "X");
}

// "*OPTIONS and more" counts as *OPTION because only the beginning is compared. Once *INPUT is
// reached, the earlier headers no longer move the section back.
TEST_F(Reader, HeadersOnlyInOrderAndByPrefix) {
  testing_files::write_file("h.scr", "*OPTIONS and more\nds\n*INPUT\n*INITIAL\n*OPTION\n");
  command_line({"qor", "h.scr", "log"});
  read();
  EXPECT_EQ(sp->opt.ds, 2);
  EXPECT_EQ(sp->reader.section, Section::Input);
}

TEST_F(Reader, FinalCommandFromScriptUnlessTheCommandLineHasOne) {
  testing_files::write_file("x.scr", "*OPTION\nex echo script\n");
  command_line({"qor", "x.scr", "log"});
  read();
  ASSERT_NE(sp->script.final_command, nullptr);
  // The script's command keeps its line end, while the one from the command line is built from
  // words that are each followed by a space.
  EXPECT_STREQ(sp->script.final_command->text, "echo script\n");

  sp = std::make_unique<testing_util::ScriptParts>();
  command_line({"qor", "x.scr", "log", "-ex", "echo", "cmd"});
  read();
  ASSERT_NE(sp->script.final_command, nullptr);
  EXPECT_STREQ(sp->script.final_command->text, "echo cmd ");
}

// The echo needs both options, so the lines "ds" and "dm" are not shown and ll50 is the first that
// is.
TEST_F(Reader, EchoWithDsAndDm) {
  testing_files::write_file("e.scr", "*OPTION\nds\ndm\nll50\n");
  command_line({"qor", "e.scr", "log"});
  std::string out = read();
  // The two lines after dm is on are echoed, each followed by the arena report.
  std::string report = std::to_string(sp->arena.left) + " bytes free.\r\n";
  // The number of free bytes is taken after the run, so this holds only while nothing is allocated
  // from the arena after the echo.
  EXPECT_EQ(out, "ll50\r\n" + report);
}

// The separator between the two LOGIN rules comes out as an empty line. The line without a rule
// and the one with //B leave nothing, and accepted rules keep their tabs.
TEST_F(Reader, ReoutHoldsTheAcceptedRules) {
  testing_files::write_file("r.scr",
                            "*INPUT\n"
                            "^login:\t\t//b LOGIN\n"
                            "; a separator\n"
                            "^login:\t//b LOGIN\n"
                            "^Password:\t//d\n"
                            "no rule here\n"
                            "x\t//B S\n"
                            "^Mail\t//b LOGIN.MAIL\n");
  command_line({"qor", "r.scr", "log", "-fo", "r.out"});
  read();
  EXPECT_EQ(testing_files::read_file("r.out"),
            "*INPUT\r\n\r\n"
            "^login:\t\t//b LOGIN\r\n"
            "\r\n"
            "^login:\t//b LOGIN\r\n"
            "^Password:\t//d\r\n"
            "^Mail\t//b LOGIN.MAIL\r\n");
}

// Failing to create the reout file does not end the run: read() still expects the result 1, and
// the reader goes on with a null reout.
TEST_F(Reader, ReoutThatCannotBeCreated) {
  testing_files::write_file("r.scr", "*INPUT\n^a\t//b A\n");
  command_line({"qor", "r.scr", "log", "-fo", "nodir/r.out"});
  read();
  EXPECT_EQ(stderr_, "reading script file : r.scr\ncan't open reout file nodir/r.out " +
                         std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(sp->reader.reout, nullptr);
}

// The section carries over, so the first line of b.scr is compiled as an input rule without a
// header of its own. A becomes state 0 and B state 1, and the reout file gets a single header for
// both scripts.
TEST_F(Reader, SeveralScriptsShareTablesAndSection) {
  testing_files::write_file("a.scr", "*INPUT\n^a\t//b A\n");
  testing_files::write_file("b.scr", "^b\t//b B\n*INITIAL\n");
  command_line({"qor", "-fs", "a.scr", "-fs", "b.scr", "log", "-fo", "ab.out"});
  read();
  EXPECT_EQ(sp->reader.section, Section::Input);
  EXPECT_EQ(sp->script.highest_state, 1);
  EXPECT_EQ(stderr_, "reading script file : a.scr\nreading script file : b.scr\n");
  EXPECT_EQ(testing_files::read_file("ab.out"), "*INPUT\r\n\r\n^a\t//b A\r\n^b\t//b B\r\n");
}

TEST_F(Reader, LineNumbersCountLogicalLinesPerFile) {
  testing_files::write_file("a.scr", "*OPTION\nds\n");
  testing_files::write_file("b.scr", "*OPTION\nab\\\ncd\npb[x\n");
  command_line({"qor", "-fs", "a.scr", "-fs", "b.scr", "log"});
  read();
  EXPECT_EQ(status_, kExitAbnormal);
  EXPECT_EQ(stderr_,
            "reading script file : a.scr\nreading script file : b.scr\n"
            "Error at script file. line 3\nillegal regular expression : [x$\n");
}

TEST_F(Reader, ReadErrorEndsTheRun) {
  // A directory opens but cannot be read.
  std::filesystem::create_directory("dir.SCR");
  command_line({"qor", "dir", "log"});
  read();
  EXPECT_EQ(status_, kExitAbnormal);
  EXPECT_EQ(stderr_,
            "reading script file : dir.SCR\nError at script file. line 0\n"
            "can't read script file dir\n");
}

// No script is read, so the result is 0. The -ds option belongs to the first pass and takes
// effect; the variable belongs to a later one and stays undefined.
TEST_F(Reader, CopyModeAppliesPassOneOnly) {
  command_line({"qor", "-", "log", "-ds", "-ivV", "x"});
  read(0);
  EXPECT_EQ(sp->opt.ds, 2);
  EXPECT_EQ(variable_value(sp->vars, "V"), nullptr);
}

TEST_F(Reader, OutputSectionReadsToTheEnd) {
  testing_files::write_file(
      "out.scr", "*INPUT\n^login\t//b LOGIN\n*OUTPUT\n#\"LOGIN\"\nLOGIN\n*INPUT\n^x\t//b OTHER\n");
  command_line({"qor", "out.scr", "log"});
  read();
  EXPECT_EQ(sp->reader.section, Section::Output);
  // Only LOGIN was defined, as state 0. Had the later header been obeyed, OTHER would have become
  // state 1.
  EXPECT_EQ(sp->script.highest_state, 0);  // the later "*INPUT" is no header
  ASSERT_NE(sp->script.states[0].outputs, nullptr);
}

// Lines that fit no form of their section are named in the modern profile and in a check of
// scripts, with the file and line; separators, comments, blank lines and titles are forms.
TEST_F(Reader, IgnoredLinesAreNamedInTheModernProfile) {
  const std::string script =
      "=title\n"
      "before any section\n"
      "*OPTION\n"
      "es\n"
      "zz9\n"
      "  \t\n"
      "; a comment\n"
      " ; not a comment\n"
      "*INITIAL\n"
      "; comment\n"
      "state\n"
      "NAME value\n"
      "V = 1\n"
      "*INPUT\n"
      "separator line\n"
      "a\t//b A\n"
      "x\t//Q A\n"
      "y\t//d+3+1\n"
      "*OUTPUT\n"
      "\tbefore any header\n"
      "A\n"
      "#\"F\"\n"
      "; comment\n"
      "A\n"
      "garbage\n"
      "\tno record\n";
  const std::string named =
      "t.scr line 5: unknown option zz9\n"
      "t.scr line 8: unknown option ; not a comment\n"
      "t.scr line 11: ignored: state\n"
      "t.scr line 12: ignored: NAME value\n"
      "t.scr line 17: ignored: x\t//Q A\n"
      "t.scr line 18: ignored: y\t//d+3+1\n"
      "t.scr line 20: ignored: \tbefore any header\n"
      "t.scr line 21: ignored: A\n"
      "t.scr line 26: ignored: \tno record\n";
  struct Case {
    int md;
    bool check;
    std::string out;
    std::string err;
  };
  // The title goes to standard output in the classic profile, to standard error in the modern one,
  // and nowhere in a check.
  const Case cases[] = {
      {0, false, "=title\r\n", "reading script file : t.scr\n"},
      {2, false, "", "reading script file : t.scr\n=title\n" + named},
      {0, true, "", named},  // a check shows nothing else
  };
  testing_files::write_file("t.scr", script);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "md " << c.md << " check " << c.check);
    sp = std::make_unique<testing_util::ScriptParts>();
    sp->opt.md = c.md;
    sp->reader.check = c.check;
    sp->console.silent = c.check;
    command_line({"qor", "t.scr", "log"});
    EXPECT_EQ(read(), c.out);
    EXPECT_EQ(stderr_, c.err);
    // Nine is the number of entries in named; the classic profile without a check counts none.
    EXPECT_EQ(sp->reader.ignored, c.md != 0 || c.check ? 9u : 0u);
    EXPECT_STREQ(variable_value(sp->vars, "V"), "1");
  }
}

TEST_F(Reader, ModernLookupTriesTheNameThenScrThenSCR) {
  std::filesystem::create_directory("scr");
  std::filesystem::create_directory("both");
  testing_files::write_file("plain", "");
  testing_files::write_file("plain.SCR", "");
  testing_files::write_file("lower.scr", "");
  testing_files::write_file("scr/there.SCR", "");
  testing_files::write_file("both.scr", "");  // a directory of the name is passed over
  struct Case {
    const char* name;
    const char* opened;  // null: not found
  };
  // "plain" also exists as plain.SCR, so its case shows that the bare name is tried first. The
  // files are empty, which leaves the opening message as the only text on standard error.
  const Case cases[] = {
      {"plain", "plain"},   {"lower", "lower.scr"},     {"there", "scr/there.SCR"},
      {"both", "both.scr"}, {"lower.scr", "lower.scr"}, {"plain.txt", nullptr},
      {"./there", nullptr},  // a directory part: not looked for in QORSCR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp = std::make_unique<testing_util::ScriptParts>();
    sp->opt.md = 2;
    sp->reader.script_dir = "scr/";
    command_line({"qor", c.name, "log"});
    read();
    if (c.opened != nullptr) {
      EXPECT_EQ(status_, 0);
      EXPECT_EQ(stderr_, std::string("reading script file : ") + c.opened + "\n");
    } else {
      EXPECT_EQ(status_, kExitUsage);
      // In this profile the message repeats the name as given, without an extension.
      EXPECT_EQ(stderr_, std::string("can't open script file ") + c.name + "\n");
    }
    // Otherwise the status of a name not found would carry over into the next case.
    status_ = 0;
  }
}

// A Ctrl-Z byte ends a script only in the classic profile; a byte-order mark is skipped when
// the text is UTF-8; both profiles take CR LF and LF.
TEST_F(Reader, CtrlZAndByteOrderMarkByProfile) {
  struct Case {
    const char* bytes;
    int md;
    int u8;
    int ds;
    int ll;
    std::string out;
  };
  // With Ctrl-Z in force ll100 is never reached and ll keeps 80; in the modern profile reading
  // goes on and ll becomes 100. Without u8 the mark stays in front of *OPTION, so the header is
  // not recognised and ds and ll keep their defaults.
  const Case cases[] = {
      {"*OPTION\r\nds\x1a\nll100\n", 0, 0, 2, 80, ""},
      {"*OPTION\r\nds\x1a\nll100\n", 2, 0, 2, 100, ""},
      {"\xEF\xBB\xBF=title\n*OPTION\nds\nll30\n", 0, 2, 2, 30, "=title\r\n"},
      {"\xEF\xBB\xBF*OPTION\nds\nll30\n", 0, 0, 0, 80, ""},  // no header without u8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    sp = std::make_unique<testing_util::ScriptParts>();
    sp->opt.md = c.md;
    sp->opt.u8 = c.u8;
    testing_files::write_file("z.scr", c.bytes);
    command_line({"qor", "z.scr", "log"});
    EXPECT_EQ(read(), c.out);
    EXPECT_EQ(sp->opt.ds, c.ds);
    EXPECT_EQ(sp->opt.ll, c.ll);
  }
}

}  // namespace
}  // namespace qor
