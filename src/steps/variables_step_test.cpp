#include "steps/variables_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "vars/variables.h"

namespace qor {
namespace {

// What the variables step works on; the patterns' "%" items read the variables.
struct VarsRun {
  VarsRun() {
    match.expand_owner = this;
    match.expand = [](void* owner, const char* ref, char* value, std::size_t room) {
      VarsRun& r = *static_cast<VarsRun*>(owner);
      return expand_reference(r.arena, r.vars, ref, value, room);
    };
  }
  Options opt;
  Arena arena;
  Console console;
  Script script;
  VarStore vars;
  MatchState match;
  LineBuffers lines;
  Collections tmp;
  Assembly assembly;
  VarsStep vstep;
};

class VariablesStep : public testing::Test {
 protected:
  void SetUp() override {
    q_ = std::make_unique<VarsRun>();
    arena_init(q_->arena, kHeapReserve, kArenaBlock);
    q_->console.redirected = true;
    q_->opt.bo = 3;
    q_->lines.text_pos = 9;  // one state
    ASSERT_EQ(linebuf_init(q_->arena, q_->lines, kOverheadBuffer, 8, 202, 3), 1);
    ASSERT_EQ(linebuf_init(q_->arena, q_->lines, kHeadBuffer, 7, 202, 5), 1);
    cell_ = &q_->script.vars_blocks;
  }

  const unsigned char* pattern(const char* text) {
    unsigned char out[kPatternMax];
    EXPECT_GE(compile_pattern(text, 0, '\0', out, false), 0) << text;
    std::size_t n = pattern_length(out);
    auto* copy = static_cast<unsigned char*>(arena_alloc(q_->arena, n));
    std::memcpy(copy, out, n);
    return copy;
  }
  NameEntry* name(const char* n, TextElement* tmpl = nullptr, NameEntry* next = nullptr) {
    auto* e = arena_new<NameEntry>(q_->arena);
    e->name = n;
    e->tmpl = tmpl;
    e->next = next;
    return e;
  }
  TextElement* element(int type, const char* text, TextElement* next = nullptr) {
    auto* e = arena_new<TextElement>(q_->arena);
    e->type = type;
    e->text = text;
    e->next = next;
    return e;
  }
  // A block in state 0 (or -1) appended to the script's list.
  VarsBlock* block(int state, const char* line, int line_offset, int head_offset, int tail_offset,
                   NameEntry* names) {
    auto* vb = arena_new<VarsBlock>(q_->arena);
    vb->state = state;
    vb->line_pattern = line != nullptr ? pattern(line) : reinterpret_cast<const unsigned char*>("");
    vb->head = reinterpret_cast<const unsigned char*>("");
    vb->tail = reinterpret_cast<const unsigned char*>("");
    vb->line_offset = line_offset;
    vb->head_offset = head_offset;
    vb->tail_offset = tail_offset;
    vb->names = names;
    *cell_ = vb;
    cell_ = &vb->next;
    return vb;
  }
  void push(char column, const std::string& text) {
    char header[16];
    std::snprintf(header, sizeof header, "%05u: %c", number_++, column);
    ASSERT_GT(linebuf_push(q_->lines, kOverheadBuffer, header, text.c_str()), 0);
  }
  // The oldest overhead line leaves the buffer and goes through the step.
  void step() {
    char* r = linebuf_pop(q_->lines, kOverheadBuffer);
    ASSERT_NE(r, nullptr);
    variables_step({q_->opt, q_->arena, q_->console, q_->script, q_->vars, q_->match, q_->lines,
                    q_->tmp, q_->assembly, q_->vstep},
                   r);
  }
  std::string value(const char* n) {
    const char* v = variable_value(q_->vars, n);
    return v != nullptr ? v : "<none>";
  }

  std::unique_ptr<VarsRun> q_;
  VarsBlock** cell_ = nullptr;
  unsigned number_ = 1;
};

TEST_F(VariablesStep, ColumnMasks) {
  std::string line72(72, '.');
  line72[70] = 'Y';
  line72[71] = 'Z';
  const std::string kanji = "\x88\x9f";
  struct Case {
    std::string line;
    int start;
    int width;
    std::string expected;
  } cases[] = {
      {line72 + "\n", 70, 5, "YZ   "},
      {"0123456789\n", 2, 3, "234"},
      {"0123456789\n", 3, 0, "3456789"},                   // width 0: to the end of the line
      {"0123456789\n", 12, 4, "    "},                     // past the end: blanks only
      {"AB" + kanji + "CD" + kanji + "\n", 3, 4, " CD "},  // both ends inside a character
      {"AB" + kanji + "CD\n", 2, 2, kanji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    q_->script.vars_blocks = nullptr;
    cell_ = &q_->script.vars_blocks;
    block(0, nullptr, 0, c.start, c.width, name("X"));
    push('b', c.line);
    step();
    EXPECT_EQ(value("0v"), c.expected);
    EXPECT_EQ(value("X"), c.expected);
  }
}

// In UTF-8 the columns of a mask are bytes, and a value holds only whole characters: one
// that the start falls inside is left out with its marks, one that the end would cut too.
TEST_F(VariablesStep, Utf8ColumnMasksTakeWholeCharacters) {
  q_->vars.charset = Charset{Encoding::kUtf8};
  struct Case {
    std::string line;
    int start;
    int width;
    std::string expected;
  } cases[] = {
      {"ab日本cd\n", 2, 6, "日本"},
      {"ab日本cd\n", 3, 6, "本c"},  // starts inside 日
      {"ab日本cd\n", 2, 5, "日"},   // ends inside 本
      {"éé\n", 1, 3, "é"},
      {"xe\u0301y\n", 2, 3, "y"},  // starts on the mark: it goes with its letter
      {"xe\u0301y\n", 0, 2, "x"},  // ends before the mark: the letter goes too
      {"🎉🎉\n", 2, 6, "🎉"},
      {"ab\n", 1, 4, "b   "},  // past the end: blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.start);
    q_->script.vars_blocks = nullptr;
    cell_ = &q_->script.vars_blocks;
    block(0, nullptr, 0, c.start, c.width, name("X"));
    push('b', c.line);
    step();
    EXPECT_EQ(value("X"), c.expected);
  }
  // A group longer than the value room is cut before the character that would not fit.
  std::string text(159, 'a');
  text[0] = '<';
  text += "日>\n";
  q_->match.searched = text.c_str();
  q_->match.highest_closed = 1;
  q_->match.group_start[1] = 1;
  q_->match.group_end[1] = 1 + 158 + 3;
  set_capture_variables(q_->opt, q_->arena, q_->console, q_->vars, q_->match, 'v');
  EXPECT_EQ(value("1v"), std::string(158, 'a'));
}

TEST_F(VariablesStep, MasksAndFixedValuesRunOnlyWhereTheBlockBegins) {
  block(0, nullptr, 0, 0, 3, name("MASK"));
  VarsBlock* fixed = block(0, nullptr, -1, 0, 0, name("FIXED"));
  fixed->head = reinterpret_cast<const unsigned char*>("a fixed text");
  VarsBlock* everywhere = block(-1, nullptr, -1, 0, 0, name("NEVER"));
  everywhere->head = reinterpret_cast<const unsigned char*>("never");

  push('+', "abcdef\n");
  push('-', "ghijkl\n");
  push('b', "mnopqr\n");
  step();
  step();
  EXPECT_EQ(value("MASK"), "<none>");
  EXPECT_EQ(value("FIXED"), "<none>");
  step();
  EXPECT_EQ(value("MASK"), "mno");
  EXPECT_EQ(value("FIXED"), "a fixed text");
  EXPECT_EQ(value("NEVER"), "<none>");
}

TEST_F(VariablesStep, ColumnsCountFromTheLinePatternsMatch) {
  block(0, "@ID=", 0, 3, 5, name("ID"));
  push('+', "xx ID=12345 rest\n");
  step();
  EXPECT_EQ(value("ID"), "12345");
}

TEST_F(VariablesStep, HeadAndTailNarrowTheValue) {
  VarsBlock* vb = block(0, "@Subject", 0, 2, 0, name("SUBJ"));
  vb->head = pattern("@\\(:\\)");
  vb->tail = pattern("@ ");
  VarsBlock* to_end = block(0, "@Subject", 0, 2, -1, name("REST"));
  to_end->head = pattern("@\\(:\\)");
  push('+', "RE Subject: hello world\n");
  step();
  EXPECT_EQ(value("SUBJ"), "hello");
  EXPECT_EQ(value("1h"), ":");
  EXPECT_EQ(value("REST"), "hello worl");  // tail offset -1: the line less one more byte

  // No head match: the block is skipped.
  push('+', "Subject without colon\n");
  step();
  EXPECT_EQ(value("SUBJ"), "hello");
}

TEST_F(VariablesStep, EmptyPatternFieldsCountAsNone) {
  // An empty line pattern behaves as a mask; an empty head pattern sets only its offset.
  block(0, "", 0, 2, 0, name("WHOLE"));
  VarsBlock* vb = block(0, "@=", 0, 1, 0, name("AFTER"));
  vb->head = pattern("@");
  push('+', "ab=cd\n");
  step();
  EXPECT_EQ(value("WHOLE"), "<none>");
  EXPECT_EQ(value("AFTER"), "cd");
  push('b', "ab=ef\n");
  step();
  EXPECT_EQ(value("WHOLE"), "=ef");
}

TEST_F(VariablesStep, SourceLinesAfterTheLineAndInTheHeadBuffer) {
  block(0, nullptr, 1, 0, 0, name("NEXT"));
  block(0, nullptr, 4, 0, 0, name("HEAD"));  // bo 3: head-buffer position 2
  block(0, nullptr, 9, 0, 0, name("NONE"));
  ASSERT_GT(linebuf_push(q_->lines, kHeadBuffer, "00010: ", "head one\n"), 0);
  ASSERT_GT(linebuf_push(q_->lines, kHeadBuffer, "00011: ", "head two\n"), 0);
  push('b', "this line\n");
  push('+', "the next line\n");
  step();
  EXPECT_EQ(value("NEXT"), "the next line");
  EXPECT_EQ(value("HEAD"), "head two");
  EXPECT_EQ(value("NONE"), "<none>");
}

TEST_F(VariablesStep, CaptureVariables) {
  block(-1, "@\\(a*\\)b\\(c\\)", 0, 0, 0, name("ALL"));
  push('-', "xaabc\n");
  step();
  EXPECT_EQ(value("1v"), "aa");
  EXPECT_EQ(value("2v"), "c");
  EXPECT_EQ(value("3v"), "");
  EXPECT_EQ(value("9v"), "");
  EXPECT_EQ(value("ALL"), "aabc");  // the every-state block ran on a line outside any block
}

// Line patterns led by an anchored literal are not searched on lines that begin with
// another byte. Option em turns that off (the matcher alone sees the filtered line), and on
// lines without escape sequences it changes nothing else: the values after every line must
// be those of the run with every search made, also for a back-reference into a group and
// for the capture variables of an earlier line.
TEST_F(VariablesStep, FirstByteShortcutGivesTheValuesOfTheFullSearch) {
  const char* lines[] = {"From: ann\n", "Message 12: x\n", "From:\n", "Fr\n", "x From: b\n",
                         "Message :\n", "aa-aa\n",         "ab-ab\n", "\n",   "M\n"};
  std::string runs[2];
  for (int em = 0; em < 2; ++em) {
    SetUp();
    q_->opt.em = em;
    block(0, "From: \\(.*\\)", 0, 0, 0, name("FROM"));
    block(0, "Message \\([0-9]*\\):", 0, 0, 0, name("NUM"));
    block(-1, "a\\(.\\)-a\\1", 0, 0, 0, name("PAIR"));
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
      push(rng() % 3 == 0 ? '-' : '+', lines[rng() % 10]);
      step();
      for (const char* n : {"FROM", "NUM", "PAIR", "1v", "2v", "0v"}) runs[em] += value(n) + "|";
      runs[em] += "\n";
    }
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0].find("ann"), std::string::npos);
  EXPECT_NE(runs[0].find("12"), std::string::npos);
}

TEST_F(VariablesStep, CaptureVariablesStayInsideTheSearchedText) {
  q_->match.searched = "abc\n";
  q_->match.highest_closed = 2;
  q_->match.group_start[1] = 2;
  q_->match.group_end[1] = 1;  // an end before the start: empty
  q_->match.group_start[2] = 1;
  q_->match.group_end[2] = 500;  // an end left by an earlier, longer search
  set_capture_variables(q_->opt, q_->arena, q_->console, q_->vars, q_->match, 'v');
  EXPECT_EQ(value("1v"), "");
  EXPECT_EQ(value("2v"), "bc\n");
}

// A group's text goes into its variable whole while it fits the 160 bytes of a value, and
// is cut there otherwise, with a blank for a double-byte character that would not fit.
TEST_F(VariablesStep, CaptureVariablesFitTheValueRoom) {
  const std::string pair = "\x82\xa0";
  const std::string a158(158, 'a'), a159(159, 'a');
  struct Case {
    std::string group;
    std::string value;
  };
  const Case cases[] = {
      {a159, a159},
      {a159 + "b", a159 + "b"},
      {a158 + pair, a158 + pair},
      {a159 + "\x82", a159 + "\x82"},  // a lead byte that ends the group
      {a159 + pair, a159 + " "},
      {a158 + pair + "b", a158 + pair},
      {a159 + "bc", a159 + "b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group.size());
    const std::string text = "<" + c.group + ">\n";
    q_->match.searched = text.c_str();
    q_->match.highest_closed = 1;
    q_->match.group_start[1] = 1;
    q_->match.group_end[1] = 1 + static_cast<int>(c.group.size());
    set_capture_variables(q_->opt, q_->arena, q_->console, q_->vars, q_->match, 'v');
    EXPECT_EQ(value("1v"), c.value);
  }
}

TEST_F(VariablesStep, NamesTakeTemplatesAndAppend) {
  // A, B{"<" (0v) ">"}, C, +A
  TextElement* tmpl = element(
      kElemLiteral, "<",
      element(kElemExpression, "(0v)", element(kElemLiteral, ">", element(kElemLineEnd, nullptr))));
  block(0, nullptr, 0, 0, 2, name("A", nullptr, name("B", tmpl, name("C", nullptr, name("+A")))));
  push('b', "ok\n");
  step();
  EXPECT_EQ(value("A"), "ok<ok>");
  EXPECT_EQ(value("B"), "<ok>");
  EXPECT_EQ(value("C"), "<ok>");
}

TEST_F(VariablesStep, WithEmTheColumnsAreThoseThePatternSaw) {
  q_->opt.em = 2;
  block(0, "@ID=", 0, 3, 2, name("ID"));
  push('+', "\x1b[1mxx\x1b[0mID=42\n");
  step();
  EXPECT_EQ(value("ID"), "42");
}

}  // namespace
}  // namespace qor
