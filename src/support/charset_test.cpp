/*
 * Fixed rows of short byte strings pin how Charset reads and cuts text in both encodings, and a
 * random test holds the Shift-JIS steps against a plain forward scan. A row keeps its expected
 * results as strings of numbers; the test builds the same strings from the actual calls, so a
 * mismatch shows the results at all widths side by side. The cuts are asked at one width or offset
 * after another, and so also inside characters. The text of the failing case is traced in readable
 * form through show_bytes.
 */
#include "support/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qor {
namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Printable ASCII stays as it is, and other bytes become hex in angle brackets: 0x82 gives <82>.
// The loop variable must be unsigned, since a negative char would widen to a negative int and
// print as eight hex digits, too long for buf.
std::string show_bytes(const std::string& text) {
  std::string t;
  for (unsigned char c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F ? "%c" : "<%02X>", c);
    t += buf;
  }
  return t;
}

constexpr Charset kSjis{Encoding::kShiftJis};
constexpr Charset kUtf8{Encoding::kUtf8};

// The characters of text under cs, read from the start: "1" for a byte, "2" for a pair...
std::string lengths(const Charset& cs, const std::string& text, bool zero_ended) {
  std::string t;
  const unsigned char* s = bytes(text);
  // Each step advances by the length just read, so the loop ends only because a length is at least
  // 1. With a null end the NUL after the string's data is the bound: a lead byte in last place is
  // followed by that NUL, which is no trail byte, and so counts as one byte.
  for (std::size_t p = 0; p < text.size();) {
    const int n = cs.length_at(s + p, zero_ended ? nullptr : s + text.size());
    t += std::to_string(n) + "/" +
         std::to_string(cs.columns_at(s + p, zero_ended ? nullptr : s + text.size())) + " ";
    p += static_cast<std::size_t>(n);
  }
  return t;
}

TEST(Charset, EachEncodingReadsItsOwnCharacters) {
  struct Case {
    Charset cs;
    std::string text;
    const char* lengths;      // length/columns of each character from the start
    const char* cuts;         // cut by bytes for n = 0 ... length
    const char* column_cuts;  // bytes/columns for width 0 ... length, "+": blank
  };
  // In the first row the pair fills bytes 1 and 2. A cut at 2 would split it and falls back to 1,
  // and width 2 gives 1/1+ because one column is left for a blank. Literals are broken before "a"
  // and "b" because a hex escape would otherwise take these letters as further digits.
  const Case cases[] = {
      {kSjis,
       "a\x82\xA0"
       "b",
       "1/1 2/2 1/1 ", "0 1 1 3 4", "0/0 1/1 1/1+ 3/3 4/4"},
      {kSjis, "\x82 a", "1/1 1/1 1/1 ", "0 1 2 3", "0/0 1/1 2/2 3/3"},
      {kSjis,
       "\x82"
       "a",
       "2/2 ", "0 0 2", "0/0 0/0+ 2/2"},                        // 'a' is a trail byte
      {kSjis, "\xB1\xB2", "1/1 1/1 ", "0 1 2", "0/0 1/1 2/2"},  // half-width katakana
      {kSjis, "\x82\x82\xA0", "2/2 1/1 ", "0 0 2 3", "0/0 0/0+ 2/2 3/3"},
      {kSjis, "ab\x82", "1/1 1/1 1/1 ", "0 1 2 3", "0/0 1/1 2/2 3/3"},  // a lead byte last
      {kUtf8,
       "a\xC3\xA9"
       "b",
       "1/1 2/1 1/1 ", "0 1 1 3 4", "0/0 1/1 3/2 4/3 4/3"},
      {kUtf8, "漢a", "3/2 1/1 ", "0 0 0 3 4", "0/0 0/0+ 3/2 4/3 4/3"},
      {kUtf8, "e\u0301", "1/1 2/0 ", "0 0 0 3", "0/0 3/1 3/1 3/1"},
      {kUtf8,
       "\xE3\x81"
       "a",
       "2/1 1/1 ", "0 0 2 3", "0/0 2/1 3/2 3/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cs.utf8() ? "UTF-8 " : "Shift-JIS ") + show_bytes(c.text));
    const unsigned char* s = bytes(c.text);
    const std::size_t len = c.text.size();
    EXPECT_EQ(lengths(c.cs, c.text, false), c.lengths);
    EXPECT_EQ(lengths(c.cs, c.text, true), c.lengths);
    std::string cuts, column_cuts;
    std::size_t columns = 0;
    for (std::size_t n = 0; n <= len; ++n) {
      if (n > 0) {
        cuts += ' ';
        column_cuts += ' ';
      }
      cuts += std::to_string(c.cs.cut(s, len, n));
      const ColumnCut k = c.cs.cut_columns(s, len, n);
      column_cuts += std::to_string(k.bytes) + "/" + std::to_string(k.columns);
      if (k.blank) column_cuts += '+';
      // The whole text is reached by width len at the latest, as no row has more columns than
      // bytes. Wider cuts repeat the same count: the row with the two-byte é gives 4/3 at widths 3
      // and 4, so columns() must return 3.
      if (k.bytes == len) columns = k.columns;
    }
    EXPECT_EQ(cuts, c.cuts);
    EXPECT_EQ(column_cuts, c.column_cuts);
    EXPECT_EQ(c.cs.columns(s, len), columns);
    // The lambda gets an object of the chosen rules type and reads the encoding from the type
    // alone, which ties the branch in with_rules to the encoding field.
    EXPECT_EQ(c.cs.with_rules([](auto rules) { return decltype(rules)::kEncoding; }),
              c.cs.encoding);
  }
}

// Shift-JIS characters read forwards from the floor.
std::vector<std::size_t> sjis_starts(const std::string& text, std::size_t floor) {
  std::vector<std::size_t> at;
  for (std::size_t p = floor; p < text.size();) {
    at.push_back(p);
    p += static_cast<std::size_t>(kSjis.length_at(bytes(text) + p, bytes(text) + text.size()));
  }
  // The end of the text closes the list, so that neighbouring entries bound each character, the
  // last one included.
  at.push_back(text.size());
  return at;
}

// The forward scan is the measure for both functions. Where it starts matters: 0x82 0x82 0xA0 read
// from 0 has characters at 0 and 2, but read from 1 it has a single pair at 1.
TEST(Charset, ShiftJisStepsBackAsItReadsForwards) {
  // Lead bytes that are also trail bytes make the pairing depend on every byte before.
  const unsigned char alphabet[] = {'a',  0x40, 0x7F, 0x81, 0x82, 0x9F,
                                    0xA0, 0xB1, 0xE0, 0xFC, 0xFD};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) text += static_cast<char>(alphabet[rng() % std::size(alphabet)]);
    // An empty text would make this a division by zero. Otherwise the floor lies before the end
    // and may fall on the second byte of a pair.
    const std::size_t floor = text.empty() ? 0 : rng() % text.size();
    SCOPED_TRACE(show_bytes(text) + " from " + std::to_string(floor));
    const std::vector<std::size_t> at = sjis_starts(text, floor);
    // Starts at 1 because at[0] is the floor itself, and start_before needs a position beyond the
    // floor.
    for (std::size_t i = 1; i < at.size(); ++i) {
      ASSERT_EQ(kSjis.start_before(bytes(text), floor, at[i]), at[i - 1]);
    }
    // The expected cut is the last character start not beyond k. The scan begins at 0 here, not at
    // the floor, since cut reads the text from its first byte.
    for (std::size_t k = 0; k <= text.size(); ++k) {
      std::size_t want = 0;
      for (std::size_t p : sjis_starts(text, 0)) {
        if (p <= k) want = p;
      }
      ASSERT_EQ(kSjis.cut(bytes(text), text.size(), k), want);
    }
  }
}

// The cuts of the output steps at each width, for each kind of character: the display
// (bytes shown for width 1 ... length - 1), the folded pieces at widths 1 to 3 (their
// lengths), a value cut to a room of 0 ... length - 1 bytes and a value taken from byte
// 0 ... length - 1 ("+": a blank stands in).
TEST(Charset, OutputCutsAtEachWidth) {
  struct Case {
    Charset cs;
    std::string text;
    const char* display;
    const char* folds;
    const char* rooms;
    const char* starts;
  };
  // In the first Shift-JIS row a room of 2 ends on the first byte of the pair, so one byte is kept
  // and a blank follows: 1+. A start at 2 falls on the second byte, so the value begins at 3 with
  // a blank before it: 3+. The UTF-8 rows have no "+": a start at 1 to 4 in the row of e with two
  // marks moves to 5.
  const Case cases[] = {
      {kUtf8, "abcd", "1 2 3", "1 1 1 1|2 2|3 1", "0 1 2 3", "0 1 2 3"},
      {kUtf8, "éпa", "2 4 5 5", "2 2 1|4 1|5", "0 0 2 2 4", "0 2 2 4 4"},
      {kUtf8, "a漢字", "1 1 4 4 7 7", "1 3 3|1 3 3|4 3", "0 1 1 1 4 4 4", "0 1 4 4 4 7 7"},
      {kUtf8, "🎉x", "0 4 5 5", "4 1|4 1|5", "0 0 0 0 4", "0 4 4 4 4"},
      {kUtf8, "e\u0301\u0323x", "5 6 6 6 6", "5 1|6|6", "0 0 0 0 0 5", "0 5 5 5 5 5"},
      {kSjis,
       "a\x88\x9F"
       "b",
       "1 1 3", "1 2 1|1 2 1|3 1", "0 1 1+ 3", "0 1 3+ 3"},
      {kSjis, "\x88\x9F\x88", "0 2", "2 1|2 1|2 1", "0 0+ 2", "0 2+ 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cs.utf8() ? "UTF-8 " : "Shift-JIS ") + show_bytes(c.text));
    const unsigned char* s = bytes(c.text);
    const std::size_t len = c.text.size();
    auto list = [](std::string& out, std::size_t n, bool blank) {
      if (!out.empty()) out += ' ';
      out += std::to_string(n);
      if (blank) out += '+';
    };
    std::string display, folds, rooms, starts;
    // Widths stop before len because display_cut expects a text longer than the width.
    for (std::size_t w = 1; w < len; ++w) list(display, c.cs.display_cut(s, len, w), false);
    for (std::size_t w = 1; w <= 3; ++w) {
      if (w > 1) folds += '|';
      // A fresh string for each width keeps list from putting a space after the bar.
      std::string pieces;
      for (std::size_t p = 0; p < len;) {
        // Only the UTF-8 rules use the cap. It is wide enough here for the width alone to decide:
        // e and its two marks come back as one piece of 5 bytes at width 1.
        const std::size_t k = c.cs.fold_piece(s + p, w, c.cs.most_bytes(w + 2) * 2 - 2);
        // A piece of no bytes would keep p where it is and the loop would not end.
        ASSERT_GT(k, 0u);
        list(pieces, k, false);
        p += k;
      }
      folds += pieces;
    }
    for (std::size_t room = 0; room < len; ++room) {
      bool blank = false;
      const std::size_t k = c.cs.room_cut(s, len, room, &blank);
      list(rooms, k, blank);
      // The blank takes a byte of the room too, so the bytes kept and the blank must fit together.
      EXPECT_LE(k + (blank ? 1 : 0), room);
    }
    for (std::size_t at = 0; at < len; ++at) {
      bool blank = false;
      const std::size_t from = c.cs.start_cut(s, len, at, &blank);
      list(starts, from, blank);
    }
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(folds, c.folds);
    EXPECT_EQ(rooms, c.rooms);
    EXPECT_EQ(starts, c.starts);
  }
}

}  // namespace
}  // namespace qor
