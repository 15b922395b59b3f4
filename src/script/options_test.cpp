/*
 * Checks how option texts become settings, both one at a time and through the passes over a whole
 * command line. Most tests start from default Options, apply texts, and compare either one field
 * or the full list from all_settings, which also shows that nothing else moved. Command-line tests
 * fill args_ through command_line and then call option_pass, choose_profile or
 * warn_unknown_options on it. Failures that end the run arrive as a Termination exception, with
 * the message captured from standard error.
 */
#include "script/options.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "script/test_command_line.h"
#include "script/test_script_parts.h"
#include "vars/variables.h"

namespace qor {
namespace {

// The parts are built anew for each test, so settings, variables and arena do not carry over from
// one test to the next. Within a test they do, which is why the loops over cases reset opt where
// it matters.
class OptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    sp = std::make_unique<testing_util::ScriptParts>();
  }

  // Can be called repeatedly in one test; later calls replace the words that args_ describes.
  void command_line(std::vector<std::string> words) { words_.set(args_, std::move(words)); }

  std::unique_ptr<testing_util::ScriptParts> sp;
  testing_util::CommandLineWords words_;
  CommandLine args_;
};

// Every integer setting, so that a test can see that nothing else changed.
std::vector<int> all_settings(const Options& o) {
  // The order matters: the expected list in Defaults is matched by position, so a new setting has
  // to be added at the same place in both. Texts, prompts and the marks of set options are not in
  // here.
  return {o.bd, o.bh, o.bk, o.bo, o.bp, o.bs, o.cr, o.dl, o.dm, o.dn, o.do_, o.ds,
          o.dv, o.em, o.er, o.es, o.gb, o.kc, o.kf, o.ki, o.kw, o.ld, o.lf,  o.ll,
          o.lo, o.no, o.ov, o.rn, o.sm, o.sr, o.ee, o.md, o.nl, o.u8};
}

TEST_F(OptionsTest, Defaults) {
  // No profile is applied, so this pins the initial values of Options themselves, which agree with
  // the classic profile: cr 0, ll 80, u8 0. Switches that start on hold 2, as after a bare code.
  const Options o;
  EXPECT_EQ(all_settings(o),
            (std::vector<int>{5, 5, 30, 30, 2,  2, 0,  0, 0, 2, 0, 0, 0, 0, 2, 0, 0,
                              2, 2, 2,  1,  78, 1, 80, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_STREQ(o.bs_text, "");
  EXPECT_TRUE(o.prompts.empty());
}

TEST_F(OptionsTest, CodesAndArgumentForms) {
  struct Case {
    const char* text;
    // A pointer to member lets one loop check a different setting for each row.
    int Options::*field;
    int expected;
  };
  // The rows sit on both sides of the limits, such as ld20 giving 0 and ld21 giving 21, and give
  // codes bare, with a sign, with a number, in upper case and after blanks.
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
    // Without the reset a row could pass on a value left by the one before it.
    sp->opt = Options{};
    EXPECT_EQ(apply_option(sp->opt, sp->arena, c.text), 0);
    EXPECT_EQ(sp->opt.*c.field, c.expected);
  }
}

TEST_F(OptionsTest, UnknownCodesAndSingleLettersChangeNothing) {
  // Taken once before the loop: since no text may change anything, the same list holds for the
  // whole run.
  const std::vector<int> before = all_settings(sp->opt);
  // "x" and "b" are too short for a code. "fs", "fo" and "is" are forms that option_pass handles
  // and the parser does not know. The last text is two bytes above ASCII, which reach the switch
  // and must match no case.
  for (const char* text : {"zz5", "x", "", "-", "/", "b", "-q+", "fs", "fo", "is", "\x82\xa0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(apply_option(sp->opt, sp->arena, text), 0);
    EXPECT_EQ(all_settings(sp->opt), before);
  }
}

TEST_F(OptionsTest, ExReturnsOne) {
  // What follows the two letters plays no part in the result, so a command, nothing and a bracket
  // give the same 1.
  for (const char* text : {"ex copy a b\n", "EX", "-ex", " Ex(A)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(apply_option(sp->opt, sp->arena, text), 1);
  }
  EXPECT_EQ(sp->script.final_command, nullptr);  // compiled by the caller, not here
}

TEST_F(OptionsTest, BackspaceText) {
  struct Case {
    const char* text;
    int bs;
    const char* endings;
  };
  // No reset is needed between rows, because the code overwrites both the switch and the text. The
  // first row shows that the line feed stays in the text, the last that "-" is kept as an ending.
  const Case cases[] = {
      {"bs+$ ?>\n", 1, "$ ?>\n"},
      {"bs# ", 2, "# "},
      {"bs", 2, ""},
      {"bs-", 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    apply_option(sp->opt, sp->arena, c.text);
    EXPECT_EQ(sp->opt.bs, c.bs);
    EXPECT_STREQ(sp->opt.bs_text, c.endings);
  }
}

TEST_F(OptionsTest, PromptsInOrderCompiledWithEndAnchor) {
  apply_option(sp->opt, sp->arena, "pblogin: \n");
  apply_option(sp->opt, sp->arena, "-PR> ");
  ASSERT_EQ(sp->opt.prompts.size(), 2u);
  EXPECT_EQ(sp->opt.prompts[0].kind, 'b');
  EXPECT_EQ(sp->opt.prompts[1].kind, 'r');
  EXPECT_EQ(sp->opt.sr, 0);  // sr is forced on for the prompt's own compilation only

  struct Want {
    // The source is written out as compile_prompt builds it, with "$" and a line feed in place of
    // the prompt's own line end.
    const char* source;
    const unsigned char* got;
  };
  for (const Want& w : {Want{"login: $\n", sp->opt.prompts[0].pattern},
                        Want{"> $\n", sp->opt.prompts[1].pattern}}) {
    SCOPED_TRACE(w.source);
    unsigned char expected[kPatternMax] = {};
    ASSERT_GE(compile_pattern(w.source, 0, '\n', expected, true), 0);
    std::size_t n = pattern_length(expected);
    // The lengths are compared first, so that memcmp does not read past the end of the shorter
    // pattern.
    ASSERT_EQ(pattern_length(w.got), n);
    EXPECT_EQ(std::memcmp(w.got, expected, n), 0);
  }
}

// A prompt is compiled by the characters the run reads, and again when a later option line
// turns u8 on or off: "." is then the other encoding's item.
TEST_F(OptionsTest, PromptsFollowTheTextsEncoding) {
  // Set directly, so u8 is not yet marked as chosen by an option. The "u8-" below sets that mark,
  // and so the "md+" after it leaves u8 off.
  sp->opt.u8 = 2;
  apply_script_option(sp->opt, sp->arena, 3, "pb.> \n");
  ASSERT_EQ(sp->opt.prompts.size(), 1u);
  EXPECT_EQ(sp->opt.prompts[0].pattern[0], kUtf8Any);
  apply_script_option(sp->opt, sp->arena, 4, "u8-\n");
  // The prompt was not given again: its stored text was compiled anew, and "." now stands as
  // itself instead of as the UTF-8 item.
  EXPECT_EQ(sp->opt.prompts[0].pattern[0], '.');
  apply_script_option(sp->opt, sp->arena, 5, "md+\n");  // the profile's u8 too
  EXPECT_EQ(sp->opt.prompts[0].pattern[0], '.');        // u8 was set by its own line
  apply_script_option(sp->opt, sp->arena, 6, "u8+\n");
  EXPECT_EQ(sp->opt.prompts[0].pattern[0], kUtf8Any);
  EXPECT_EQ(pattern_length(sp->opt.prompts[0].pattern), 7u);  // "." "'" 2 "> " "$" 0

  // A prompt that is no UTF-8 ends the run when u8 comes on.
  apply_script_option(sp->opt, sp->arena, 7, "u8-\n");
  apply_script_option(sp->opt, sp->arena, 8, "pb\x82\xa0\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(apply_script_option(sp->opt, sp->arena, 9, "u8+\n"), Termination);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error at script file. line 9\nillegal regular expression : \x82\xa0$\n");
}

TEST_F(OptionsTest, BadPromptEndsTheRun) {
  struct Case {
    bool from_script;
    std::string message;
    // The defaults serve the first two rows, which differ only in where the prompt came from.
    const char* prompt = "[ab";
    bool u8 = false;  // UTF-8 text: the prompt must be well-formed UTF-8
  };
  // "[ab" fails because its bracket is not closed. In the last row 0xD1 starts a two-byte UTF-8
  // character and ">" cannot continue it. The "$" in the messages is the anchor that add_prompt
  // appended.
  const Case cases[] = {
      {false, "illegal regular expression : [ab$\n"},
      {true, "Error at script file. line 7\nillegal regular expression : [ab$\n"},
      {false, "illegal regular expression : \xd1>$\n", "\xd1>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_script);
    sp->reader.line = 7;
    sp->opt.u8 = c.u8 ? 1 : 0;
    testing::internal::CaptureStderr();
    try {
      const std::string text = std::string("pb") + c.prompt;
      if (c.from_script) {
        // The script form carries a line feed, as a line of the script does, and the message must
        // still show the text without it.
        apply_script_option(sp->opt, sp->arena, sp->reader.line, (text + "\n").c_str());
      } else {
        apply_option(sp->opt, sp->arena, text.c_str());
      }
      // Reached only when neither call threw.
      ADD_FAILURE() << "no termination";
    } catch (const Termination& t) {
      EXPECT_EQ(t.status, kExitAbnormal);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // The prompt is compiled before it is added, so a failure leaves the list empty.
    EXPECT_TRUE(sp->opt.prompts.empty());
  }
}

TEST_F(OptionsTest, OptionTextsExhaustingTheArenaAreFatal400) {
  // The two figures differ by 4, while the text to be copied needs 9 bytes: eight letters, the "+"
  // being left out, and the terminator.
  arena_init(sp->arena, 65280 - 4, 65280);
  testing::internal::CaptureStderr();
  EXPECT_THROW(apply_option(sp->opt, sp->arena, "bs+abcdefgh"), Termination);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full.\n");
}

TEST_F(OptionsTest, PassOneAppliesOrdinaryOptionsAndConstants) {
  // "-dm" stands in place 0 and must be ignored, and "-bp-" is the file name of "-fo". "-ex" ends
  // the scan, so "-lo30" is a word of the final command. The doubled backslash puts a written "\t"
  // into the value, which has to come out as a tab.
  command_line({"-dm", "-ll120", "script", "-ds", "log", "-icHOST", "a\\tb", "-is", "LOGIN", "-ivV",
                "val", "-fo", "-bp-", "-ex", "-lo30", "w"});
  option_pass(sp->cx(), args_, 1);
  EXPECT_EQ(sp->opt.ll, 120);
  EXPECT_EQ(sp->opt.ds, 2);
  EXPECT_EQ(sp->opt.dm, 0);  // argument 0 is the program's path
  EXPECT_EQ(sp->opt.bp, 2);  // the argument after "-fo" is a file name
  EXPECT_EQ(sp->opt.lo, 0);  // past the scan limit
  EXPECT_STREQ(variable_value(sp->vars, "HOST"), "a\tb");
  EXPECT_GT(variable_room(sp->arena, sp->vars, "HOST"), 0);  // a fixed-size constant
  EXPECT_STREQ(sp->script.initial_state, "");
  EXPECT_EQ(variable_value(sp->vars, "V"), nullptr);

  // The same arguments are walked again; the initial state and V, still untouched after pass 1,
  // are now set.
  option_pass(sp->cx(), args_, 2);
  EXPECT_STREQ(sp->script.initial_state, "LOGIN");
  EXPECT_STREQ(variable_value(sp->vars, "V"), "val");
  // The sign of variable_room tells the kinds apart: above zero for a constant, below for a user
  // variable. define_command_line_value relies on 0 for a name not defined yet.
  EXPECT_LT(variable_room(sp->arena, sp->vars, "V"), 0);  // a user variable
}

TEST_F(OptionsTest, CommandLineConstantKeepsAnEarlierDefinition) {
  // Defined ahead of the pass, so variable_room is no longer 0 and "-icHOST" must leave the value
  // alone.
  ASSERT_NE(set_fixed_variable(sp->arena, sp->vars, "HOST", "first", 0), nullptr);
  command_line({"qor", "s", "l", "-icHOST", "second"});
  option_pass(sp->cx(), args_, 1);
  EXPECT_STREQ(variable_value(sp->vars, "HOST"), "first");
}

TEST_F(OptionsTest, CommandLineValuesAreCutTo160Characters) {
  std::string longval(200, 'v');
  // Both values are 200 characters long and take the same cut in value_arg, though one goes to a
  // variable and the other to the initial state.
  command_line({"qor", "s", "l", "-ivLONG", longval, "-is", std::string(200, 's')});
  option_pass(sp->cx(), args_, 2);
  EXPECT_EQ(std::string(variable_value(sp->vars, "LONG")), std::string(160, 'v'));
  EXPECT_EQ(std::string(sp->script.initial_state), std::string(160, 's'));
}

TEST_F(OptionsTest, ShowsCommandLineAssignmentsWithDv) {
  sp->opt.dv = 2;
  command_line({"qor", "s", "l", "-icC", "1", "-ivV", "2"});
  testing::internal::CaptureStdout();
  option_pass(sp->cx(), args_, 1);
  // The order of the output follows the passes: the constant C is shown in pass 1 and the variable
  // V in pass 2.
  option_pass(sp->cx(), args_, 2);
  // Output still held by the host layer has to be written out before the captured text is read.
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "C = 1\r\nV = 2\r\n");
}

// The codes --help lists and warnings know are the codes the parser acts on: every pair of
// letters or digits that changes a setting with some argument is known, and every known
// code but "ex" changes one.
TEST_F(OptionsTest, KnownCodesAreTheParsedOnes) {
  // Lower case is enough, since codes are compared without regard to case. The digits are needed
  // for "u8". Together this makes 36 * 36 = 1296 pairs.
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (char a : std::string(alphabet)) {
    for (char b : std::string(alphabet)) {
      const std::string code{a, b};
      SCOPED_TRACE(code);
      bool changes = false;
      // One argument cannot show a change for all codes: the signs move the switches, "7" the
      // numbers, and "X3" gives "rn" a character with a number.
      for (const char* arg : {"+", "-", "7", "X3"}) {
        // Prompts are not part of all_settings, so the comparison below would miss these two.
        if (code == "pb" || code == "pr") {
          changes = true;  // a prompt is added whatever the text
          break;
        }
        Options o;
        const int r = apply_option(o, sp->arena, (code + arg).c_str());
        // A result of 1 stands in for "ex", which changes no setting.
        changes = changes || r == 1 || all_settings(o) != all_settings(Options{}) ||
                  std::strcmp(o.bs_text, "") != 0;
      }
      // Equality checks both directions: a parsed code missing from the table fails, and so does a
      // table row that the parser ignores.
      EXPECT_EQ(known_option(code.c_str()), changes);
      EXPECT_EQ(known_option(("-" + code + "5").c_str()), changes);
    }
  }
  for (const char* text : {"", "x", "-", " \t\n", "-q"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(known_option(text));
  }
}

TEST_F(OptionsTest, LocaleChoosesTheProfile) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, nullptr, false},
      {"POSIX", "en_US.UTF-8", "en_US.UTF-8", false},  // the first one set decides
      {"C.UTF-8", nullptr, nullptr, true},
      {"en_US.utf8", nullptr, nullptr, true},
      {"de_DE.Utf-8@euro", nullptr, nullptr, true},
      {"", "", "ja_JP.UTF-8", true},  // empty values count as unset
      {"", "C", "ja_JP.UTF-8", false},
      {nullptr, "ja_JP.eucJP", "C.UTF-8", false},
      {nullptr, nullptr, "ja_JP.SJIS", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "UTF-8", false},  // a codeset follows a dot
      {nullptr, nullptr, "en_US.UTF-16", false},
      {nullptr, nullptr, "en_US.UTF-8x", false},
      {nullptr, nullptr, "en_US.utf-8", true},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so unset values are shown as "-".
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") +
                 " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8);
  }
}

// The settings the profile gives defaults to, in the order cr, ee, es, nl, u8, ll, md.
std::vector<int> profile_settings(const Options& o) {
  return {o.cr, o.ee, o.es, o.nl, o.u8, o.ll, o.md};
}

TEST_F(OptionsTest, TheProfileGivesDefaultsOnly) {
  struct Case {
    std::vector<const char*> texts;
    std::vector<int> expected;
  };
  // The texts of a row are applied in order to the same Options. In "md", "cr1", "md-", "md" the 1
  // of cr is marked and stays, while es goes from 2 to 0 and back to 2.
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0, 80, 0}},
      {{"md"}, {4, 2, 2, 1, 2, 4096, 2}},
      {{"md+"}, {4, 2, 2, 1, 2, 4096, 1}},
      {{"md", "md-"}, {0, 0, 0, 0, 0, 80, 0}},
      {{"md", "es-"}, {4, 2, 0, 1, 2, 4096, 2}},
      {{"es-", "md"}, {4, 2, 0, 1, 2, 4096, 2}},  // set before the profile: it stands too
      {{"md", "cr1", "md-", "md"}, {1, 2, 2, 1, 2, 4096, 2}},  // a set option stays through changes
      {{"u8", "nl0", "ee"}, {0, 2, 0, 0, 2, 80, 0}},  // each option on its own in the classic one
      {{"md", "u8-", "ee-", "nl", "cr3"}, {3, 0, 2, 1, 0, 4096, 2}},
      {{"MD", "-Md-"}, {0, 0, 0, 0, 0, 80, 0}},
      {{"ll80", "md"}, {4, 2, 2, 1, 2, 80, 2}},  // the classic default, set, stands
      {{"md", "ll32767", "md-"}, {0, 0, 0, 0, 0, 32767, 0}},
      {{"md", "ll5"}, {4, 2, 2, 1, 2, 20, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.texts));
    // This clears the marks of set options too; otherwise an "es-" from one row would hold in the
    // next.
    sp->opt = Options{};
    for (const char* t : c.texts) apply_option(sp->opt, sp->arena, t);
    EXPECT_EQ(profile_settings(sp->opt), c.expected);
  }
}

TEST_F(OptionsTest, StartUpTakesMdAndU8FromTheCommandLine) {
  struct Case {
    bool utf8_machine;
    std::vector<std::string> words;
    std::vector<int> expected;  // cr, ee, es, nl, u8, ll, md
  };
  // The other options, ll among them, wait for the option passes.
  const Case cases[] = {
      {false, {"qor", "s", "l"}, {0, 0, 0, 0, 0, 80, 0}},
      {true, {"qor", "s", "l", "-ll100"}, {4, 2, 2, 1, 2, 4096, 2}},
      {true, {"qor", "s", "l", "-md-"}, {0, 0, 0, 0, 0, 80, 0}},
      {false, {"qor", "-md", "s", "l", "-u8-"}, {4, 2, 2, 1, 0, 4096, 2}},
      {false, {"qor", "s", "l", "-u8+", "-es-"}, {0, 0, 0, 0, 1, 80, 0}},
      {false, {"qor", "s", "-is", "-md", "l"}, {0, 0, 0, 0, 0, 80, 0}},  // a value of -is
      {false, {"qor", "s", "l", "-ex", "-md"}, {0, 0, 0, 0, 0, 80, 0}},  // a word of -ex
  };
  // In the row with "-ll100" the expected ll is still 4096, and in the one with "-es-" nothing but
  // u8 changes. "-u8-" after "-md" turns off u8 alone and leaves the rest modern.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    sp->opt = Options{};
    command_line(c.words);
    choose_profile(sp->opt, args_, c.utf8_machine);
    EXPECT_EQ(profile_settings(sp->opt), c.expected);
  }
}

TEST_F(OptionsTest, UnknownCommandLineOptionsAreNamed) {
  // "-qq" is the value of "-is" and "-yy" comes after "-ex", so neither is judged. "-iq" and "-fz"
  // are unknown forms that still take the next argument. "-fsx" is known, as its third letter
  // decides.
  command_line({"qor", "s", "-zz", "l", "-es", "-x", "-is", "-qq", "-iq", "v", "-fz", "f", "-fsx",
                "s2", "-ivV", "1", "-ex", "-yy"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(warn_unknown_options(args_), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unknown option -zz\nunknown option -x\nunknown option -iq\nunknown option -fz\n");
}

TEST_F(OptionsTest, HelpTableGivesBothDefaultsWhereTheyDiffer) {
  const std::string table = option_table();
  // The leading line feed ties the match to the start of a row, and the blanks check the column
  // widths as well.
  EXPECT_NE(table.find("\ncr    number        4 (classic 0)"), std::string::npos) << table;
  EXPECT_NE(table.find("\nll    number        4096 (classic 80)"), std::string::npos) << table;
  // The blank after 5 shows that no second digit follows; bd has the same default in both profiles
  // and so no "(classic" part.
  EXPECT_NE(table.find("\nbd    number        5 "), std::string::npos) << table;
  EXPECT_EQ(table.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace qor
