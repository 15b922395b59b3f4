/*
 * Checks the pattern compiler by comparing the exact bytes it writes with forms spelled out by
 * hand, and checks the queries that read such forms back. Most tests are tables of CompileCase
 * rows handed to check_cases, which compiles each text, compares the returned index, measures the
 * output with pattern_length and then compares it byte by byte. Because pattern_length walks the
 * items, a wrong count byte usually shows up as a wrong length before the bytes are compared. The
 * later tests call compile_pattern directly, or feed hand-built forms to the queries, where a
 * table row would not fit. No state passes between tests: each compile writes to a local buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "support/test_util.h"

namespace qor {
namespace {

using Bytes = std::vector<int>;

// Kept apart from -1, which a row uses to expect a failed compile.
constexpr int kEnd = -2;  // success, ending at the text's zero byte

// One row of a compile table. The expected form holds ints from 0 to 255, so characters, counts
// and bytes such as 0x82 can be mixed in one list; a byte above 0x7F must be given as its unsigned
// value or it will not compare equal.
struct CompileCase {
  std::string text;
  bool sr;
  char terminator;
  int result;      // index of the terminator, or -1
  Bytes expected;  // the compiled form, terminating zero included (successes only)
};

// Labels a failure with the sr flag and the text, since the same text often appears in a table
// under both modes with different results.
std::string trace(const std::string& text, bool sr) {
  return (sr ? "sr1 " : "sr0 ") + testing_util::show_bytes(text);
}

// Runs every row through the compiler under one charset. The ASSERT lines return from this
// function at the first wrong index or length, so the rows after it are not run, while a mismatch
// in the bytes alone lets the table go on.
void check_cases(const std::vector<CompileCase>& cases, Charset charset = {}) {
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(trace(c.text, c.sr));
    unsigned char out[kPatternMax];
    // Starts the buffer from a value other than zero, so that a missing terminating zero cannot
    // pass unnoticed.
    std::memset(out, 0xEE, sizeof out);
    int r = compile_pattern(c.text.c_str(), 0, c.terminator, out, c.sr, charset);
    // For kEnd the index must equal the text's size, as the terminator is then the zero byte after
    // the last character.
    ASSERT_EQ(r, c.result == kEnd ? static_cast<int>(c.text.size()) : c.result);
    // After a failure the buffer may hold a partial form, so nothing in it is compared.
    if (r < 0) continue;
    std::size_t n = pattern_length(out);
    ASSERT_EQ(n, c.expected.size());
    // Widens each unsigned byte to an int, matching how the expected lists are written.
    Bytes got(out, out + n);
    EXPECT_EQ(got, c.expected);
  }
}

// Without sr a "^" item comes first unless the text opens with "@", which is consumed: "@@" leaves
// one literal "@". A typed "^" is then an ordinary character, so "^abc" gives the anchor and a
// four-byte literal. With sr only a leading "^" anchors, and "@" and "," are literals. The empty
// text never enters the compile loop, so it gets no anchor either.
TEST(CompilePattern, AnchoringModes) {
  check_cases({
      {"abc", false, 0, kEnd, {'^', '\'', 3, 'a', 'b', 'c', 0}},
      {"@abc", false, 0, kEnd, {'\'', 3, 'a', 'b', 'c', 0}},
      {"x^", false, 0, kEnd, {'^', '\'', 2, 'x', '^', 0}},
      {"^abc", false, 0, kEnd, {'^', '\'', 4, '^', 'a', 'b', 'c', 0}},
      {"@@", false, 0, kEnd, {'\'', 1, '@', 0}},
      {"a,b", false, 0, kEnd, {'^', '\'', 1, 'a', ',', '\'', 1, 'b', 0}},
      {"", false, 0, kEnd, {0}},
      {"^abc", true, 0, kEnd, {'^', '\'', 3, 'a', 'b', 'c', 0}},
      {"abc", true, 0, kEnd, {'\'', 3, 'a', 'b', 'c', 0}},
      {"a,b", true, 0, kEnd, {'\'', 3, 'a', ',', 'b', 0}},
      {"@a", true, 0, kEnd, {'\'', 2, '@', 'a', 0}},
      {"a^", true, 0, kEnd, {'\'', 2, 'a', '^', 0}},
  });
}

// "$" is an anchor only directly before the terminator, whichever character that is. An escaped
// terminator becomes a literal item and does not end the pattern. In "x[/]" the class swallows the
// only "/", so the compiler reaches the zero byte without meeting its terminator and returns -1.
TEST(CompilePattern, AnchorsWildcardsAndTerminator) {
  check_cases({
      {"a$b", true, 0, kEnd, {'\'', 3, 'a', '$', 'b', 0}},
      {"ab$", true, 0, kEnd, {'\'', 2, 'a', 'b', '$', 0}},
      {"a.b", true, 0, kEnd, {'\'', 1, 'a', '.', '\'', 1, 'b', 0}},
      {"ab/cd", true, '/', 2, {'\'', 2, 'a', 'b', 0}},
      {"ab$/cd", true, '/', 3, {'\'', 2, 'a', 'b', '$', 0}},
      {"a\\/b/", true, '/', 4, {'\'', 1, 'a', '\'', 1, '/', '\'', 1, 'b', 0}},
      {"ab$\n", true, '\n', 3, {'\'', 2, 'a', 'b', '$', 0}},
      {"xy", true, '/', -1, {}},
      {"x[/]", true, '/', -1, {}},  // the terminator means nothing inside a class
      {"x[/]/", true, '/', 4, {'\'', 1, 'x', '[', 1, '/', 0}},
  });
}

// A repetition code goes in front of its item, so "ab*" has to take b out of the open literal: the
// count drops from 2 to 1 and b gets a literal of its own behind the "*". After "\(" or "\)" the
// item repeated is the group mark alone, not the group. A second repetition finds "*" as the
// previous item and fails. An unmatched "\)" writes nothing, so a repetition after it has no item
// to act on and becomes a literal.
TEST(CompilePattern, Repetitions) {
  check_cases({
      {"ab*", true, 0, kEnd, {'\'', 1, 'a', '*', '\'', 1, 'b', 0}},
      {"ab*", false, 0, kEnd, {'^', '\'', 1, 'a', '*', '\'', 1, 'b', 0}},
      {"a*", true, 0, kEnd, {'*', '\'', 1, 'a', 0}},
      {"a*", false, 0, kEnd, {'^', '*', '\'', 1, 'a', 0}},
      {"x\\.*", true, 0, kEnd, {'\'', 1, 'x', '*', '\'', 1, '.', 0}},
      {"abc+d", true, 0, kEnd, {'\'', 2, 'a', 'b', '+', '\'', 1, 'c', '\'', 1, 'd', 0}},
      {".?", true, 0, kEnd, {'?', '.', 0}},
      {"[ab]*c", true, 0, kEnd, {'*', '[', 2, 'a', 'b', '\'', 1, 'c', 0}},
      {"\\(a\\)*", true, 0, kEnd, {'(', 1, '\'', 1, 'a', '*', ')', 1, 0}},
      {"\\1+", true, 0, kEnd, {'+', '%', 1, 0}},
      {"a**", true, 0, -1, {}},
      {"a*+", true, 0, -1, {}},
      {"^*", true, 0, -1, {}},
      {"b\\(*", true, 0, kEnd, {'\'', 1, 'b', '*', '(', 1, 0}},
      // Nothing to repeat: the repetition character is taken literally.
      {"*a", true, 0, kEnd, {'\'', 2, '*', 'a', 0}},
      {"*a", false, 0, kEnd, {'^', '\'', 2, '*', 'a', 0}},
      {"@*", false, 0, kEnd, {'\'', 1, '*', 0}},
      {"\\)*", true, 0, kEnd, {'\'', 1, '*', 0}},
      {"a\\)?", true, 0, kEnd, {'\'', 1, 'a', '\'', 1, '?', 0}},
      // A double-byte character is split off whole.
      {"\x82\xa0\x82\xa1*", true, 0, kEnd, {'\'', 2, 0x82, 0xA0, '*', '\'', 2, 0x82, 0xA1, 0}},
      {"\x82\xa0+", true, 0, kEnd, {'+', '\'', 2, 0x82, 0xA0, 0}},
  });
}

// The full ranges 0-9, A-Z and a-z shrink to the single bytes 1, 2 and 3, and any other range is
// written out. A "-" forms a range only when the last byte written is a digit or letter: in
// "[a-c-e]" the c just written starts the second range, adding d and e, while in "[.-a]" the "-"
// is a member. That test looks at one byte, so the a after 0x82 also starts a range. A bound below
// the start is consumed and adds nothing.
TEST(CompilePattern, Classes) {
  check_cases({
      {"[0-9]", true, 0, kEnd, {'[', 1, 1, 0}},
      {"[a-z]", true, 0, kEnd, {'[', 1, 3, 0}},
      {"[A-Z]", true, 0, kEnd, {'[', 1, 2, 0}},
      {"[0-5]", true, 0, kEnd, {'[', 6, '0', '1', '2', '3', '4', '5', 0}},
      {"[x0-9_]", true, 0, kEnd, {'[', 3, 'x', 1, '_', 0}},
      {"[a-c-e]", true, 0, kEnd, {'[', 5, 'a', 'b', 'c', 'd', 'e', 0}},
      {"[z-a]", true, 0, kEnd, {'[', 1, 'z', 0}},
      {"[a-]x]", true, 0, kEnd, {'[', 2, 'a', 'x', 0}},  // "]" is the range bound
      {"[-a]", true, 0, kEnd, {'[', 2, '-', 'a', 0}},
      {"[a-", true, 0, -1, {}},
      {"[abc", true, 0, -1, {}},
      {"[.-a]", true, 0, kEnd, {'[', 3, '.', '-', 'a', 0}},
      {"[^abc]", true, 0, kEnd, {'_', 3, 'a', 'b', 'c', 0}},
      {"[^]", true, 0, kEnd, {'_', 0, 0}},
      {"[]", true, 0, kEnd, {'[', 0, 0}},
      {"[\\]\\\\]", true, 0, kEnd, {'[', 2, ']', '\\', 0}},
      {"[\\x31-3]", true, 0, kEnd, {'[', 3, '1', '2', '3', 0}},
      {"[\x82\xa0"
       "a]",
       true,
       0,
       kEnd,
       {'[', 3, 0x82, 0xA0, 'a', 0}},
      {"[\x82"
       "a-c]",
       true,
       0,
       kEnd,
       {'[', 4, 0x82, 'a', 'b', 'c', 0}},
      {"[^^]", true, 0, kEnd, {'_', 1, '^', 0}},
  });
}

// The upper bound 0xFF is the largest byte, so the expanding loop must count in an int; a byte
// counter would wrap to 0 and never pass it.
TEST(CompilePattern, RangeUpToFF) {
  std::string text = "[z-\xff]";
  Bytes expected = {'[', 0, 'z'};
  for (int v = 'z' + 1; v <= 0xFF; ++v) expected.push_back(v);
  // Taken before the terminating zero is added: the list holds the code, the count and the 134
  // bytes from 0x7A to 0xFF, so 136 - 2 = 134.
  expected[1] = static_cast<int>(expected.size()) - 2;
  expected.push_back(0);
  check_cases({{text, true, 0, kEnd, expected}});
}

// Both forms would fit the output buffer, so it is the one-byte count that rejects them. A
// reference stores its text length plus 12, which leaves 243 bytes of text: 242 letters and two
// brackets make 244 and fail.
TEST(CompilePattern, OversizedCountsFail) {
  check_cases({
      {"[A-\xff"
       "a-\xff]",
       true,
       0,
       -1,
       {}},  // 350 set bytes
      {"\\0(" + std::string(242, 'N') + ")", true, 0, -1, {}},
  });
  // The longest name that fits: 241 letters and two brackets are 243 bytes, and 243 + 12 = 255.
  std::string name(241, 'N');
  Bytes expected = {'%', 255, '('};
  for (char ch : name) expected.push_back(ch);
  expected.push_back(')');
  expected.push_back(0);
  check_cases({{"\\0(" + name + ")", true, 0, kEnd, expected}});
}

// Marks that cannot be paired are dropped without an error, whether an unmatched "\)" or an
// opening past nine levels. A reference's count is its text length plus 12, so "(NAME)" gives 6 +
// 12 = 18, and the text may end before its bracket closes. "\0" without a bracket is the
// back-reference 0.
TEST(CompilePattern, GroupsAndReferences) {
  std::string nine;
  for (int i = 0; i < 10; ++i) nine += "\\(";
  nine += "a\\)\\)\\(";
  Bytes nine_expected;
  for (int g = 1; g <= 9; ++g) nine_expected.insert(nine_expected.end(), {'(', g});
  // The tenth nested opening wrote nothing and used up no number. The two closings end groups 9
  // and 8, and the opening after them, with depth to spare again, takes number 10.
  nine_expected.insert(nine_expected.end(), {'\'', 1, 'a', ')', 9, ')', 8, '(', 10, 0});
  check_cases({
      {nine, true, 0, static_cast<int>(nine.size()), nine_expected},
      {"\\(a\\)\\1", true, 0, kEnd, {'(', 1, '\'', 1, 'a', ')', 1, '%', 1, 0}},
      {"\\)\\(\\)\\)", true, 0, kEnd, {'(', 1, ')', 1, 0}},
      {"\\(\\)\\(", true, 0, kEnd, {'(', 1, ')', 1, '(', 2, 0}},
      {"\\0(NAME)", true, 0, kEnd, {'%', 18, '(', 'N', 'A', 'M', 'E', ')', 0}},
      {"\\0[A(B)]x", true, 0, kEnd, {'%', 18, '[', 'A', '(', 'B', ')', ']', '\'', 1, 'x', 0}},
      {"\\0(AB", true, 0, kEnd, {'%', 15, '(', 'A', 'B', 0}},
      {"\\0(A)/", true, '/', 5, {'%', 15, '(', 'A', ')', 0}},
      {"\\0x", true, 0, kEnd, {'%', 0, '\'', 1, 'x', 0}},
      {"\\9", true, 0, kEnd, {'%', 9, 0}},
  });
}

TEST(CompilePattern, LiteralsAndEscapes) {
  // At 254 bytes a literal takes no further character, so even the single b starts a new item.
  std::string a254(254, 'a');
  Bytes two_items = {'\'', 254};
  two_items.insert(two_items.end(), a254.begin(), a254.end());
  two_items.insert(two_items.end(), {'\'', 1, 'b', 0});

  // At 253 bytes a literal still accepts a character, and a double-byte one brings it to exactly
  // 255, the most its count can hold.
  std::string a253(253, 'a');
  Bytes dbcs_fill = {'\'', 255};
  dbcs_fill.insert(dbcs_fill.end(), a253.begin(), a253.end());
  dbcs_fill.insert(dbcs_fill.end(), {0x82, 0xA0, '\'', 1, 'c', 0});

  check_cases({
      {a254 + "b", true, 0, kEnd, two_items},
      {a253 + "\x82\xa0"
              "c",
       true, 0, kEnd, dbcs_fill},
      {"a\\tb", true, 0, kEnd, {'\'', 1, 'a', '\'', 1, '\t', '\'', 1, 'b', 0}},
      {"\\x00", true, 0, kEnd, {'\'', 1, 0, 0}},
      {"\\x41\\o101\\e", true, 0, kEnd, {'\'', 1, 'A', '\'', 1, 'A', '\'', 1, 0x1B, 0}},
      {"a\\", true, 0, kEnd, {'\'', 1, 'a', '\'', 1, '\\', 0}},
      {"\x82\xa0"
       "b",
       true,
       0,
       kEnd,
       {'\'', 3, 0x82, 0xA0, 'b', 0}},
      {"\x82\n", true, 0, kEnd, {'\'', 2, 0x82, '\n', 0}},
  });
}

// The bytes of a text, for the expected forms of UTF-8 patterns.
Bytes bytes(const std::string& text) {
  // Plain char may be signed, in which case a UTF-8 byte such as 0xD1 would be stored as a
  // negative int and never equal the compiled byte.
  Bytes b;
  for (char ch : text) b.push_back(static_cast<unsigned char>(ch));
  return b;
}
// Takes the left list by value and extends that copy, so long forms can be chained from pieces.
// Bytes is a std::vector, so argument lookup searches only std; the tests find this operator
// because they sit in the same namespace.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr Charset kUtf8Text{Encoding::kUtf8};

// Counts are in bytes, not characters: a range of two-byte Cyrillic letters takes the marker plus
// 2 + 2, hence 5, and one of three-byte kana takes 7. Ranges are stored by their bounds, so "0-9"
// has no short code here. When a range begins, its start, already written as a member, is taken
// back; in "[a-c-e]" the second range starts from c, a bound of the first, so the first stays
// whole.
TEST(CompilePattern, Utf8CharactersClassesAndRanges) {
  const int r = kUtf8Range;
  check_cases(
      {
          {"a.b", true, 0, kEnd, {'\'', 1, 'a', kUtf8Any, '\'', 1, 'b', 0}},
          // A repetition takes the last character whole, of whatever length.
          {"я*", true, 0, kEnd, Bytes{'*', '\'', 2} + bytes("я") + Bytes{0}},
          {"aя*", true, 0, kEnd, Bytes{'\'', 1, 'a', '*', '\'', 2} + bytes("я") + Bytes{0}},
          {"ж😀+", true, 0, kEnd,
           Bytes{'\'', 2} + bytes("ж") + Bytes{'+', '\'', 4} + bytes("😀") + Bytes{0}},
          // Escapes that spell a character make one item of it.
          {"\\xe3\\x81\\x82*", true, 0, kEnd, Bytes{'*', '\'', 3} + bytes("あ") + Bytes{0}},
          {"\\xe3\x81\\o202", true, 0, kEnd, Bytes{'\'', 3} + bytes("あ") + Bytes{0}},
          {"[а-я]", true, 0, kEnd, Bytes{kUtf8Class, 5, r} + bytes("ая") + Bytes{0}},
          {"[^ぁ-ん]", true, 0, kEnd, Bytes{kUtf8NotClass, 7, r} + bytes("ぁん") + Bytes{0}},
          {"[x0-9é]", true, 0, kEnd,
           Bytes{kUtf8Class, 6, 'x', r, '0', '9'} + bytes("é") + Bytes{0}},
          {"[a-c-e]", true, 0, kEnd, {kUtf8Class, 6, r, 'a', 'c', r, 'c', 'e', 0}},
          {"[.-a]", true, 0, kEnd, {kUtf8Class, 3, '.', '-', 'a', 0}},  // no range after "."
          {"[я-а]", true, 0, kEnd, Bytes{kUtf8Class, 2} + bytes("я") + Bytes{0}},
          {"[\\x41-C\\]]", true, 0, kEnd, {kUtf8Class, 4, r, 'A', 'C', ']', 0}},
          {"[\\xd1\\x8f😀]", true, 0, kEnd, Bytes{kUtf8Class, 6} + bytes("я😀") + Bytes{0}},
          {"[а-]x]", true, 0, kEnd, Bytes{kUtf8Class, 3} + bytes("а") + Bytes{'x', 0}},
          {"\\0(имя)", true, 0, kEnd, Bytes{'%', 20} + bytes("(имя)") + Bytes{0}},
      },
      kUtf8Text);
}

// The plain limit of 254 is not enough for a four-byte character: 253 + 4 = 257 would overflow the
// count, so the literal closes early. With two letters fewer, 251 + 4 = 255 fits exactly.
TEST(CompilePattern, Utf8LiteralsCloseBeforeACharacterThatDoesNotFit) {
  const std::string a253(253, 'a');
  check_cases({{a253 + "😀", true, 0, kEnd,
                Bytes{'\'', 253} + bytes(a253) + Bytes{'\'', 4} + bytes("😀") + Bytes{0}},
               {a253.substr(2) + "😀", true, 0, kEnd,
                Bytes{'\'', 255} + bytes(a253.substr(2)) + bytes("😀") + Bytes{0}}},
              kUtf8Text);
}

// With u8, a pattern that is no well-formed UTF-8 once its escapes are decoded does not
// compile; the same texts compile byte by byte without it.
TEST(CompilePattern, IllFormedUtf8Fails) {
  const std::vector<std::string> texts = {
      "\x80",              // a stray continuation byte
      "a\xd1",             // cut by the end
      "\xd1x",             // cut by another character
      "\xc0\x80",          // overlong
      "\xe0\x80\x80",      // overlong in three bytes
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xff",
      "\x82\xa0",       // a Shift-JIS character
      "\\xd1\\(\\x8f",  // a group mark inside a character
      "\\xd1\\1",       // a reference inside a character
      "[\x80]",
      "[\\xd1]",
      "[а-\xd1]",   // a range bound is a whole character
      "\\0(\xd1)",  // the name of a variable reference
  };
  std::vector<CompileCase> cases;
  for (const std::string& t : texts) cases.push_back({t, true, 0, -1, {}});
  check_cases(cases, kUtf8Text);
  // Compiles the same texts with the default charset, showing that it is the UTF-8 check, not some
  // other rule, that rejects them above. Only success is checked, not the form.
  for (const std::string& t : texts) {
    SCOPED_TRACE(testing_util::show_bytes(t));
    unsigned char out[kPatternMax];
    EXPECT_GE(compile_pattern(t.c_str(), 0, 0, out, true), 0);
  }
}

// The terminating zero counts too: 999 dots and the zero fill the buffer, while 1000 dots leave no
// room for it. With 993 dots, "ab" brings the output to 997 bytes and the split to 1000, which is
// still allowed; the compile fails only when the zero is written.
TEST(CompilePattern, OutputLimitCountsEveryByte) {
  std::string dots999(999, '.');
  Bytes expected(999, '.');
  expected.push_back(0);
  check_cases({
      {dots999 + "\n", true, '\n', 999, expected},
      {std::string(1000, '.') + "\n", true, '\n', -1, {}},
      // The split of "ab*" moves the output up: 992 + 3 + 4 bytes fit, 993 + 3 + 4 do not.
      {std::string(993, '.') + "ab*", true, 0, -1, {}},
  });
  unsigned char out[kPatternMax];
  std::string fits = std::string(992, '.') + "ab*";
  ASSERT_EQ(compile_pattern(fits.c_str(), 0, 0, out, true), 995);
  EXPECT_EQ(pattern_length(out), 1000u);
  // The same limit reached without a split: 995 dots, a four-byte literal and the zero.
  std::string exact = std::string(995, '.') + "ab";
  ASSERT_EQ(compile_pattern(exact.c_str(), 0, 0, out, true), 997);
  EXPECT_EQ(pattern_length(out), 1000u);
}

// The result is an index into the whole text, not an offset from the start index, so a caller can
// go on reading right after it. The "$" counts as an anchor because "/" follows it.
TEST(CompilePattern, StartIndexAndResultPosition) {
  const char* text = "b1 ab$/rest";
  unsigned char out[kPatternMax];
  ASSERT_EQ(compile_pattern(text, 3, '/', out, false), 6);
  Bytes got(out, out + pattern_length(out));
  EXPECT_EQ(got, (Bytes{'^', '\'', 2, 'a', 'b', '$', 0}));
}

// A zero ends a form only where an item code is due. In the first form the class takes 2 bytes and
// the literal 3, so the zero at index 5 is the end and the length is 6.
TEST(PatternLength, StepsOverZeroBytes) {
  const unsigned char forms[][8] = {
      {'[', 0, '\'', 1, 0, 0},      // empty class, literal zero byte
      {'%', 0, '_', 0, '(', 0, 0},  // group 0, empty negated class
  };
  EXPECT_EQ(pattern_length(forms[0]), 6u);
  EXPECT_EQ(pattern_length(forms[1]), 7u);
}

// The queries walk the items: a "(" or "%" byte inside a literal, a class or a variable
// name is not an item of its own.
TEST(PatternQueries, GroupsAndVariableReferences) {
  struct Case {
    const char* text;
    bool groups;
    bool variables;
  };
  // "\x28" decodes to "(" but lands in a literal, so it is no group. "\0x" compiles to "%" 0, a
  // back-reference, while a bracketed name gives a byte of at least 13 and so counts as a
  // variable.
  const Case cases[] = {
      {"abc", false, false},          {"a(b%c", false, false},     {"[(%]x", false, false},
      {"\\x28a", false, false},       {"a\\(b\\)c", true, false},  {"\\(a", true, false},
      {"\\)\\(\\)\\)", true, false},  {"\\(a\\)\\1", true, false}, {"a\\1", false, false},
      {"\\0x", false, false},         {"\\0(NAME)", false, true},  {"\\0[A(B)]x", false, true},
      {"x\\0(N)\\(y\\)", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char out[kPatternMax];
    ASSERT_GE(compile_pattern(c.text, 0, 0, out, true), 0);
    EXPECT_EQ(pattern_has_groups(out), c.groups);
    EXPECT_EQ(pattern_reads_variables(out), c.variables);
  }
  // Groups past the ninth are never recorded.
  const unsigned char tenth[] = {'(', 10, '\'', 1, 'a', ')', 10, 0};
  EXPECT_FALSE(pattern_has_groups(tenth));
}

// What the search shortcuts read of a compiled form: its leading literal, whether it holds
// nothing but the plain items, and whether a subject fails it at its first byte.
TEST(PatternQueries, LeadingLiteralSimplicityAndFirstByteMiss) {
  // Built from a count and a character, because a string literal holding only a zero byte would
  // convert to an empty string, which means no literal in this table.
  const std::string zero(1, '\0');
  // Joined from two pieces because b is a hex digit and would be read as part of the \xa0 escape.
  const std::string pair_b = "\x82\xa0" + std::string("b");  // a double-byte character, then b
  struct Case {
    std::string text;
    bool sr;
    std::string literal;  // empty: none
    bool anchored;
    bool alone;
    bool simple;
    const char* subject;
    bool misses;
  };
  // A literal is reported only when it comes first or right after the "^"; otherwise the result is
  // blank, its anchor flag included, as for "a*b". Only an anchored literal lets the first byte
  // rule a subject out, as an unanchored one may still match further on. The comparison is by
  // byte, not character: 0x82 0xA1 does not miss against 0x82 0xA0, since the lead bytes agree.
  const Case cases[] = {
      {"abc", false, "abc", true, true, true, "abd\n", false},
      {"abc", false, "abc", true, true, true, "xabc\n", true},
      {"@abc", false, "abc", false, true, true, "xabc\n", false},
      {"^ab", true, "ab", true, true, true, "b\n", true},
      {"ab", true, "ab", false, true, true, "b\n", false},
      {"ab.*", false, "ab", true, false, true, "xy\n", true},
      {"ab$", false, "ab", true, false, true, "ab\n", false},
      {pair_b, false, pair_b, true, true, true, "\x82\xa1\n", false},
      {pair_b, false, pair_b, true, true, true, "\x83\xa0\n", true},
      // A literal zero byte first: every subject misses it at its first byte.
      {"\\x00", false, zero, true, true, true, "a\n", true},
      // The repeated character leaves the literal: the form begins with the repeat.
      {"a*b", false, "", false, false, true, "xb\n", false},
      {"[ab]c", false, "", false, false, true, "x\n", false},
      {".,", true, "", false, false, true, "x\n", false},
      {"", false, "", false, false, true, "x\n", false},
      {"\\(ab\\)", true, "", false, false, false, "x\n", false},
      {"ab\\1", true, "ab", false, false, false, "x\n", false},
      {"ab\\0(X)", false, "ab", true, false, false, "x\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace(c.text, c.sr) + " on " + testing_util::show_bytes(c.subject));
    unsigned char out[kPatternMax];
    ASSERT_GE(compile_pattern(c.text.c_str(), 0, 0, out, c.sr), 0);
    LeadingLiteral lit = leading_literal(out);
    // Rows without a literal check only the null pointer; their anchored and alone columns are not
    // compared.
    if (c.literal.empty()) {
      EXPECT_EQ(lit.bytes, nullptr);
    } else {
      ASSERT_NE(lit.bytes, nullptr);
      // Uses the stored length because the literal may contain a zero byte and is not
      // zero-terminated by itself.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lit.bytes),
                            static_cast<std::size_t>(lit.length)),
                c.literal);
      EXPECT_EQ(lit.anchored, c.anchored);
      EXPECT_EQ(lit.alone, c.alone);
    }
    EXPECT_EQ(pattern_is_simple(out), c.simple);
    EXPECT_EQ(misses_at_first_byte(out, c.subject), c.misses);
  }
}

}  // namespace
}  // namespace qor
