#include "script/input_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "script/states.h"
#include "script/test_script_parts.h"

namespace qor {
namespace {

// Runs f and returns the status carried by a Termination it throws, or -1 when f returns normally;
// other exceptions pass through.
int termination_status(const std::function<void()>& f) {
  try {
    f();
  } catch (const Termination& t) {
    return t.status;
  }
  return -1;
}

class InputRules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    sp = std::make_unique<testing_util::ScriptParts>();
  }

  int rule(const std::string& text) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    return compile_input_rule(sp->cx(), buf);
  }

  // Goes on after a rejected line, so a -1 in the middle shows its effect on the lines behind it.
  std::vector<int> rules(const std::vector<std::string>& lines) {
    std::vector<int> results;
    for (const std::string& l : lines) results.push_back(rule(l));
    return results;
  }

  int state(const char* name) { return find_state(sp->script, name); }
  StateRecord& rec(const char* name) {
    int s = state(name);
    EXPECT_GE(s, 0) << name;
    return sp->script.states[s < 0 ? 0 : s];
  }

  // The compiled form of a pattern, as the rules should have stored it.
  std::string compiled(const char* text) {
    unsigned char out[kPatternMax];
    EXPECT_GE(compile_pattern(text, 0, '\0', out, sp->opt.sr != 0), 0) << text;
    return std::string(reinterpret_cast<const char*>(out), pattern_length(out));
  }
  static std::string stored(const unsigned char* p) {
    return std::string(reinterpret_cast<const char*>(p), pattern_length(p));
  }

  std::unique_ptr<testing_util::ScriptParts> sp;
};

int count_lines(const Block* b) {
  int n = 0;
  for (const BlockLine* l = b->lines; l != nullptr; l = l->next) ++n;
  return n;
}

// Each case: rule lines, their results, and the line counts of the blocks of state S's begin
// list.
TEST_F(InputRules, BlockBoundaries) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int> results;
    std::vector<int> begin_blocks;
  };
  // A comment or empty line has no TAB and slashes, so it sets new_block but leaves the previous
  // command and state alone: the next "b S" still counts as continuing and gives 1. "B" passes the
  // letter check and is stored as previous command before it is rejected, so the "b" after it
  // differs and gives 0.
  const Case cases[] = {
      {"consecutive rules form one block", {"a\t//b S\n", "b\t//b S\n"}, {0, 0}, {2}},
      {"a comment separates and the second returns 1",
       {"a\t//b S\n", "; comment\n", "b\t//b S\n"},
       {0, -1, 1},
       {1, 1}},
      {"an empty line separates", {"a\t//b S\n", "\n", "b\t//b S\n"}, {0, -1, 1}, {1, 1}},
      // The rejected rule is the previous rule for the third, which therefore does not count
      // as continuing the first.
      {"a rejected rule separates", {"a\t//b S\n", "x\t//B S\n", "b\t//b S\n"}, {0, -1, 0}, {1, 1}},
      {"another command between", {"a\t//b S\n", "x\t//t S\n", "b\t//b S\n"}, {0, 0, 0}, {1, 1}},
      {"another state between", {"a\t//b S\n", "x\t//b T\n", "b\t//b S\n"}, {0, 0, 0}, {1, 1}},
      {"three lines", {"a\t//b S\n", "b\t//b S\n", "c\t//!b S\n"}, {0, 0, 0}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(rules(c.lines), c.results);
    std::vector<int> counts;
    for (const Block* b = rec("S").begin_blocks; b != nullptr; b = b->next) {
      counts.push_back(count_lines(b));
    }
    EXPECT_EQ(counts, c.begin_blocks);
  }
}

TEST_F(InputRules, RejectedLines) {
  const char* cases[] = {
      "x\t//B S\n",      // upper-case command
      "x\t//1 S\n",      // digit
      "x\t//\n",         // no command
      "x\t//! S\n",      // negation without command
      "x\t// b S\n",     // blank before the command
      "x //b S\n",       // no TAB before the slashes
      "x\t/b S\n",       // one slash
      "x\t//q S\n",      // unknown letter
      "x\t//b\n",        // block rule without state
      "x\t//n-1 S\n",    // negative first offset
      "x\t//d+3+2 S\n",  // second smaller than first
      "x\t//d+3-2 S\n",  // negative second
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(rule(c), -1);
    EXPECT_TRUE(sp->reader.in.new_block);
  }
  EXPECT_EQ(sp->script.delete_blocks, nullptr);
  EXPECT_EQ(sp->script.noout_blocks, nullptr);
}

TEST_F(InputRules, NumbersAndOffsets) {
  struct Case {
    const char* line;
    int result;
    int offset1;
    int offset2;
  };
  const Case cases[] = {
      {"x\t//d+3 S\n", 0, 3, 0},   {"x\t//d+3+5 S\n", 0, 3, 5}, {"x\t//n+2+2\n", 0, 2, 2},
      {"x\t//d+0+4 S\n", 0, 0, 4}, {"x\t//d\n", 0, 0, 0},       {"x\t//d+12+0\n", 0, 12, 0},
      {"x\t//n 12\n", 0, 0, 0},  // a number needs its sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    ASSERT_EQ(rule(c.line), c.result);
    const Block* b =
        sp->script.delete_blocks != nullptr ? sp->script.delete_blocks : sp->script.noout_blocks;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->offset1, c.offset1);
    EXPECT_EQ(b->offset2, c.offset2);
  }

  // b+2-1: first number 2 (the second is not used by b).
  SetUp();
  EXPECT_EQ(rule("x\t//b+2-1 S\n"), 0);
  EXPECT_EQ(rec("S").begin_blocks->offset1, 2);
  EXPECT_EQ(rec("S").begin_blocks->offset2, 0);

  // The "-" of the state name S-1 is read as the first number.
  EXPECT_EQ(rule("x\t//t S-1\n"), 0);
  EXPECT_EQ(rec("S-1").tail_blocks->offset1, -1);

  // A d rule with a state defines it without storing it with the block.
  EXPECT_EQ(rule("x\t//d+1 D.E\n"), 0);
  EXPECT_GE(state("E"), 0);
  EXPECT_EQ(rec("E").higher, state("D"));
  EXPECT_EQ(rec("E").begin_blocks, nullptr);
}

TEST_F(InputRules, LaterNumbersOfABlockReplaceEarlierOnes) {
  EXPECT_EQ(rules({"a\t//b+1 S\n", "b\t//b S\n", "c\t//b+3 S\n"}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(rec("S").begin_blocks->offset1, 3);
  EXPECT_EQ(rules({"x\t//d+2+4\n", "y\t//d\n"}), (std::vector<int>{0, 0}));
  EXPECT_EQ(sp->script.delete_blocks->offset1, 2);
  EXPECT_EQ(sp->script.delete_blocks->offset2, 4);
}

TEST_F(InputRules, BlockLinesHoldTheCompiledPatternAndTheNegation) {
  // The separator is found at the third TAB, the one directly before the slashes; the two TABs in
  // front of it are then stripped from the pattern.
  ASSERT_EQ(rule("login:\t\t\t//o S\n"), 0);
  ASSERT_EQ(rule("a\tb\t//!o S\n"), 0);  // a TAB not followed by "//" belongs to the pattern
  const Block* b = rec("S").overhead_blocks;
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(count_lines(b), 2);
  EXPECT_EQ(stored(b->lines->pattern), compiled("login:"));
  EXPECT_EQ(b->lines->flags, 0u);
  EXPECT_EQ(stored(b->lines->next->pattern), compiled("a\tb"));
  EXPECT_EQ(b->lines->next->flags, kLineMustNotMatch);

  // A zero byte inside the compiled form is copied too.
  ASSERT_EQ(rule("[]x\t//h S\n"), 0);
  EXPECT_EQ(stored(rec("S").head_blocks->lines->pattern), compiled("[]x"));
}

TEST_F(InputRules, EachCommandFillsItsList) {
  EXPECT_EQ(rules({"o\t//o S\n", "h\t//h S\n", "b\t//b S\n", "t\t//t S\n", "n\t//n\n", "d\t//d\n"}),
            (std::vector<int>(6, 0)));
  const StateRecord& s = rec("S");
  EXPECT_EQ(stored(s.overhead_blocks->lines->pattern), compiled("o"));
  EXPECT_EQ(stored(s.head_blocks->lines->pattern), compiled("h"));
  EXPECT_EQ(stored(s.begin_blocks->lines->pattern), compiled("b"));
  EXPECT_EQ(stored(s.tail_blocks->lines->pattern), compiled("t"));
  EXPECT_EQ(stored(sp->script.noout_blocks->lines->pattern), compiled("n"));
  EXPECT_EQ(stored(sp->script.delete_blocks->lines->pattern), compiled("d"));
}

TEST_F(InputRules, TrailingBlankBelongsToTheStateName) {
  ASSERT_EQ(rule("x\t//b LOGIN\n"), 0);
  // The argument is cut only at a TAB or newline, so the blank stays and makes this a second
  // state.
  ASSERT_EQ(rule("y\t//b LOGIN \n"), 0);
  int plain = state("LOGIN");
  int blank = state("LOGIN ");
  EXPECT_GE(plain, 0);
  EXPECT_GE(blank, 0);
  EXPECT_NE(plain, blank);
  // The path runs to the first TAB only.
  ASSERT_EQ(rule("z\t//b A B\tcomment\n"), 0);
  EXPECT_GE(state("A B"), 0);
}

TEST_F(InputRules, StatePathsDefineTheHierarchy) {
  ASSERT_EQ(rule("x\t//b LOGIN.!MAIL\n"), 0);
  EXPECT_EQ(rec("MAIL").higher, state("LOGIN"));
  EXPECT_EQ(rec("MAIL").mark, '!');
  EXPECT_NE(rec("MAIL").begin_blocks, nullptr);
  EXPECT_EQ(rec("LOGIN").begin_blocks, nullptr);
}

TEST_F(InputRules, KeywordRule) {
  // The pattern column is stored as an unexpanded file template, and the argument is split at its
  // last dot outside quotes into state path and variable name.
  ASSERT_EQ(rule("\"KEYS\" . \"TXT\"\t\t//k LOGIN.WHO\n"), 0);
  const StateRecord& s = rec("LOGIN");
  EXPECT_STREQ(s.key_file, "\"KEYS\" . \"TXT\"");
  EXPECT_STREQ(s.key_variable, "WHO");
  ASSERT_NE(s.key_file_name, nullptr);
  for (int i = 0; i < kKeyFileName; ++i) EXPECT_EQ(s.key_file_name[i], 0);

  // A later rule for the same state replaces the fields; a dot inside quotes is no separator.
  ASSERT_EQ(rule("OTHER\t//k LOGIN.\"A.B\"\n"), 0);
  EXPECT_STREQ(s.key_file, "OTHER");
  EXPECT_STREQ(s.key_variable, "\"A.B\"");

  const char* rejected[] = {
      "\t//k LOGIN.WHO\n",  // no pattern column
      "F\t//k WHO\n",       // no dot, so no state
      "F\t//k LOGIN.\n",    // no name
      "F\t//k\n",           // no argument
  };
  for (const char* r : rejected) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rule(r), -1);
  }
  // The rejected rules return before compile_keyword_rule, so the fields of the last accepted rule
  // remain.
  EXPECT_STREQ(s.key_file, "OTHER");
}

TEST_F(InputRules, KeywordRuleNeverReturnsOne) {
  // The third line repeats command and state after a separator, which gives 1 for a block command;
  // k and v are excluded from that result.
  EXPECT_EQ(rules({"F\t//k S.A\n", "\n", "G\t//k S.B\n"}), (std::vector<int>{0, -1, 0}));
}

TEST_F(InputRules, VariablesBlockWithHeadAndTail) {
  EXPECT_EQ(rules({"^Subject: \t//v+1 LOGIN.MAIL.SUBJ\n", "h\t//vh+2\n", "t\t//vt-1\n"}),
            (std::vector<int>{0, 0, 0}));
  const VarsBlock* vb = sp->script.vars_blocks;
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->next, nullptr);
  EXPECT_EQ(vb->state, state("MAIL"));
  EXPECT_EQ(rec("MAIL").higher, state("LOGIN"));
  ASSERT_NE(vb->names, nullptr);
  EXPECT_STREQ(vb->names->name, "SUBJ");
  EXPECT_EQ(stored(vb->line_pattern), compiled("^Subject: "));
  EXPECT_EQ(stored(vb->head), compiled("h"));
  EXPECT_EQ(stored(vb->tail), compiled("t"));
  EXPECT_EQ(vb->line_offset, 1);
  EXPECT_EQ(vb->head_offset, 2);
  EXPECT_EQ(vb->tail_offset, -1);
}

TEST_F(InputRules, ColumnMasks) {
  struct Case {
    const char* mask;
    int start;
    int width;
  };
  const Case cases[] = {
      {"_____*****___", 5, 5}, {"___***", 3, 0}, {"_____", 0, 0}, {"*", 0, 0},
      {"**_*", 0, 2},          {"*_**__", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    SetUp();
    ASSERT_EQ(rule(std::string(c.mask) + "\t//v S.DATE\n"), 0);
    const VarsBlock* vb = sp->script.vars_blocks;
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->head_offset, c.start);
    EXPECT_EQ(vb->tail_offset, c.width);
    EXPECT_EQ(vb->line_pattern[0], 0);
    EXPECT_EQ(vb->head[0], 0);
    EXPECT_EQ(vb->tail[0], 0);
    EXPECT_EQ(vb->line_offset, 0);
    // The mask closes the block.
    EXPECT_EQ(rule("x\t//vh\n"), -1);
    EXPECT_EQ(rule("x\t//vt\n"), -1);
  }
}

TEST_F(InputRules, FixedValues) {
  ASSERT_EQ(rule("\"a\\tb\\\"c\" rest\t//v S.X\n"), 0);
  const VarsBlock* vb = sp->script.vars_blocks;
  EXPECT_STREQ(reinterpret_cast<const char*>(vb->head), "a\tb\"c");
  EXPECT_EQ(vb->line_offset, -1);
  EXPECT_EQ(vb->line_pattern[0], 0);
  EXPECT_EQ(rule("x\t//vt\n"), -1);

  // A head line may take a fixed value or a mask, which closes the block.
  EXPECT_EQ(rules({"^Date\t//v+2 S.Y\n", "\"v\"\t//vh\n", "x\t//vt\n"}),
            (std::vector<int>{0, 0, -1}));
  vb = vb->next;
  ASSERT_NE(vb, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(vb->head), "v");
  EXPECT_EQ(vb->line_offset, -1);
  EXPECT_EQ(stored(vb->line_pattern), compiled("^Date"));

  EXPECT_EQ(rules({"^Date\t//v S.Z\n", "___**\t//vh+7\n", "x\t//vt\n"}),
            (std::vector<int>{0, 0, -1}));
  vb = vb->next;
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->head_offset, 3);
  EXPECT_EQ(vb->tail_offset, 0);
  EXPECT_EQ(vb->head[0], 0);
}

TEST_F(InputRules, VariablesBlockBoundaries) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int> results;
    int blocks;
  };
  const Case cases[] = {
      {"head line without a block", {"h\t//vh\n"}, {-1}, 0},
      {"a separator closes the block", {"a\t//v S.N\n", "\n", "h\t//vh\n"}, {0, -1, -1}, 1},
      {"another rule closes the block", {"a\t//v S.N\n", "b\t//b S\n", "t\t//vt\n"}, {0, 0, -1}, 1},
      {"a rejected rule closes the block",
       {"a\t//v S.N\n", "x\t//Z S\n", "h\t//vh\n"},
       {0, -1, -1},
       1},
      {"any other second letter is a begin line", {"a\t//v S.N\n", "x\t//vq\n"}, {0, 0}, 2},
      {"negative line offset", {"a\t//v-1 S.N\n", "h\t//vh\n"}, {-1, -1}, 0},
      {"v+2 and vb are begin lines", {"a\t//v+2 S.N\n", "b\t//vb S.M\n"}, {0, 0}, 2},
      {"a head line of another state continues", {"a\t//v S.N\n", "h\t//vh T.X\n"}, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(rules(c.lines), c.results);
    int n = 0;
    for (const VarsBlock* vb = sp->script.vars_blocks; vb != nullptr; vb = vb->next) ++n;
    EXPECT_EQ(n, c.blocks);
  }
}

TEST_F(InputRules, VariablesBlockInEveryState) {
  ASSERT_EQ(rule("^From \t//v NAME\n"), 0);
  ASSERT_EQ(rule("^To \t//v +LIST{\"; \" (TO)}\n"), 0);
  const VarsBlock* vb = sp->script.vars_blocks;
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->state, -1);
  EXPECT_STREQ(vb->names->name, "NAME");
  EXPECT_EQ(sp->script.highest_state, -1);
  ASSERT_NE(vb->next, nullptr);
  EXPECT_EQ(vb->next->state, -1);
  ASSERT_NE(vb->next->names, nullptr);
  EXPECT_STREQ(vb->next->names->name, "+LIST");
  EXPECT_NE(vb->next->names->tmpl, nullptr);
}

TEST_F(InputRules, IllegalPatternIsAScriptError) {
  struct Case {
    const char* before;  // an accepted rule first, or ""
    const char* line;
    const char* pattern;
    bool u8 = false;  // the patterns are UTF-8
  };
  const Case cases[] = {
      {"", "[abc\t\t//b S\n", "[abc"},
      {"", "a**\t//d\n", "a**"},
      {"x\t//v S.N\n", "[\t//vh\n", "["},
      {"x\t//v S.N\n", "a+?\t//vt\n", "a+?"},
      // Not well-formed once its escapes are decoded, in every kind of pattern.
      {"", "\x82\xa0\t//b S\n", "\x82\xa0", true},
      {"", "[\\xd1]\t//d\n", "[\\xd1]", true},
      {"x\t//v S.N\n", "\\xd1\\(\t//vh\n", "\\xd1\\(", true},
      {"", "\xd1\t//v S.N\n", "\xd1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    sp->opt.u8 = c.u8 ? 1 : 0;
    if (c.before[0] != '\0') {
      ASSERT_EQ(rule(c.before), 0);
    }
    sp->reader.line = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(termination_status([&] { rule(c.line); }), kExitAbnormal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error at script file. line 7\nillegal regular expression : ") +
                  c.pattern + "\n");
  }
}

TEST_F(InputRules, ArenaExhaustion) {
  ASSERT_EQ(rule("a\t//b S\n"), 0);
  sp->arena.left = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(termination_status([&] { rule("b\t//b S\n"); }), kExitAbnormal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full.\n");

  // Room for the two copies of a keyword rule but not for the key file name buffer.
  SetUp();
  ASSERT_EQ(rule("a\t//b S\n"), 0);
  sp->arena.left = std::strlen("FILE") + 1 + std::strlen("VAR") + 1 + kKeyFileName - 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(termination_status([&] { rule("FILE\t//k S.VAR\n"); }), kExitAbnormal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full (exkey).\n");
}

}  // namespace
}  // namespace qor
