#include "script/reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/context.h"
#include "messages/fatal.h"
#include "platform/host.h"
#include "script/test_command_line.h"
#include "support/test_files.h"
#include "vars/variables.h"

namespace qor {
namespace {

class Reader : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<testing_files::ScratchDir>();
    q = std::make_unique<Qor>();
    arena_init(q->arena, 6000, 65280);
    q->console.redirected = true;
  }
  void TearDown() override { scratch_.reset(); }

  void command_line(std::vector<std::string> words) { args_.set(q->args, std::move(words)); }

  // Reads the scripts of the command line; returns what reached standard output.
  std::string read(int expected_result = 1) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = -1;
    try {
      r = read_script(q->opt, q->arena, q->console, q->args, q->script, q->vars);
    } catch (const Termination& t) {
      status_ = t.status;
    }
    host::out_flush();
    stderr_ = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    if (status_ == 0) {
      EXPECT_EQ(r, expected_result);
    }
    return out;
  }

  std::vector<std::string> logical_lines(const std::string& bytes) {
    testing_files::write_file("lines.txt", bytes);
    host::File* f = host::file_open("lines.txt", "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    char buf[kScriptLine];
    while (read_script_line(buf, kScriptLine, f) != nullptr) out.emplace_back(buf);
    host::file_close(f);
    return out;
  }

  std::unique_ptr<Qor> q;
  std::unique_ptr<testing_files::ScratchDir> scratch_;
  testing_util::CommandLine args_;
  std::string stderr_;
  int status_ = 0;
};

TEST_F(Reader, LogicalLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string l300(300, 'x');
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
  q->script.script_dir = "scr/";
  command_line({"qor", "found", "log"});
  EXPECT_EQ(read(), "=in the script directory\r\n");
  EXPECT_EQ(stderr_, "reading script file : scr/found.SCR\n");
  q = std::make_unique<Qor>();
  arena_init(q->arena, 6000, 65280);
  q->console.redirected = true;
  command_line({"qor", "here", "log"});
  EXPECT_EQ(read(), "=here\r\n");
  EXPECT_EQ(stderr_, "reading script file : here.SCR\n");
}

TEST_F(Reader, TitleLinesOnlyBeforeTheFirstHeader) {
  testing_files::write_file("t.scr", "= title one\n=second\nignored\n*OPTION\n=not shown\n");
  command_line({"qor", "t.scr", "log", "-ds"});
  EXPECT_EQ(read(), "= title one\r\n=second\r\n");
  EXPECT_EQ(q->opt.ds, 0);  // no *INITIAL or *INPUT header: no command-line options
}

TEST_F(Reader, CommandLineOptionsOverrideTheOptionSection) {
  testing_files::write_file("o.scr", "*OPTION\nll100\nlo30\n*INPUT\n");
  command_line({"qor", "o.scr", "log", "-ll120"});
  read();
  EXPECT_EQ(q->opt.ll, 120);
  EXPECT_EQ(q->opt.lo, 30);
}

TEST_F(Reader, CommandLineValuesAgainstTheInitialSection) {
  testing_files::write_file(
      "i.scr", "*INITIAL\nconst HOST = \"script\"\nstate SCRIPTSTATE\nV = script\n*INPUT\n");
  command_line({"qor", "i.scr", "log", "-icHOST", "cmd", "-is", "CMDSTATE", "-ivV", "cmd\\x41"});
  read();
  EXPECT_STREQ(variable_value(q->vars, "HOST"), "cmd");  // the first constant wins
  EXPECT_STREQ(q->script.initial_state, "CMDSTATE");
  EXPECT_STREQ(variable_value(q->vars, "V"), "cmdA");
}

TEST_F(Reader, PassOneRunsAtInputWithoutInitial) {
  testing_files::write_file("p.scr", "*INPUT\n");
  command_line({"qor", "p.scr", "log", "-ds", "-is", "X"});
  read();
  EXPECT_EQ(q->opt.ds, 2);
  EXPECT_STREQ(q->script.initial_state, "X");
}

TEST_F(Reader, HeadersOnlyInOrderAndByPrefix) {
  testing_files::write_file("h.scr", "*OPTIONS and more\nds\n*INPUT\n*INITIAL\n*OPTION\n");
  command_line({"qor", "h.scr", "log"});
  read();
  EXPECT_EQ(q->opt.ds, 2);
  EXPECT_EQ(q->script.section, Section::Input);
}

TEST_F(Reader, FinalCommandFromScriptUnlessTheCommandLineHasOne) {
  testing_files::write_file("x.scr", "*OPTION\nex echo script\n");
  command_line({"qor", "x.scr", "log"});
  read();
  ASSERT_NE(q->script.final_command, nullptr);
  EXPECT_STREQ(q->script.final_command->text, "echo script\n");

  q = std::make_unique<Qor>();
  arena_init(q->arena, 6000, 65280);
  command_line({"qor", "x.scr", "log", "-ex", "echo", "cmd"});
  read();
  ASSERT_NE(q->script.final_command, nullptr);
  EXPECT_STREQ(q->script.final_command->text, "echo cmd ");
}

TEST_F(Reader, EchoWithDsAndDm) {
  testing_files::write_file("e.scr", "*OPTION\nds\ndm\nll50\n");
  command_line({"qor", "e.scr", "log"});
  std::string out = read();
  // The two lines after dm is on are echoed, each followed by the arena report.
  std::string report = std::to_string(q->arena.left) + " bytes free.\r\n";
  EXPECT_EQ(out, "ll50\r\n" + report);
}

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

TEST_F(Reader, ReoutThatCannotBeCreated) {
  testing_files::write_file("r.scr", "*INPUT\n^a\t//b A\n");
  command_line({"qor", "r.scr", "log", "-fo", "nodir/r.out"});
  read();
  EXPECT_EQ(stderr_, "reading script file : r.scr\ncan't open reout file nodir/r.out " +
                         std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(q->script.reout, nullptr);
}

TEST_F(Reader, SeveralScriptsShareTablesAndSection) {
  testing_files::write_file("a.scr", "*INPUT\n^a\t//b A\n");
  testing_files::write_file("b.scr", "^b\t//b B\n*INITIAL\n");
  command_line({"qor", "-fs", "a.scr", "-fs", "b.scr", "log", "-fo", "ab.out"});
  read();
  EXPECT_EQ(q->script.section, Section::Input);
  EXPECT_EQ(q->script.highest_state, 1);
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

TEST_F(Reader, CopyModeAppliesPassOneOnly) {
  command_line({"qor", "-", "log", "-ds", "-ivV", "x"});
  read(0);
  EXPECT_EQ(q->opt.ds, 2);
  EXPECT_EQ(variable_value(q->vars, "V"), nullptr);
}

TEST_F(Reader, OutputSectionReadsToTheEnd) {
  testing_files::write_file(
      "out.scr", "*INPUT\n^login\t//b LOGIN\n*OUTPUT\n#\"LOGIN\"\nLOGIN\n*INPUT\n^x\t//b OTHER\n");
  command_line({"qor", "out.scr", "log"});
  read();
  EXPECT_EQ(q->script.section, Section::Output);
  EXPECT_EQ(q->script.highest_state, 0);  // the later "*INPUT" is no header
  ASSERT_NE(q->script.states[0].outputs, nullptr);
}

}  // namespace
}  // namespace qor
