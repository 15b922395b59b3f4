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
  std::string folded(const std::string& text, int width, Charset cs = Charset{}) {
    host::File* f = host::file_open("fold.txt", "w");
    std::vector<char> buf(fold_buffer_size(cs, width));
    EXPECT_EQ(fold_write(cs, text.c_str(), f, width, buf.data()), 0);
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
  // 0x9F lies in the lead range as well as the second-byte range, so only its position tells which
  // it is.
  const std::string k = "\x88\x9F";  // one double-byte character
  // In the second case the first piece takes ten bytes and gets a feed added; the text's own feed
  // is then a piece by itself, hence the empty line.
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
  ASSERT_EQ(fold_append(Charset{}, q->tmp, "abcdefghijklmnopqrstuvwxy\n", h, 10, buf), 0);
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
    area[q->assembly.line_bytes] = '\0';
    EXPECT_EQ(std::string(area), c.line);
  }
}

// In UTF-8 a piece holds width columns: a wide character is two of them, a mark none (it
// stays with the character before it), and no character is split.
TEST_F(AssemblyTest, Utf8FoldingCountsColumns) {
  const Charset u8{Encoding::kUtf8};
  struct FoldCase {
    const char* name;
    std::string text;
    int width;
    std::string out;
  };
  const FoldCase cases[] = {
      {"ASCII", "abcdefg\n", 3, "abc\r\ndef\r\ng\r\n"},
      {"Cyrillic, two bytes a column", "Привет\n", 4, "Прив\r\nет\r\n"},
      {"CJK, two columns each", "日本語です\n", 4, "日本\r\n語で\r\nす\r\n"},
      {"a wide character across the edge", "a日本\n", 2, "a\r\n日\r\n本\r\n\r\n"},
      {"emoji", "ok🎉🎉\n", 4, "ok🎉\r\n🎉\r\n"},
      {"marks stay with their letter", "e\u0301e\u0301e\u0301\n", 2,
       "e\u0301e\u0301\r\ne\u0301\r\n"},
      {"a width of 1 takes a wide character whole", "日a\n", 1, "日\r\na\r\n\r\n"},
      {"an ill-formed byte is one column",
       "ab\xFF"
       "cd",
       3, "ab\xFF\r\ncd\r\n"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folded(c.text, c.width, u8), c.out);
  }
  // A run of three-byte narrow characters still fits the buffer.
  std::string arrows;
  for (int i = 0; i < 12; ++i) arrows += "→";
  EXPECT_EQ(folded(arrows, 10, u8), arrows.substr(0, 30) + "\r\n" + arrows.substr(30) + "\r\n");
}

// In UTF-8 the rules count display columns; a wide character that a rule or the line's end
// cuts leaves a blank in each column of it that stays.
TEST_F(AssemblyTest, Utf8ColumnRulesCountColumns) {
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
      {"after accented text", {{"café", 0}, {"X", 7}}, "café  X"},
      {"after wide text", {{"日本", 0}, {"X", 7}}, "日本  X"},
      {"> ends at a column", {{"日本", -7}}, "  日本"},
      {"> at the line end", {{"naïve!", 0}, {"ö", -10000}}, "naïveö"},
      {"< at the line end", {{"日本", 3}, {"é", 10000}}, "  日本é"},
      {"emoji and marks", {{"🎉e\u0301", 0}, {"|", 4}}, "🎉e\u0301|"},
      {"overwrite the first half", {{"a日b", 0}, {"X", 2}}, "aX b"},
      {"overwrite the second half", {{"a日b", 0}, {"X", 3}}, "a Xb"},
      {"overwrite whole", {{"a日b", 0}, {"XY", 2}}, "aXYb"},
      {"shorter bytes over longer", {{"日本語", 0}, {"ab", 3}}, "日ab語"},
      {"overwrite a letter, not its mark's neighbour", {{"ae\u0301b", 0}, {"X", 2}}, "aXb"},
      {"cut at width - 1", {{"0123日本", 6}}, "     0123", 10},
      {"cut in a wide character", {{"0123456日", 2}}, " 0123456 ", 10},
      {"started in a wide character", {{"日ab", -4}}, " ab"},
      {"start past the area", {{"é", 0}, {"X", 100}, {"Y", 0}}, "é       ", 10},
      // The line holds width - 1 bytes: what does not fit of it is lost, whole characters.
      {"bytes run out", {{"日本語", 0}}, "日本", 8},
      {"bytes run out before a rule", {{"日本", 0}, {"X", 6}}, "日本 ", 8},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    char area[20];
    std::memset(area, ' ', sizeof area);
    q->assembly = Assembly{};
    q->assembly.charset = Charset{Encoding::kUtf8};
    for (const Placed& p : c.texts) place_by_rule(q->assembly, p.text, p.rule, area, c.width);
    area[q->assembly.line_bytes] = '\0';
    EXPECT_EQ(std::string(area), c.line);
    // The columns the assembly counts are those of the line it holds.
    EXPECT_EQ(q->assembly.line_length,
              static_cast<int>(
                  utf8_columns(reinterpret_cast<const unsigned char*>(area), std::strlen(area))));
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

// The first end writes "abc" and sets written to 3 without resetting the column. "def" then lands
// at 3 and "gh" at 6, and the next end writes only the five bytes from 3 on, plus the feed.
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
