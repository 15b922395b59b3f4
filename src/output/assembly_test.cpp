#include "output/assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "output/collections.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/test_files.h"
#include "vars/variables.h"

namespace qor {
namespace {

// What the folding and the templates work on.
struct AssemblyRun {
  Arena arena;
  VarStore vars;
  Collections tmp;
  Assembly assembly;
};

using testing_files::read_file;

class AssemblyTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<AssemblyRun>();
    arena_init(q->arena, kHeapReserve, kArenaBlock);
    q->tmp.dir = "";
    tmp_init(q->tmp, kMemoryCollection);
  }
  // The pieces fold_write gives for the text, through a real text-mode file.
  std::string folded(const std::string& text, int width) {
    host::File* f = host::file_open("fold.txt", "w");
    std::vector<char> buf(static_cast<std::size_t>(2 * (width + 2)));
    EXPECT_EQ(fold_write(text.c_str(), f, width, buf.data()), 0);
    host::file_close(f);
    return read_file("fold.txt");
  }
  // A template from (type, rule, text) triples.
  const TextElement* tmpl(std::initializer_list<TextElement> elems) {
    TextElement* prev = nullptr;
    for (const TextElement& e : elems) {
      store.push_back(e);
      if (prev != nullptr) prev->next = &store.back();
      prev = &store.back();
    }
    return &store[store.size() - elems.size()];
  }
  std::string rendered(const TextElement* first, char* area = nullptr, int width = 320) {
    char own[320];
    host::File* f = host::file_open("out.txt", "w");
    render_template(q->arena, q->vars, q->tmp, q->assembly, first, f, area != nullptr ? area : own,
                    width);
    host::file_close(f);
    return read_file("out.txt");
  }
  testing_files::ScratchDir scratch;
  std::unique_ptr<AssemblyRun> q;
  std::deque<TextElement> store;
};

TEST_F(AssemblyTest, FoldingBreaksAtTheWidthNeverInACharacter) {
  struct FoldCase {
    std::string text;
    int width;
    std::string out;
  };
  const std::string k = "\x88\x9F";  // one double-byte character
  const FoldCase cases[] = {
      {std::string(25, 'a') + "\n", 10,
       std::string(10, 'a') + "\r\n" + std::string(10, 'a') + "\r\n" + "aaaaa\r\n"},
      {std::string(10, 'a') + "\n", 10, std::string(10, 'a') + "\r\n\r\n"},
      {std::string(9, 'a') + k + "b\n", 10, std::string(9, 'a') + "\r\n" + k + "b\r\n"},
      {std::string(8, 'a') + k + "b\n", 10, std::string(8, 'a') + k + "\r\nb\r\n"},
      {"short", 10, "short\r\n"},
      // A width of 1 still moves on: a double-byte character makes a piece of its own.
      {"a" + k + "\n", 1, "a\r\n" + k + "\r\n\r\n"},
      // A lead byte with nothing after it is a byte of its own.
      {"abc\x88", 3, "abc\r\n\x88\r\n"},
      {"", 10, ""},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(folded(c.text, c.width), c.out);
  }
}

TEST_F(AssemblyTest, FoldingIntoACollection) {
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  char buf[24];
  ASSERT_EQ(fold_append(q->tmp, "abcdefghijklmnopqrstuvwxy\n", h, 10, buf), 0);
  host::File* f = host::file_open("out.txt", "w");
  tmp_copy(q->tmp, f, h);
  host::file_close(f);
  EXPECT_EQ(read_file("out.txt"), "abcdefghij\r\nklmnopqrst\r\nuvwxy\r\n");
  tmp_release_all(q->tmp);
}

TEST_F(AssemblyTest, ColumnRulesPlaceTexts) {
  struct Placed {
    const char* text;
    int rule;
  };
  struct RuleCase {
    const char* name;
    std::vector<Placed> texts;
    std::string line;
    int width = 20;
  };
  const RuleCase cases[] = {
      {"<10", {{"X", 11}}, std::string(10, ' ') + "X"},
      {">10", {{"XY", -11}}, std::string(8, ' ') + "XY"},
      {"no rule follows", {{"ab", 0}, {"cd", 0}}, "abcd"},
      {"< appends at the line end", {{"ab", 5}, {"X", 1}, {"cd", 10000}}, "X   abcd"},
      {"> ends at the line end", {{"abcdef", 0}, {"XY", -10000}}, "abcdXY"},
      {"<0 overwrites", {{"abcdef", 0}, {"XY", 1}}, "XYcdef"},
      {"negative start", {{"abcdef", 0}, {"WXYZ", -3}}, "YZcdef"},
      {"cut at width - 1", {{"0123456789", 6}}, "     0123", 10},
      {"start past the area", {{"ab", 0}, {"X", 100}, {"Y", 0}}, "ab       ", 10},
      // Overwriting half of a double-byte character blanks its other half.
      {"first byte overwritten",
       {{"a\x88\x9F"
         "b",
         0},
        {"X", 2}},
       "aX b"},
      {"second byte overwritten",
       {{"a\x88\x9F"
         "b",
         0},
        {"X", 3}},
       "a Xb"},
      // A character of the text cut by the area's end or start leaves a blank.
      {"cut in a character", {{"01234567\x88\x9F", 1}}, "01234567 ", 10},
      {"started in a character",
       {{"\x88\x9F"
         "ab",
         -4}},
       " ab"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    char area[20];
    std::memset(area, ' ', sizeof area);
    q->assembly = Assembly{};
    for (const Placed& p : c.texts) place_by_rule(q->assembly, p.text, p.rule, area, c.width);
    area[q->assembly.line_length] = '\0';
    EXPECT_EQ(std::string(area), c.line);
  }
}

TEST_F(AssemblyTest, TemplateLinesAndInsertedCollections) {
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 3, 1), "w+");
  ASSERT_EQ(tmp_append(q->tmp, "line one\n", h), 0);
  ASSERT_EQ(tmp_append(q->tmp, "line two\n", h), 0);
  q->tmp.slots[2] = CollectionSlot{h, 1, 3};
  const TextElement* t = tmpl({
      {kElemLiteral, 0, "From:", nullptr},
      {kElemLiteral, 11, "me", nullptr},
      {kElemLineEnd, 0, nullptr, nullptr},
      {3, 0, nullptr, nullptr},
      {7, 0, nullptr, nullptr},  // no collection of state 7: nothing
      {kElemLiteral, -6, "end", nullptr},
      {kElemLineEnd, 0, nullptr, nullptr},
  });
  EXPECT_EQ(rendered(t), "From:     me\r\nline one\r\nline two\r\n  end\r\n");
  tmp_release_all(q->tmp);
}

TEST_F(AssemblyTest, LineEndWithoutFeedWritesEachByteOnce) {
  const TextElement* t = tmpl({
      {kElemLiteral, 0, "abc", nullptr},
      {kElemLineEndNoFeed, 0, nullptr, nullptr},
      {kElemLiteral, 0, "def", nullptr},
      {kElemLiteral, 10000, "gh", nullptr},
      {kElemLineEnd, 0, nullptr, nullptr},
      {kElemLiteral, 0, "next", nullptr},
      {kElemLineEndNoFeed, 0, nullptr, nullptr},
  });
  char area[320];
  EXPECT_EQ(rendered(t, area), "abcdefgh\r\nnext");
  EXPECT_STREQ(area, "next");
}

// The final command takes every value as one quoted word of the command interpreter,
// whatever it holds, and the literal text as written.
TEST_F(AssemblyTest, CommandValuesAreQuotedWords) {
  struct Case {
    const char* value;
    const char* command;
  } cases[] = {
      {"hi; touch PWNED", "echo last subject: 'hi; touch PWNED' (S)"},
      {"", "echo last subject: '' (S)"},
      {"it's", "echo last subject: 'it'\\''s' (S)"},
      {"'", "echo last subject: ''\\''' (S)"},
      {"$(id) `id` \\ \"*\"", "echo last subject: '$(id) `id` \\ \"*\"' (S)"},
      {"a;touch X;.log", "echo last subject: 'a;touch X;.log' (S)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    set_variable(q->arena, q->vars, "S", c.value, 100, 0);
    const TextElement* t = tmpl({
        {kElemLiteral, 0, "echo last subject: ", nullptr},
        {kElemExpression, 0, "(S)", nullptr},
        {kElemLiteral, 0, " (S)", nullptr},
        {kElemLineEnd, 0, nullptr, nullptr},
    });
    char area[kCommandArea + 2];
    q->assembly = Assembly{};
    EXPECT_STREQ(render_command(q->arena, q->vars, q->tmp, q->assembly, t, area, kCommandArea + 1),
                 c.command);
  }
}

TEST_F(AssemblyTest, WithoutAStreamTheLastLineIsReturned) {
  set_variable(q->arena, q->vars, "NAME", "value", 100, 0);
  const TextElement* t = tmpl({
      {kElemLiteral, 0, "first", nullptr},
      {kElemLineEnd, 0, nullptr, nullptr},
      {kElemLiteral, 0, "cmd ", nullptr},
      {kElemExpression, 0, "(NAME)", nullptr},
      {kElemLiteral, 12, "x", nullptr},
      {kElemLineEnd, 0, nullptr, nullptr},
  });
  char area[256];
  EXPECT_STREQ(render_template(q->arena, q->vars, q->tmp, q->assembly, t, nullptr, area, 256),
               "cmd value  x");
  // A template not ended by a line end still leaves a terminated line.
  const TextElement* open = tmpl({{kElemLiteral, 3, "ab", nullptr}});
  EXPECT_STREQ(render_template(q->arena, q->vars, q->tmp, q->assembly, open, nullptr, area, 256),
               "  ab");
  EXPECT_STREQ(render_template(q->arena, q->vars, q->tmp, q->assembly, nullptr, nullptr, area, 256),
               "");
}

}  // namespace
}  // namespace qor
