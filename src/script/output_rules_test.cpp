/*
 * Runs the output section compiler on small scripts and checks the records, templates and substate
 * lists it leaves in the script. Each script is written to a temporary file and read back through
 * the host layer, so line reading and counting are exercised too. The fixture supplies a small
 * tree of states that the scripts refer to, and helpers turn the linked lists into vectors that
 * are easy to compare. Error cases capture stderr and catch the exception that ends the run. Tests
 * that loop over scripts call SetUp again for each one, because options, records and the current
 * header would otherwise carry over.
 */
#include "script/output_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "platform/host.h"
#include "script/states.h"
#include "script/test_script_parts.h"

namespace qor {
namespace {

class OutputRules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    // Replacing the parts drops all earlier options, records and compiler state, which lets a test
    // call SetUp again midway.
    sp = std::make_unique<testing_util::ScriptParts>();
    char path[] = "LOGIN.MAIL.MSG";
    // Defines three nested states, MSG inside MAIL inside LOGIN. OTHER stays outside them, for the
    // substate checks.
    define_state_path(sp->arena, sp->script, path, sp->reader.line);
    char other[] = "OTHER";
    define_state_path(sp->arena, sp->script, other, sp->reader.line);
  }

  // Compiles the lines that follow the *OUTPUT header; the header itself was line 10.
  void compile(const std::string& lines) {
    // The process id keeps test processes that run side by side from sharing a file.
    std::string name = testing::TempDir() + "qor_output_" + std::to_string(::getpid()) + ".scr";
    // Binary mode writes the bytes as given, so line feeds reach the reader unchanged.
    std::FILE* w = std::fopen(name.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fwrite(lines.data(), 1, lines.size(), w);
    std::fclose(w);
    host::File* f = host::file_open(name, "r");
    ASSERT_NE(f, nullptr);
    sp->reader.line = 10;
    char buf[256] = "*OUTPUT\n";
    // A script error leaves compile by an exception, so closing and removing the file is left to a
    // destructor.
    struct Closer {
      host::File* f;
      std::string name;
      ~Closer() {
        host::file_close(f);
        std::remove(name.c_str());
      }
    } closer{f, name};
    compile_output_section(sp->cx(), buf, sizeof buf, f);
  }

  // The script error that compiling the lines ends with.
  std::string error_of(const std::string& lines) {
    testing::internal::CaptureStderr();
    // Stays -1 when nothing is thrown, so a script that compiles without error fails the status
    // check below.
    int status = -1;
    try {
      compile(lines);
    } catch (const Termination& t) {
      status = t.status;
    }
    // Reached after the catch, so the capture is ended whether or not the script failed.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitAbnormal);
    return err;
  }

  int state(const char* name) { return find_state(sp->script, name); }
  // The name must be a defined state, since the lookup result is used as an index unchecked.
  const OutputRecord* outputs(const char* name) { return sp->script.states[state(name)].outputs; }
  std::vector<int> substates(const char* name) {
    std::vector<int> v;
    for (const SubstateRef* r = sp->script.states[state(name)].substates; r; r = r->next) {
      v.push_back(r->state);
    }
    return v;
  }

  // A template as a readable list: "S<n>", "L:<text>", "E:<text>", "LF", "NOLF", with the
  // column rule after "@" when it is not 0.
  static std::vector<std::string> elements(const TextElement* e) {
    std::vector<std::string> v;
    for (; e != nullptr; e = e->next) {
      std::string s;
      // Types from 0 up are state indexes; the other kinds are told apart by their constants.
      if (e->type >= 0) {
        s = "S" + std::to_string(e->type);
      } else if (e->type == kElemLiteral) {
        s = std::string("L:") + e->text;
      } else if (e->type == kElemExpression) {
        s = std::string("E:") + e->text;
      } else if (e->type == kElemLineEnd) {
        s = "LF";
      } else if (e->type == kElemLineEndNoFeed) {
        s = "NOLF";
      }
      if (e->rule != 0) s += "@" + std::to_string(e->rule);
      v.push_back(s);
    }
    return v;
  }

  std::unique_ptr<testing_util::ScriptParts> sp;
};

using Strings = std::vector<std::string>;

// Calls the header reader directly, without a file. The rows share one compiler state, so the
// "[DATE]" row also shows that the variable "MF" from the row before is cleared.
TEST_F(OutputRules, Headers) {
  struct Case {
    const char* line;
    const char* header;
    const char* file_var;
    int direct;
  };
  const Case cases[] = {
      {"#\"LOG\"\n", "\"LOG\"", "", 1},
      {"#>>\"LOGIN\" .\"LOG\" -vLF\n", ">>\"LOGIN\" .\"LOG\" ", "LF", 1},
      {"#(SUBJ) .\"MSG\" -vMF\n", "(SUBJ) .\"MSG\" ", "MF", 0},
      {"#[DATE] more words\n", "[DATE]", "", 0},
      {"#(A) -d\n", "(A)", "", 1},
      {"#(A) -d -vF\n", "(A) ", "F", 1},
      {"#(A) -v -d\n", "(A) ", "", 1},
      {"#\"a-d\"(X)\n", "\"a-d\"(X)", "", 1},  // "-d" inside the name is the option
      {"#\"a-vb\" x\n", "\"a", "b\"", 1},      // and so is "-v"
      {"#\n", "", "", 1},
      {"# \"X\"\n", "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_output_header(sp->reader.out, c.line), c.direct);
    EXPECT_STREQ(sp->reader.out.header, c.header);
    EXPECT_STREQ(sp->reader.out.file_var, c.file_var);
  }
}

TEST_F(OutputRules, DirectOutput) {
  // The header has no bracket and no body follows, so the output stays direct with no template.
  // The third word on the state line is dropped.
  compile("#\"LOG\"\nLOGIN NLOG extra\n");
  const OutputRecord* r = outputs("LOGIN");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->spec, "\"LOG\"");
  EXPECT_EQ(r->direct, 1);
  EXPECT_EQ(r->tmpl, nullptr);
  EXPECT_STREQ(r->line_var, "NLOG");
  EXPECT_EQ(r->file_var, nullptr);
  EXPECT_EQ(r->next, nullptr);
  EXPECT_TRUE(substates("LOGIN").empty());
}

TEST_F(OutputRules, IndirectOutputWithoutBodyTakesItsOwnState) {
  // The second header is what closes the record of MAIL and gives it its default template.
  compile("#(SUBJ) .\"MSG\" -vMF\nMAIL\n#\"X\"\nMSG\n");
  const OutputRecord* r = outputs("MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direct, 0);
  EXPECT_STREQ(r->file_var, "MF");
  EXPECT_EQ(r->line_var, nullptr);
  EXPECT_EQ(elements(r->tmpl), (Strings{"S" + std::to_string(state("MAIL"))}));
  EXPECT_EQ(substates("MAIL"), (std::vector<int>{state("MAIL")}));
  // Also at the end of the file.
  compile("#(A)\nOTHER\n");
  EXPECT_EQ(elements(outputs("OTHER")->tmpl), (Strings{"S" + std::to_string(state("OTHER"))}));
}

TEST_F(OutputRules, BodyLines) {
  // The third body line has a blank after its semicolon and so keeps its feed. The last has no
  // line feed in the file but still gets a line end.
  compile(
      "#(SUBJ) -vMF\n"
      "MAIL\n"
      "\t\"From: \" (FROM)\n"
      "  <10\"Subject: \" >70(SUBJ);\n"
      "\t\"a\"; \n"
      "\tMSG\n"
      "\t[X]");
  const OutputRecord* r = outputs("MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direct, 0);
  std::string msg = "S" + std::to_string(state("MSG"));
  // The expected column rules are the column plus one, negative for ">": "<10" gives 11 and ">70"
  // gives -71. The state line MSG adds no line end.
  EXPECT_EQ(elements(r->tmpl), (Strings{"L:From: ", "E:(FROM)", "LF", "L:Subject: @11",
                                        "E:(SUBJ)@-71", "NOLF", "L:a", "LF", msg, "E:[X]", "LF"}));
  EXPECT_EQ(substates("MAIL"), (std::vector<int>{state("MSG")}));
}

TEST_F(OutputRules, FinalSemicolonWithoutLineFeed) {
  // With no line feed in the file the last character is looked for at the end of the string, so
  // the semicolon is still found.
  compile("#\"A\"\nMAIL\n\t\"x\";");
  EXPECT_EQ(elements(outputs("MAIL")->tmpl), (Strings{"L:x", "NOLF"}));
}

TEST_F(OutputRules, BodyTurnsADirectHeaderIndirect) {
  // MAIL is named twice and appears twice in the template, but once among the substates. A state
  // may also name itself.
  compile("#\"A\"\nLOGIN\n\tMAIL\n\tLOGIN\n\tMSG\n\tMAIL\n");
  const OutputRecord* r = outputs("LOGIN");
  EXPECT_EQ(r->direct, 0);
  EXPECT_EQ(elements(r->tmpl),
            (Strings{"S" + std::to_string(state("MAIL")), "S" + std::to_string(state("LOGIN")),
                     "S" + std::to_string(state("MSG")), "S" + std::to_string(state("MAIL"))}));
  // Each referenced state once, in the order first named.
  EXPECT_EQ(substates("LOGIN"), (std::vector<int>{state("MAIL"), state("LOGIN"), state("MSG")}));
}

TEST_F(OutputRules, RecordsInScriptOrder) {
  // One header serves several state lines: "(B) " reaches both MAIL and LOGIN, each in a record of
  // its own, while N belongs to the MAIL line alone.
  compile("#\"A\"\nMAIL\n#(B) -vV\nMAIL N\nLOGIN\n#\"C\"\nMAIL\n");
  const OutputRecord* r = outputs("MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->spec, "\"A\"");
  EXPECT_EQ(r->direct, 1);
  ASSERT_NE(r->next, nullptr);
  EXPECT_STREQ(r->next->spec, "(B) ");
  EXPECT_STREQ(r->next->file_var, "V");
  EXPECT_STREQ(r->next->line_var, "N");
  EXPECT_EQ(r->next->direct, 0);
  ASSERT_NE(r->next->next, nullptr);
  EXPECT_STREQ(r->next->next->spec, "\"C\"");
  EXPECT_EQ(r->next->next->next, nullptr);
  EXPECT_STREQ(outputs("LOGIN")->spec, "(B) ");
}

TEST_F(OutputRules, SkippedLines) {
  // Both UNKNOWN names would end the run if they were looked up, so getting through the script is
  // part of the check. The final MSG follows a new header, which has already closed the record of
  // MAIL.
  compile(
      "UNKNOWN before any header\n"
      "\t\"body without a record\"\n"
      "#\"A\"\n"
      "\t\"body without a record\"\n"
      "*OUTPUT\n"
      "; comment\n"
      "   \t \n"
      "\n"
      "*anything\n"
      "MAIL\n"
      "#\n"
      "UNKNOWN under an empty header\n"
      "\tUNKNOWN\n"
      "#\"B\"\n"
      "\tMSG\n");
  const OutputRecord* r = outputs("MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direct, 1);
  EXPECT_EQ(r->tmpl, nullptr);
  EXPECT_EQ(r->next, nullptr);
  // All 15 lines are counted, the skipped ones included.
  EXPECT_EQ(sp->reader.line, 10u + 15u);
}

TEST_F(OutputRules, GarbageAndDeleted) {
  struct Case {
    const char* name;
    int gb;
    int dl;
  };
  const Case cases[] = {
      {"GARBAGE", 1, 0}, {"Garbage", 1, 0}, {"garbage", 2, 0}, {"gARBAGE", 2, 0},
      {"DELETED", 0, 1}, {"Deleted", 0, 1}, {"deleted", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row expects 0 for the option it doesn't set, so values from earlier rows must be gone.
    SetUp();
    compile(std::string("#\"TRASH\"\n") + c.name + " IGNORED\n");
    EXPECT_EQ(sp->opt.gb, c.gb);
    EXPECT_EQ(sp->opt.dl, c.dl);
    const char* spec = c.gb != 0 ? sp->script.garbage_spec : sp->script.deleted_spec;
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec, "\"TRASH\"");
  }

  // A second garbage line replaces the first; no record is opened for body lines, so the
  // body after it does not reach the record before it.
  SetUp();
  compile("#(X)\nMAIL\n#\"G1\"\nGarbage\n#\"G2\"\ngarbage\n\tMSG\n\t\"x\"\n");
  EXPECT_STREQ(sp->script.garbage_spec, "\"G2\"");
  EXPECT_EQ(sp->opt.gb, 2);
  EXPECT_EQ(sp->script.deleted_spec, nullptr);
  // MAIL was closed with its own state by the "G1" header, so neither MSG nor "x" shows up here.
  EXPECT_EQ(elements(outputs("MAIL")->tmpl), (Strings{"S" + std::to_string(state("MAIL"))}));
}

TEST_F(OutputRules, ScriptErrors) {
  struct Case {
    const char* lines;
    const char* message;
  };
  // Line numbers start from 10, so the second script line is 12, and the empty line in the third
  // row moves the error to 14. LOGIN fails there because it encloses MAIL. The last row shows that
  // state names, unlike the reserved words, are case-sensitive.
  const Case cases[] = {
      {"#\"A\"\nNOSUCH\n", "Error at script file. line 12\nstate NOSUCH is undefined\n"},
      {"#\"A\"\nMAIL\n\tNOSUCH x\n", "Error at script file. line 13\nstate NOSUCH is undefined\n"},
      {"#\"A\"\nMAIL\n\n\tLOGIN\n",
       "Error at script file. line 14\nstate LOGIN isn't a substate of MAIL\n"},
      {"#\"A\"\nMAIL\n\tOTHER\n",
       "Error at script file. line 13\nstate OTHER isn't a substate of MAIL\n"},
      {"#\"A\"\nmail\n", "Error at script file. line 12\nstate mail is undefined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    // The whole of stderr is compared, so any extra message would fail the row too.
    EXPECT_EQ(error_of(c.lines), c.message);
  }
}

TEST_F(OutputRules, ArenaExhaustion) {
  // The states already exist and the header goes into a fixed buffer, so the first allocation to
  // fail is the record for MAIL. The message carries no line number.
  sp->arena.left = 0;
  EXPECT_EQ(error_of("#\"A\"\nMAIL\n"), "memory full.\n");
}

}  // namespace
}  // namespace qor
