/*
 * Each function gets a table of short texts with the offset or value it must return, and those
 * that write to the text are also checked for what they leave behind. Returned pointers are
 * compared as offsets from the start of the text, with -1 for null where a search can fail. The
 * functions that take a writable pointer run on a std::string copy of the row, since a literal
 * must not be written to.
 */
#include "support/lexical.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qor {
namespace {

TEST(NextWord, SkipsWordThenBlanks) {
  struct Case {
    const char* text;
    int expected;  // offset of the returned position
  };
  // Where no second word follows, the result is the offset of the final NUL: 6 for "single", 3 for
  // three blanks.
  const Case cases[] = {
      {"  word", 2}, {"one  two", 5}, {"single", 6},     {"", 0},
      {"a\t\nb", 3}, {"   ", 3},      {"ex cmd arg", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(next_word(c.text) - c.text, c.expected);
  }
}

TEST(HexDigitValue, AllClasses) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('/'), -1);
  EXPECT_EQ(hex_digit_value(0xA0), -1);
}

TEST(DecodeEscape, ValuesAndConsumedLength) {
  struct Case {
    const char* text;  // begins with the backslash
    int value;
    int last;  // position of the last character consumed
  };
  // The last position is that of the final character used, not the one after it. In \x4g the g is
  // left alone, so it is 2; in \o8 no digit is taken and it stays on the letter, 1. The expected
  // 0123 is an octal literal: the fourth digit of \o1234 is not consumed.
  const Case cases[] = {
      {"\\a", 0x07, 1},     {"\\b", 0x08, 1},   {"\\f", 0x0C, 1},    {"\\n", 0x0A, 1},
      {"\\r", 0x0D, 1},     {"\\t", 0x09, 1},   {"\\v", 0x0B, 1},    {"\\e", 0x1B, 1},
      {"\\x41", 'A', 3},    {"\\o101", 'A', 4}, {"\\x414", 0x14, 4}, {"\\o777", 0xFF, 4},
      {"\\x4g", 4, 2},      {"\\o8", 0, 1},     {"\\xz", 0, 1},      {"\\q", 'q', 1},
      {"\\\"", '"', 1},     {"\\\\", '\\', 1},  {"\\[", '[', 1},     {"\\", '\\', 0},
      {"\\o1234", 0123, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int pos = 0;
    EXPECT_EQ(decode_escape(c.text, pos), c.value);
    EXPECT_EQ(pos, c.last);
  }
}

TEST(UnescapeInPlace, DecodesAndStopsAtTerminator) {
  struct Case {
    const char* text;
    char terminator;
    std::string decoded;
    int rest;  // offset of the returned position
  };
  // The returned offset counts bytes of the source, not of the decoded text: "x\x41y" shrinks to
  // three characters but returns 6. A terminator that is found adds one, as in the first row,
  // where the quote is at 3 and the result is 4.
  const Case cases[] = {
      {"abc\"def", '"', "abc", 4},
      {"\\e[0m", '\0', "\x1b[0m", 5},
      {"a\\\"b\"c", '"', "a\"b", 5},
      {"x\\x41y", '\0', "xAy", 6},
      {"un\\tterminated", '"', "un\tterminated", 14},
      {"ab\\xqcd", '\0', "ab", 7},  // a zero value ends the decoded text
      {"end\\", '\0', "end\\", 4},
      // A Shift-JIS pair whose trail byte is 0x5C is copied whole, not read as an escape.
      {"\x95\\n\"", '"', "\x95\\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    char* rest = unescape_in_place(buf.data(), c.terminator);
    // Read through c_str() because the string keeps its old size, and bytes of the source remain
    // behind the NUL that was written.
    EXPECT_EQ(std::string(buf.c_str()), c.decoded);
    EXPECT_EQ(rest - buf.data(), c.rest);
  }
}

TEST(FindUnquoted, SkipsQuotedStrings) {
  struct Case {
    const char* text;
    char c;
    int expected;  // -1 when not found
  };
  // In the third row the escaped quote at offset 3 does not close the string, so the "=" at 4 is
  // still quoted and the one at 6 is found. A string left open hides everything to the end.
  const Case cases[] = {
      {"a=b", '=', 1},         {"\"a=b\"=c", '=', 5},
      {"\"a\\\"=\"=", '=', 6}, {"\"unterminated=", '=', -1},
      {"x\\=y", '=', 2},       {"none", '=', -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    char* hit = find_unquoted(buf.data(), c.c);
    EXPECT_EQ(hit == nullptr ? -1 : static_cast<int>(hit - buf.data()), c.expected);
  }
}

TEST(LastUnquotedDot, IgnoresQuotedDotsAndCutsAtTab) {
  struct Case {
    const char* text;
    int expected;
    std::string after;  // the text as left
  };
  // The first row is cut at the TAB, so the dot in "more.text" is not seen and the one at 5 is the
  // last. In the final row the TAB is quoted and the text stays whole.
  const Case cases[] = {
      {"S1.S2.\"a.b\"\tmore.text", 5, "S1.S2.\"a.b\""},
      {"A.B\nC.D", 1, "A.B"},
      {"\"a\\\".b\".c", 7, "\"a\\\".b\".c"},
      {"nodot", -1, "nodot"},
      {"\"a\tb.\"", -1, "\"a\tb.\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    char* dot = last_unquoted_dot(buf.data());
    EXPECT_EQ(dot == nullptr ? -1 : static_cast<int>(dot - buf.data()), c.expected);
    EXPECT_EQ(std::string(buf.c_str()), c.after);
  }
}

TEST(SkipBracketGroup, OneDepthForBothKinds) {
  struct Case {
    const char* text;
    int expected;
  };
  // The last row shows that quotes give no cover: the bracket between them closes the group at
  // offset 3.
  const Case cases[] = {
      {"(A[B)D]tail", 7}, {"(X]rest", 3}, {"(a(b)c)d", 7},
      {"[x]", 3},         {"(open", 5},   {"(\")\"x)", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(skip_bracket_group(c.text) - c.text, c.expected);
  }
}

TEST(StripTrailingTabs, OnlyTabs) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // A blank after a TAB protects it, since stripping stops at the first character from the end
  // that is no TAB. The last two rows reach a length of 0, where no character is left to test.
  const Case cases[] = {
      {"a\t\t", "a"}, {"a \t", "a "}, {"a\t ", "a\t "}, {"\t\t", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    strip_trailing_tabs(buf.data());
    EXPECT_EQ(std::string(buf.c_str()), c.expected);
  }
}

}  // namespace
}  // namespace qor
