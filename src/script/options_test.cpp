#include "script/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/context.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "script/test_command_line.h"
#include "vars/variables.h"

namespace qor {
namespace {

class OptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<Qor>();
    arena_init(q->arena, 6000, 65280);
    q->console.redirected = true;
  }

  void command_line(std::vector<std::string> words) { args_.set(q->args, std::move(words)); }

  std::unique_ptr<Qor> q;
  testing_util::CommandLine args_;
};

// Every integer setting, so that a test can see that nothing else changed.
std::vector<int> all_settings(const Options& o) {
  return {o.bd,  o.bh, o.bk, o.bo, o.bp, o.bs, o.cr, o.dl, o.dm, o.dn,
          o.do_, o.ds, o.dv, o.em, o.er, o.es, o.gb, o.kc, o.kf, o.ki,
          o.kw,  o.ld, o.lf, o.ll, o.lo, o.no, o.ov, o.rn, o.sm, o.sr};
}

TEST_F(OptionsTest, Defaults) {
  const Options o;
  EXPECT_EQ(all_settings(o), (std::vector<int>{5, 5, 30, 30, 2, 2, 0,  0, 0,  2, 0, 0, 0, 0, 2,
                                               0, 0, 2,  2,  2, 1, 78, 1, 80, 0, 0, 2, 0, 2, 0}));
  EXPECT_STREQ(o.bs_text, "");
  EXPECT_TRUE(o.prompts.empty());
}

TEST_F(OptionsTest, CodesAndArgumentForms) {
  struct Case {
    const char* text;
    int Options::*field;
    int expected;
  };
  const Case cases[] = {
      {"bd1", &Options::bd, 3},
      {"bd", &Options::bd, 3},
      {"bd7", &Options::bd, 7},
      {"bh2", &Options::bh, 3},
      {"bh9", &Options::bh, 9},
      {"bo0", &Options::bo, 1},
      {"bo", &Options::bo, 1},
      {"bo12", &Options::bo, 12},
      {"bk", &Options::bk, -1},
      {"bk64", &Options::bk, 64},
      {"ll10", &Options::ll, 20},
      {"ll", &Options::ll, 20},
      {"ll120", &Options::ll, 120},
      {"ld-", &Options::ld, -1},
      {"ld", &Options::ld, 0},
      {"ld15", &Options::ld, 0},
      {"ld20", &Options::ld, 0},
      {"ld21", &Options::ld, 21},
      {"ld40", &Options::ld, 40},
      {"ld+", &Options::ld, 0},
      {"BP-", &Options::bp, 0},
      {"BP", &Options::bp, 2},
      {"bp5", &Options::bp, 2},
      {"Bp+", &Options::bp, 1},
      {"kw-", &Options::kw, 0},
      {"kw", &Options::kw, 1},
      {"kw6", &Options::kw, 6},
      {"kw+", &Options::kw, 1},
      {"kw0", &Options::kw, 0},
      {"dl0", &Options::dl, 1},
      {"dl", &Options::dl, -1},
      {"dl-", &Options::dl, -1},
      {"dl+", &Options::dl, -1},
      {"dl2", &Options::dl, 2},
      {"gb0", &Options::gb, 1},
      {"gb", &Options::gb, -1},
      {"gb1", &Options::gb, 1},
      {"lo", &Options::lo, 0},
      {"lo40", &Options::lo, 40},
      {"cr", &Options::cr, -1},
      {"cr2", &Options::cr, 2},
      {"lf2", &Options::lf, 2},
      {"rnX3", &Options::rn, 3 << 8 | 'X'},
      {"rn", &Options::rn, 0},
      {"rnX", &Options::rn, 'X'},
      {"rn_12", &Options::rn, 12 << 8 | '_'},
      {"bs-", &Options::bs, 0},
      {"bs+", &Options::bs, 1},
      {"ds", &Options::ds, 2},
      {"ds-", &Options::ds, 0},
      {"-ds+", &Options::ds, 1},
      {"/dm", &Options::dm, 2},
      {" \t\n-DM-", &Options::dm, 0},
      {"dn-", &Options::dn, 0},
      {"do", &Options::do_, 2},
      {"dv+", &Options::dv, 1},
      {"em", &Options::em, 2},
      {"er-", &Options::er, 0},
      {"es", &Options::es, 2},
      {"kc-", &Options::kc, 0},
      {"kf-", &Options::kf, 0},
      {"ki-", &Options::ki, 0},
      {"no", &Options::no, 2},
      {"ov-", &Options::ov, 0},
      {"sm-", &Options::sm, 0},
      {"sr", &Options::sr, 2},
      {"sr1", &Options::sr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    q->opt = Options{};
    EXPECT_EQ(apply_option(q->opt, q->arena, q->script, c.text), 0);
    EXPECT_EQ(q->opt.*c.field, c.expected);
  }
}

TEST_F(OptionsTest, UnknownCodesAndSingleLettersChangeNothing) {
  const std::vector<int> before = all_settings(q->opt);
  for (const char* text : {"zz5", "x", "", "-", "/", "b", "-q+", "fs", "fo", "is", "\x82\xa0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(apply_option(q->opt, q->arena, q->script, text), 0);
    EXPECT_EQ(all_settings(q->opt), before);
  }
}

TEST_F(OptionsTest, ExReturnsOne) {
  for (const char* text : {"ex copy a b\n", "EX", "-ex", " Ex(A)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(apply_option(q->opt, q->arena, q->script, text), 1);
  }
  EXPECT_EQ(q->script.final_command, nullptr);  // compiled by the caller, not here
}

TEST_F(OptionsTest, BackspaceText) {
  struct Case {
    const char* text;
    int bs;
    const char* endings;
  };
  const Case cases[] = {
      {"bs+$ ?>\n", 1, "$ ?>\n"},
      {"bs# ", 2, "# "},
      {"bs", 2, ""},
      {"bs-", 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    apply_option(q->opt, q->arena, q->script, c.text);
    EXPECT_EQ(q->opt.bs, c.bs);
    EXPECT_STREQ(q->opt.bs_text, c.endings);
  }
}

TEST_F(OptionsTest, PromptsInOrderCompiledWithEndAnchor) {
  apply_option(q->opt, q->arena, q->script, "pblogin: \n");
  apply_option(q->opt, q->arena, q->script, "-PR> ");
  ASSERT_EQ(q->opt.prompts.size(), 2u);
  EXPECT_EQ(q->opt.prompts[0].kind, 'b');
  EXPECT_EQ(q->opt.prompts[1].kind, 'r');
  EXPECT_EQ(q->opt.sr, 0);  // sr is forced on for the prompt's own compilation only

  struct Want {
    const char* source;
    const unsigned char* got;
  };
  for (const Want& w :
       {Want{"login: $\n", q->opt.prompts[0].pattern}, Want{"> $\n", q->opt.prompts[1].pattern}}) {
    SCOPED_TRACE(w.source);
    unsigned char expected[kPatternMax] = {};
    ASSERT_GE(compile_pattern(w.source, 0, '\n', expected, true), 0);
    std::size_t n = pattern_length(expected);
    ASSERT_EQ(pattern_length(w.got), n);
    EXPECT_EQ(std::memcmp(w.got, expected, n), 0);
  }
}

TEST_F(OptionsTest, BadPromptEndsTheRun) {
  struct Case {
    bool from_script;
    std::string message;
  };
  const Case cases[] = {
      {false, "illegal regular expression : [ab$\n"},
      {true, "Error at script file. line 7\nillegal regular expression : [ab$\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_script);
    q->script.script_line = 7;
    testing::internal::CaptureStderr();
    try {
      if (c.from_script) {
        apply_script_option(q->opt, q->arena, q->script, "pb[ab\n");
      } else {
        apply_option(q->opt, q->arena, q->script, "pb[ab");
      }
      ADD_FAILURE() << "no termination";
    } catch (const Termination& t) {
      EXPECT_EQ(t.status, kExitAbnormal);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(q->opt.prompts.empty());
  }
}

TEST_F(OptionsTest, OptionTextsExhaustingTheArenaAreFatal400) {
  arena_init(q->arena, 65280 - 4, 65280);
  testing::internal::CaptureStderr();
  EXPECT_THROW(apply_option(q->opt, q->arena, q->script, "bs+abcdefgh"), Termination);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full.\n");
}

TEST_F(OptionsTest, PassOneAppliesOrdinaryOptionsAndConstants) {
  command_line({"-dm", "-ll120", "script", "-ds", "log", "-icHOST", "a\\tb", "-is", "LOGIN", "-ivV",
                "val", "-fo", "-bp-", "-ex", "-lo30", "w"});
  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 1);
  EXPECT_EQ(q->opt.ll, 120);
  EXPECT_EQ(q->opt.ds, 2);
  EXPECT_EQ(q->opt.dm, 0);  // argument 0 is the program's path
  EXPECT_EQ(q->opt.bp, 2);  // the argument after "-fo" is a file name
  EXPECT_EQ(q->opt.lo, 0);  // past the scan limit
  EXPECT_STREQ(variable_value(q->vars, "HOST"), "a\tb");
  EXPECT_GT(variable_room(q->arena, q->vars, "HOST"), 0);  // a fixed-size constant
  EXPECT_STREQ(q->script.initial_state, "");
  EXPECT_EQ(variable_value(q->vars, "V"), nullptr);

  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 2);
  EXPECT_STREQ(q->script.initial_state, "LOGIN");
  EXPECT_STREQ(variable_value(q->vars, "V"), "val");
  EXPECT_LT(variable_room(q->arena, q->vars, "V"), 0);  // a user variable
}

TEST_F(OptionsTest, CommandLineConstantKeepsAnEarlierDefinition) {
  ASSERT_NE(set_fixed_variable(q->arena, q->vars, "HOST", "first", 0), nullptr);
  command_line({"qor", "s", "l", "-icHOST", "second"});
  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 1);
  EXPECT_STREQ(variable_value(q->vars, "HOST"), "first");
}

TEST_F(OptionsTest, CommandLineValuesAreCutTo160Characters) {
  std::string longval(200, 'v');
  command_line({"qor", "s", "l", "-ivLONG", longval, "-is", std::string(200, 's')});
  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 2);
  EXPECT_EQ(std::string(variable_value(q->vars, "LONG")), std::string(160, 'v'));
  EXPECT_EQ(std::string(q->script.initial_state), std::string(160, 's'));
}

TEST_F(OptionsTest, ShowsCommandLineAssignmentsWithDv) {
  q->opt.dv = 2;
  command_line({"qor", "s", "l", "-icC", "1", "-ivV", "2"});
  testing::internal::CaptureStdout();
  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 1);
  option_pass(q->opt, q->arena, q->console, q->args, q->script, q->vars, 2);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "C = 1\r\nV = 2\r\n");
}

}  // namespace
}  // namespace qor
