/*
 * Checks how dotted paths fill the state table and how *INITIAL lines become an initial state,
 * constants and variables. A test feeds text through the fixture's helpers and then reads the
 * resulting records, variable values or captured output. States are numbered in order of
 * definition, so the expected numbers depend on the earlier calls in the same test. Errors that
 * end the run arrive as a thrown Termination, which lets a test compare the status and the
 * message.
 */
#include "script/states.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "messages/fatal.h"
#include "platform/host.h"
#include "script/test_script_parts.h"
#include "vars/variables.h"

namespace qor {
namespace {

class StatesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The locale belongs to the whole process, so it is set again for each test, whatever an
    // earlier one chose.
    std::setlocale(LC_ALL, "C");
    sp = std::make_unique<testing_util::ScriptParts>();
  }
  // The path is copied because define_state_path takes a writable char*. The line number comes
  // from reader.line, so a test sets that field first to choose the number in the error message.
  int define(const char* path) {
    std::string copy = path;
    return define_state_path(sp->arena, sp->script, copy.data(), sp->reader.line);
  }
  // The status and standard error of a definition that must end the run.
  std::pair<int, std::string> define_failing(const char* path) {
    testing::internal::CaptureStderr();
    // Stays 0 when nothing is thrown. The capture is closed after the try block, so it ends on
    // both paths.
    int status = 0;
    try {
      define(path);
    } catch (const Termination& t) {
      status = t.status;
    }
    return {status, testing::internal::GetCapturedStderr()};
  }
  void initial(const char* line) {
    std::string copy = line;
    compile_initial_line(sp->cx(), copy.data());
  }
  std::string value(const char* name) {
    const char* v = variable_value(sp->vars, name);
    // A marker instead of an empty string, so that an undefined name is told apart from an empty
    // value.
    return v != nullptr ? v : "<none>";
  }
  const StateRecord& st(int i) { return sp->script.states[i]; }
  std::unique_ptr<testing_util::ScriptParts> sp;
};

TEST_F(StatesTest, PathsDefineTheirStatesOutermostFirst) {
  EXPECT_EQ(define("P.Q.R"), 2);
  EXPECT_EQ(sp->script.highest_state, 2);
  EXPECT_STREQ(st(0).name, "P");
  // higher holds the number of the enclosing state, and -1 marks an outermost one.
  EXPECT_EQ(st(0).higher, -1);
  EXPECT_EQ(st(1).higher, 0);
  EXPECT_EQ(st(2).higher, 1);
  // Q already exists as state 1, so only S is new: it gets number 3 with state 1 above it.
  EXPECT_EQ(define("Q.S"), 3);
  EXPECT_STREQ(st(3).name, "S");
  EXPECT_EQ(st(3).higher, 1);
  EXPECT_EQ(define("P..Q."), 1);  // empty pieces are skipped
  EXPECT_EQ(define("R"), 2);      // a path may begin below the top
  EXPECT_EQ(sp->script.highest_state, 3);
  EXPECT_EQ(find_state(sp->script, "S"), 3);
  EXPECT_EQ(find_state(sp->script, "s"), -1);
  // The lookup takes one state's name, compared with case, not a dotted path.
  EXPECT_EQ(find_state(sp->script, "P.Q"), -1);
}

TEST_F(StatesTest, InconsistentHigherStateEndsTheRun) {
  define("P.Q");
  // A path that begins with Q says nothing about what lies above it, so it agrees with P.Q. X.Q
  // below would place Q under a different state.
  EXPECT_EQ(define("Q"), 1);
  sp->reader.line = 12;
  auto [status, err] = define_failing("X.Q");
  EXPECT_EQ(status, kExitAbnormal);
  EXPECT_EQ(err, "Error at script file. line 12\ninconsistent with previous state definition\n");
}

TEST_F(StatesTest, TheEightyFirstStateEndsTheRun) {
  // S0 to S79 take the numbers 0 to 79 and fill the table, so S80 is the first that finds no room.
  char name[16];
  for (int i = 0; i < 80; ++i) {
    std::snprintf(name, sizeof name, "S%d", i);
    EXPECT_EQ(define(name), i);
  }
  EXPECT_EQ(define("S79"), 79);  // existing states are still found
  sp->reader.line = 3;
  auto [status, err] = define_failing("S80");
  EXPECT_EQ(status, kExitAbnormal);
  EXPECT_EQ(err, "Error at script file. line 3\nnumber of states must be less than 81\n");
}

TEST_F(StatesTest, MarksCarryToTheLaterStatesOfThePath) {
  define("!P.Q");
  EXPECT_EQ(st(0).mark, '!');
  EXPECT_EQ(st(1).mark, '!');
  // The mark on B also reaches C, but not A, which stands before it.
  define("A.%B.C");
  EXPECT_EQ(st(2).mark, 0);
  EXPECT_EQ(st(3).mark, '%');
  EXPECT_EQ(st(4).mark, '%');
  define("A.%!B");  // the last mark counts and replaces the earlier one
  EXPECT_EQ(st(3).mark, '!');
  EXPECT_STREQ(st(3).name, "B");
  define("Q");  // no mark leaves the state's mark alone
  EXPECT_EQ(st(1).mark, '!');
}

TEST_F(StatesTest, WithinAndPathNames) {
  define("P.Q.R");
  define("P.T");
  // The numbers here are P 0, Q 1, R 2 and T 3. The enclosing state is the first argument of
  // is_within.
  const Script& s = sp->script;
  EXPECT_EQ(is_within(s, 0, 0), 1);
  EXPECT_EQ(is_within(s, 0, 2), 1);
  EXPECT_EQ(is_within(s, 1, 2), 1);
  EXPECT_EQ(is_within(s, 2, 1), 0);
  EXPECT_EQ(is_within(s, 1, 3), 0);
  EXPECT_EQ(is_within(s, 0, -1), 0);
  char buf[16];
  EXPECT_STREQ(state_path_name(s, buf, sizeof buf, 2), "P.Q.R");
  EXPECT_STREQ(state_path_name(s, buf, sizeof buf, 3), "P.T");
  // The size counts the terminator: 4 bytes hold "P.Q" and 3 bytes hold "P.".
  EXPECT_STREQ(state_path_name(s, buf, 4, 2), "P.Q");
  EXPECT_STREQ(state_path_name(s, buf, 3, 2), "P.");
  EXPECT_STREQ(state_path_name(s, buf, sizeof buf, -1), "");
}

TEST_F(StatesTest, InitialSectionLines) {
  // With dv set, each definition that takes effect is shown, so the output also proves which lines
  // were ignored.
  sp->opt.dv = 1;
  testing::internal::CaptureStdout();
  const char* lines[] = {
      "; state COMMENT\n",
      "*state STAR\n",
      "state LOGIN\n",
      "const HOST = \"alpha\\t1\" ignored\n",
      "TITLE = mail of the day  \n",
      "  COUNT=0\n",
      "NOEQ value\n",
      "EMPTY =  \n",
      "=5\n",
      "\n",
      "const HOST = second\n",
      "B==  x\n",
  };
  for (const char* line : lines) initial(line);
  // Flushed before the capture is read, so that output still held by the host layer is not missed.
  host::out_flush();
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(sp->script.initial_state, "LOGIN");
  EXPECT_EQ(value("HOST"), "alpha\t1");
  // A constant's room is its own length with the terminator, 7 + 1 here. A variable reports its
  // capacity as a negative number, as TITLE does below.
  EXPECT_EQ(variable_room(sp->arena, sp->vars, "HOST"), 8);
  // Blanks at the end of a value are kept; only the line feed goes.
  EXPECT_EQ(value("TITLE"), "mail of the day  ");
  EXPECT_EQ(variable_room(sp->arena, sp->vars, "TITLE"), -161);
  EXPECT_EQ(value("COUNT"), "0");
  EXPECT_EQ(value("B"), "x");
  EXPECT_EQ(value("NOEQ"), "<none>");
  EXPECT_EQ(value("EMPTY"), "<none>");
  // The second HOST line leaves no trace because the first definition stands.
  EXPECT_EQ(shown, "HOST = alpha\t1\r\nTITLE = mail of the day  \r\nCOUNT = 0\r\nB = x\r\n");
}

TEST_F(StatesTest, StateWordAnywhereMakesAStateLine) {
  // The word after "state" becomes the initial state even inside what looks like an assignment,
  // and TOPIC is not set.
  initial("TOPIC = the state of things\n");
  EXPECT_STREQ(sp->script.initial_state, "of");
  EXPECT_EQ(value("TOPIC"), "<none>");
  initial("state \n");  // no word: nothing changes
  EXPECT_STREQ(sp->script.initial_state, "of");
}

TEST_F(StatesTest, VariablesReplaceAndFollowTheFirstLetterRule) {
  std::string long_value(200, 'v');
  initial(("Long = " + long_value + "\n").c_str());
  initial(("small = " + long_value + "\n").c_str());
  // The capacity of 161 includes the terminator, which leaves 160 characters. The lower-case first
  // letter of "small" cuts the same text to 40.
  EXPECT_EQ(value("Long"), std::string(160, 'v'));
  EXPECT_EQ(value("small"), std::string(40, 'v'));
  initial("small = again\n");
  EXPECT_EQ(value("small"), "again");

  // A constant defined first (as -ic does) wins; a variable line cannot touch it.
  EXPECT_TRUE(define_constant(sp->opt, sp->arena, sp->console, sp->vars, "K", "cmdline"));
  initial("const K = script\n");
  initial("K = variable\n");
  EXPECT_EQ(value("K"), "cmdline");
  // A variable already set keeps a constant of its name from being defined.
  initial("V = var\n");
  initial("const V = const\n");
  EXPECT_EQ(value("V"), "var");
  // The negative room shows that V is still the variable and was not turned into a constant.
  EXPECT_EQ(variable_room(sp->arena, sp->vars, "V"), -161);
}

}  // namespace
}  // namespace qor
