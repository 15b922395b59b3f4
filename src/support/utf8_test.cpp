#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qor {
namespace {

struct UnicodeRange {
  char32_t first, last;
  int value;
};
#include "support/unicode_ranges.inc"

using testing_util::show_bytes;

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string encode(char32_t cp) {
  unsigned char buf[kUtf8Max];
  return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(utf8_encode(cp, buf)));
}

// "U+0041" for a character, "!E3.81" for an ill-formed part, "?E3.81" for a cut one.
std::string show_unit(const unsigned char* s, const Utf8Unit& u) {
  char buf[16];
  if (u.kind == Utf8Kind::kChar) {
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u.cp));
    return buf;
  }
  std::string t = u.kind == Utf8Kind::kIllFormed ? "!" : "?";
  for (int i = 0; i < u.len; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : ".%02X", s[i]);
    t += buf;
  }
  return t;
}

// The units of text as utf8_decode reads them, with the end given or (zero_ended) at the
// zero byte after the text.
std::string units(const std::string& text, bool zero_ended = false) {
  const unsigned char* s = bytes(text);
  const unsigned char* end = zero_ended ? nullptr : s + text.size();
  std::string out;
  std::size_t p = 0;
  while (p < text.size()) {
    const Utf8Unit u = utf8_decode(s + p, end);
    if (u.kind != Utf8Kind::kChar) {
      EXPECT_EQ(u.cp, kNoChar);
    }
    if (!out.empty()) out += ' ';
    out += show_unit(s + p, u);
    p += static_cast<std::size_t>(u.len);
  }
  return out;
}

TEST(Utf8, DecodesEveryKindOfSequence) {
  struct Case {
    std::string text;
    const char* units;
  };
  const Case cases[] = {
      // The shortest and longest character of each length.
      {std::string("a\0b", 3), "U+0061 U+0000 U+0062"},
      {"\x7F", "U+007F"},
      {"\xC2\x80\xDF\xBF", "U+0080 U+07FF"},
      {"\xE0\xA0\x80\xEF\xBF\xBF", "U+0800 U+FFFF"},
      {"\xED\x9F\xBF\xEE\x80\x80", "U+D7FF U+E000"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "U+10000 U+10FFFF"},
      {"\xEF\xBB\xBF", "U+FEFF"},
      // Overlong forms: the lead byte (or its next byte) already rules them out.
      {"\xC0\x80", "!C0 !80"},
      {"\xC1\xBF", "!C1 !BF"},
      {"\xE0\x80\x80", "!E0 !80 !80"},
      {"\xE0\x9F\xBF", "!E0 !9F !BF"},
      {"\xF0\x80\x80\x80", "!F0 !80 !80 !80"},
      {"\xF0\x8F\xBF\xBF", "!F0 !8F !BF !BF"},
      // Surrogates, alone and as the pair of a 16-bit encoding.
      {"\xED\xA0\x80", "!ED !A0 !80"},
      {"\xED\xBF\xBF", "!ED !BF !BF"},
      {"\xED\xA0\xBD\xED\xB8\x80", "!ED !A0 !BD !ED !B8 !80"},
      // Above U+10FFFF, and the old five- and six-byte forms.
      {"\xF4\x90\x80\x80", "!F4 !90 !80 !80"},
      {"\xF5\x80\x80\x80", "!F5 !80 !80 !80"},
      {"\xF8\x88\x80\x80\x80", "!F8 !88 !80 !80 !80"},
      {"\xFC\x84\x80\x80\x80\x80", "!FC !84 !80 !80 !80 !80"},
      {"\xFE\xFF", "!FE !FF"},
      // Stray continuation bytes.
      {"\x80", "!80"},
      {"\xBF\x80"
       "a",
       "!BF !80 U+0061"},
      {"\xC3\xA9\xA9", "U+00E9 !A9"},
      {"\xF0\x9F\x98\x80\x80", "U+1F600 !80"},
      // Truncated: the correct start of a character is one part.
      {"\xE3\x81"
       "a",
       "!E3.81 U+0061"},
      {"\xF0\x9F\x98 ", "!F0.9F.98 U+0020"},
      {"\xC3\xC3\xA9", "!C3 U+00E9"},
      {"\xE3\xE3\x81\x82", "!E3 U+3042"},
      {"\xF1\x80\xE3\x81\x82", "!F1.80 U+3042"},
      // Cut by a control byte or a line end.
      {"\xE3\x81\x1B[m", "!E3.81 U+001B U+005B U+006D"},
      {"\xC3\r\n", "!C3 U+000D U+000A"},
      {"\xF0\x9F\n", "!F0.9F U+000A"},
      {"\xE3\t", "!E3 U+0009"},
      // Cut by the end of the bytes: more may finish it, unless no byte could.
      {"\xE3\x81", "?E3.81"},
      {"a\xC3", "U+0061 ?C3"},
      {"\xF0\x9F\x98", "?F0.9F.98"},
      {"\xC0", "!C0"},
      {"\xE0\x80", "!E0 !80"},
      {"\xED\xA0", "!ED !A0"},
      {"\xF4\x90", "!F4 !90"},
      // Each maximal ill-formed part is one unit.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "U+0061 !F1.80.80 !E1.80 !C2 U+0062 !80 U+0063 !80 !BF U+0064"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    EXPECT_EQ(units(c.text), c.units);
  }
}

TEST(Utf8, ZeroTerminatedTextEndsAtItsZero) {
  struct Case {
    std::string text;
    const char* units;
  };
  const Case cases[] = {
      {"\xE3\x81", "!E3.81"},
      {"\xF0\x9F\x98", "!F0.9F.98"},
      {"a\xC3", "U+0061 !C3"},
      {"\xE3\x81\x82", "U+3042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    EXPECT_EQ(units(c.text, true), c.units);
  }
}

// The decoder from the definition: a character is the shortest form of a scalar value, and
// the maximal ill-formed part is the longest start that some continuation could still make
// a character of.
Utf8Unit reference_decode(const unsigned char* s, std::size_t avail) {
  const unsigned c = s[0];
  if (c < 0x80) return {c, 1, Utf8Kind::kChar};
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0) return {kNoChar, 1, Utf8Kind::kIllFormed};
  const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t max[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
  char32_t value = c & (0x7F >> len);
  int good = 0;  // bytes of the longest start that can still be finished
  for (int k = 1; k <= len; ++k) {
    if (k > 1) {
      if (static_cast<std::size_t>(k) > avail) {
        return {kNoChar, good, Utf8Kind::kTruncated};
      }
      if ((s[k - 1] & 0xC0) != 0x80) break;
      value = value << 6 | (s[k - 1] & 0x3F);
    }
    const int rest = 6 * (len - k);
    const auto bottom = static_cast<char32_t>(value << rest);
    const auto top = static_cast<char32_t>(bottom | ((char32_t{1} << rest) - 1));
    const char32_t lo = std::max(bottom, min[len]);
    const char32_t hi = std::min(top, max[len]);
    if (lo > hi || (lo >= 0xD800 && hi <= 0xDFFF)) break;
    good = k;
  }
  if (good == len) return {value, len, Utf8Kind::kChar};
  return {kNoChar, good == 0 ? 1 : good, Utf8Kind::kIllFormed};
}

TEST(Utf8, DecoderAgreesWithTheDefinitionOverEveryByteClass) {
  // The edges of every range a byte of a sequence is judged by.
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0,
                                    0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                    0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  int checked = 0;
  for (unsigned char a : alphabet) {
    for (unsigned char b : alphabet) {
      for (unsigned char c : alphabet) {
        for (unsigned char d : alphabet) {
          unsigned char s[5] = {a, b, c, d, 0};
          for (std::size_t avail = 1; avail <= 4; ++avail) {
            const Utf8Unit got = utf8_decode(s, s + avail);
            const Utf8Unit want = reference_decode(s, avail);
            if (got.len != want.len || got.kind != want.kind || got.cp != want.cp) {
              ADD_FAILURE() << show_bytes(std::string(reinterpret_cast<char*>(s), avail)) << ": "
                            << show_unit(s, got) << " instead of " << show_unit(s, want);
              return;
            }
            ++checked;
          }
          // Zero-terminated after its first byte or two.
          for (std::size_t keep = 1; keep <= 2; ++keep) {
            unsigned char z[3] = {s[0], keep > 1 ? s[1] : static_cast<unsigned char>(0), 0};
            const Utf8Unit got = utf8_decode(z, nullptr);
            const Utf8Unit want = reference_decode(z, 3);
            ASSERT_EQ(got.len, want.len) << show_bytes(reinterpret_cast<char*>(z));
            ASSERT_EQ(got.kind, want.kind) << show_bytes(reinterpret_cast<char*>(z));
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 26 * 26 * 26 * 26 * 4);
}

// --- widths --------------------------------------------------------------------------------

TEST(Utf8, WidthsOfEachKindOfCharacter) {
  struct Case {
    char32_t cp;
    int width;
  };
  const Case cases[] = {
      {0x0041, 1},   {0x0009, 1},                 // a control kept in the text takes a column
      {0x0085, 1},   {0x00AD, 1},                 // soft hyphen: shown as a hyphen
      {0x00E9, 1},   {0x02FF, 1},   {0x0300, 0},  // the first combining mark
      {0x0488, 0},                                // enclosing mark (Me)
      {0x0600, 0},                                // format character (Cf)
      {0x0903, 1},                                // spacing mark (Mc)
      {0x1100, 2},   {0x115F, 2},                 // Hangul initial consonants
      {0x1160, 0},   {0x11A8, 0},   {0x11FF, 0},  // Hangul medial vowels, final consonants
      {0x1200, 1},   {0x200A, 1},   {0x200B, 0},
      {0x200D, 0},   {0x200F, 0},   {0x2010, 1},
      {0x2028, 1},   {0x2060, 0},   {0x2064, 0},
      {0x2066, 0},   {0x231A, 2},  // an emoji wide by default
      {0x2E80, 2},   {0x3000, 2},   {0x3042, 2},
      {0x302A, 0},   {0x3099, 0},  // wide combining marks: the mark wins
      {0x303F, 1},   {0x3400, 2},   {0x4DBF, 2},
      {0x4DC0, 1},   {0x4E00, 2},   {0x9FFF, 2},
      {0xA4D0, 1},   {0xAC00, 2},   {0xD7A3, 2},
      {0xD7B0, 0},   {0xD7FB, 0},   {0xE000, 1},  // private use: ambiguous, narrow here
      {0xF900, 2},   {0xFAFF, 2},                 // unassigned, but kept wide for ideographs
      {0xFE00, 0},   {0xFE0F, 0},                 // variation selectors
      {0xFE10, 2},   {0xFEFF, 0},                 // byte-order mark
      {0xFF01, 2},   {0xFF60, 2},   {0xFF61, 1},
      {0xFF9F, 1},   {0xFFE0, 2},   {0xFFE8, 1},
      {0xFFFD, 1},   {0x1F1E6, 1},  {0x1F300, 2},
      {0x1F600, 2},  {0x20000, 2},  {0x2FFFD, 2},
      {0x2FFFE, 1},  {0x30000, 2},  {0x3FFFD, 2},
      {0x40000, 1},  {0xE0001, 0},  {0xE0020, 0},
      {0xE0100, 0},  {0xE01EF, 0},  {0xF0000, 1},
      {0x10FFFF, 1}, {0x110000, 1},  // past the last code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<unsigned>(c.cp));
    EXPECT_EQ(utf8_width(c.cp), c.width);
  }
  EXPECT_STREQ(unicode_version(), "15.0.0");
}

int range_value(const UnicodeRange* r, std::size_t n, char32_t cp, int otherwise) {
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (r[mid].last < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < n && r[lo].first <= cp ? r[lo].value : otherwise;
}
int reference_width(char32_t cp) {
  return range_value(kWidthRanges, std::size(kWidthRanges), cp, 1);
}
bool is_character(char32_t cp) {
  return range_value(kCharacterRanges, std::size(kCharacterRanges), cp, 0) != 0;
}

TEST(Utf8, TablesAgreeWithTheirRangesAtEveryCodePoint) {
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (utf8_width(cp) != reference_width(cp)) {
      ADD_FAILURE() << std::hex << "width of U+" << static_cast<unsigned>(cp);
      return;
    }
    // The Japanese classes and ASCII are the code's own; the rest is the table's.
    if (cp < 0x80 || (cp >= 0xFF10 && cp <= 0xFF9F) || (cp >= 0x30A1 && cp <= 0x30FC)) continue;
    int c = range_value(kWordClassRanges, std::size(kWordClassRanges), cp, 0);
    if (utf8_char_class(cp) != (c == 3 ? kClassMark : c)) {
      ADD_FAILURE() << std::hex << "class of U+" << static_cast<unsigned>(cp);
      return;
    }
  }
}

// Every character of the Basic Multilingual Plane from U+0020 and a sample above it: one
// whole unit of the width the table gives, never cut, followed by a blank or a line end.
TEST(Utf8, SweepOfCharactersReadBackWhole) {
  std::vector<char32_t> sweep;
  for (char32_t cp = 0x20; cp <= 0xFFFF; ++cp) {
    if (is_character(cp)) sweep.push_back(cp);
  }
  const std::size_t bmp = sweep.size();
  for (const UnicodeRange& r : kCharacterRanges) {
    if (r.last < 0x10000) continue;
    for (char32_t cp = std::max(r.first, char32_t{0x10000}); cp <= r.last; cp += 61) {
      sweep.push_back(cp);
    }
    sweep.push_back(r.last);
  }
  EXPECT_GT(bmp, 55000u);
  EXPECT_GT(sweep.size() - bmp, 3000u);
  for (char32_t cp : sweep) {
    const std::string c = encode(cp);
    const std::size_t n = c.size();
    const int width = reference_width(cp);
    for (const char* after : {"", " ", "\n"}) {
      const std::string text = c + after;
      const unsigned char* s = bytes(text);
      const Utf8Unit u = utf8_decode(s, s + text.size());
      const Utf8Unit z = utf8_decode(s, nullptr);
      const bool whole = u.kind == Utf8Kind::kChar && u.cp == cp && u.len == static_cast<int>(n) &&
                         z.kind == u.kind && z.len == u.len;
      const bool kept = utf8_plain_run(s, s + n) == n;
      const auto columns = static_cast<std::size_t>(width);
      const bool measured = utf8_width(cp) == width && utf8_columns(s, n) == columns &&
                            utf8_columns(s, text.size()) == columns + (*after != 0 ? 1u : 0u);
      bool uncut = utf8_unit_start(s, 0, n) == 0 && utf8_cut(s, text.size(), n) == n;
      for (std::size_t k = 0; k < n; ++k) uncut = uncut && utf8_cut(s, text.size(), k) == 0;
      if (!whole || !kept || !measured || !uncut) {
        ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << " + " << show_bytes(after)
                      << ": whole " << whole << ", kept " << kept << ", measured " << measured
                      << ", uncut " << uncut;
        return;
      }
    }
  }
}

// --- clusters and cuts -----------------------------------------------------------------------

// Plain versions: the units read from the start, grouped into clusters.
std::vector<std::size_t> unit_starts(const std::string& text) {
  std::vector<std::size_t> at;
  const unsigned char* s = bytes(text);
  for (std::size_t p = 0; p < text.size();) {
    at.push_back(p);
    p += static_cast<std::size_t>(utf8_decode(s + p, s + text.size()).len);
  }
  at.push_back(text.size());
  return at;
}
std::vector<std::size_t> cluster_starts(const std::string& text) {
  std::vector<std::size_t> at;
  const unsigned char* s = bytes(text);
  for (std::size_t p : unit_starts(text)) {
    if (p == text.size() || at.empty() ||
        utf8_unit_width(utf8_decode(s + p, s + text.size())) != 0) {
      at.push_back(p);
    }
  }
  return at;
}
std::string show_offsets(const std::vector<std::size_t>& at) {
  std::string t;
  for (std::size_t p : at) {
    if (!t.empty()) t += ' ';
    t += std::to_string(p);
  }
  return t;
}

TEST(Utf8, MarksStayInTheClusterOfTheCharacterBefore) {
  struct Case {
    std::string text;
    const char* clusters;  // the offsets where clusters start, and the end
  };
  const Case cases[] = {
      {"abc", "0 1 2 3"},
      {"e\u0301x", "0 3 4"},
      {"e\u0301\u0302x", "0 5 6"},
      {"\u0301a", "0 2 3"},               // a mark with nothing before it
      {"漢\u3099字", "0 6 9"},            // a wide character with a mark
      {"a\u200Bb", "0 4 5"},              // zero-width space
      {"\u1100\u1161\u11A8x", "0 9 10"},  // a syllable of conjoining jamo
      {"\xEF\xBB\xBF"
       "a",
       "0 3 4"},  // a byte-order mark first
      {"a\xEF\xBB\xBF", "0 4"},
      {"\xE3\x81\u0301a", "0 4 5"},  // an ill-formed part takes a mark too
      {"a\x80\u0301", "0 1 4"},
      {"👍🏽", "0 4 8"},  // the skin tone is a wide character
      {"a\r\u0301", "0 1 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    EXPECT_EQ(show_offsets(cluster_starts(c.text)), c.clusters);
  }
}

TEST(Utf8, CutsByBytesAtEveryPosition) {
  struct Case {
    std::string text;
    const char* cuts;  // the cut for n = 0, 1, ... up to the text's length
  };
  const Case cases[] = {
      {"a\xC3\xA9"
       "b",
       "0 1 1 3 4"},
      {"漢字", "0 0 0 3 3 3 6"},
      {"e\u0301", "0 0 0 3"},
      {"ab😀", "0 1 2 2 2 2 6"},
      {"a\xE3\x81"
       "b",
       "0 1 1 3 4"},
      {"\x80\x80", "0 1 2"},
      {"あ\x80", "0 0 0 3 4"},
      {"\xF0\x9F\x98", "0 0 0 3"},  // a cut character at the end is one unit
      {"\u0301\u0301", "0 0 0 0 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    std::vector<std::size_t> got;
    for (std::size_t n = 0; n <= c.text.size(); ++n) {
      got.push_back(utf8_cut(bytes(c.text), c.text.size(), n));
    }
    EXPECT_EQ(show_offsets(got), c.cuts);
    EXPECT_EQ(utf8_cut(bytes(c.text), c.text.size(), c.text.size() + 1), c.text.size());
  }
}

std::string show_cut(const ColumnCut& c) {
  return std::to_string(c.bytes) + "/" + std::to_string(c.columns) + (c.blank ? "+" : "");
}

TEST(Utf8, CutsByColumnsAtEveryWidth) {
  struct Case {
    std::string text;
    const char* cuts;  // bytes/columns for width 0, 1, ...; "+": a blank stands in
  };
  const Case cases[] = {
      {"a漢b", "0/0 1/1 1/1+ 4/3 5/4 5/4"},
      {"漢", "0/0 0/0+ 3/2 3/2"},
      {"😀x", "0/0 0/0+ 4/2 5/3"},
      {"e\u0301x", "0/0 3/1 4/2"},
      {"\u0301a", "2/0 3/1 3/1"},
      {"\xE3\x81"
       "a",
       "0/0 2/1 3/2"},  // an ill-formed part is one column
      {"\x80\xC3", "0/0 1/1 2/2"},
      {"漢\u3099a", "0/0 0/0+ 6/2 7/3"},
      {"abcdefghij漢", "0/0 1/1 2/2 3/3 4/4 5/5 6/6 7/7 8/8 9/9 10/10 10/10+ 13/12"},
      {"", "0/0 0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    std::string got;
    for (std::size_t w = 0; got.size() < std::string(c.cuts).size(); ++w) {
      if (!got.empty()) got += ' ';
      got += show_cut(utf8_cut_columns(bytes(c.text), c.text.size(), w));
    }
    EXPECT_EQ(got, c.cuts);
  }
}

// Random texts of every kind of unit, run through the fast functions and through plain
// walks from the start.
TEST(Utf8, CutsAndWalksAgreeWithPlainWalksFromTheStart) {
  const char* pieces[] = {"a",
                          " ",
                          "\t",
                          "é",
                          "\u0301",
                          "漢",
                          "😀",
                          "\xE3\x81",
                          "\x80",
                          "\xC0",
                          "\xED\xA0\x80",
                          "\xF4\x90",
                          "\xEF\xBB\xBF",
                          "\u200B",
                          "\u1161",
                          "abcdefghijk",
                          "\xF0\x9F\x98"};
  std::mt19937 rng(20240517);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(show_bytes(text));
    const unsigned char* s = bytes(text);
    const std::size_t len = text.size();
    const std::vector<std::size_t> starts = unit_starts(text);
    const std::vector<std::size_t> clusters = cluster_starts(text);

    for (std::size_t i = 1; i < starts.size(); ++i) {
      ASSERT_EQ(utf8_unit_start(s, 0, starts[i]), starts[i - 1]);
      ASSERT_EQ(utf8_unit_start(s, starts[i - 1], starts[i]), starts[i - 1]);
    }
    for (std::size_t i = 1; i < clusters.size(); ++i) {
      ASSERT_EQ(utf8_cluster_start(s, 0, clusters[i]), clusters[i - 1]);
      ASSERT_EQ(utf8_cluster_start(s, clusters[i - 1], clusters[i]), clusters[i - 1]);
      ASSERT_EQ(utf8_cluster_end(s, len, clusters[i - 1]), clusters[i]);
    }
    std::size_t columns = 0;
    for (std::size_t p : starts) {
      if (p < len)
        columns += static_cast<std::size_t>(utf8_unit_width(utf8_decode(s + p, s + len)));
    }
    ASSERT_EQ(utf8_columns(s, len), columns);

    for (std::size_t n = 0; n <= len + 1; ++n) {
      std::size_t want = 0;
      for (std::size_t c : clusters) {
        if (c <= n) want = c;
      }
      ASSERT_EQ(utf8_cut(s, len, n), want) << "n " << n;
    }
    for (std::size_t w = 0; w <= columns + 1; ++w) {
      ColumnCut want{0, 0, false};
      for (std::size_t i = 0; i + 1 < clusters.size(); ++i) {
        const std::size_t cw =
            static_cast<std::size_t>(utf8_unit_width(utf8_decode(s + clusters[i], s + len)));
        if (want.columns + cw > w) {
          want.blank = cw == 2 && want.columns < w;
          break;
        }
        want.columns += cw;
        want.bytes = clusters[i + 1];
      }
      ASSERT_EQ(show_cut(utf8_cut_columns(s, len, w)), show_cut(want)) << "width " << w;
    }
  }
}

TEST(Utf8, PlainRunStopsAtWhatNeedsCleaning) {
  struct Case {
    std::string text;
    std::size_t run;
  };
  const Case cases[] = {
      {"abc", 3},
      {"ab\x1B[m", 2},
      {"é漢x\n", 6},
      {"a\u0301b", 4},
      {"\x7F", 0},
      // C1 controls (NEL, the last), then no-break space, the first character after them.
      {"\xC2\x85x", 0},
      {"\xC2\x9F", 0},
      {"\xC2\xA0x", 3},
      // Cut by the end: the next read may finish it.
      {"a\xE3\x81", 1},
      {"a\x80", 1},
      // A byte-order mark inside the text is a character.
      {"\xEF\xBB\xBF"
       "a",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    EXPECT_EQ(utf8_plain_run(bytes(c.text), bytes(c.text) + c.text.size()), c.run);
  }
}

TEST(Utf8, ControlsAndByteOrderMark) {
  for (unsigned cp : {0x00, 0x1F, 0x7F, 0x80, 0x85, 0x9F}) EXPECT_TRUE(utf8_is_control(cp)) << cp;
  for (unsigned cp : {0x20, 0x7E, 0xA0, 0xAD, 0x2028}) EXPECT_FALSE(utf8_is_control(cp)) << cp;
  EXPECT_TRUE(utf8_has_bom(bytes("\xEF\xBB\xBFx"), 4));
  EXPECT_TRUE(utf8_has_bom(bytes("\xEF\xBB\xBF"), 3));
  EXPECT_FALSE(utf8_has_bom(bytes("\xEF\xBB\xBF"), 2));
  EXPECT_FALSE(utf8_has_bom(bytes("x\xEF\xBB\xBF"), 4));
}

// --- keywords ------------------------------------------------------------------------------

TEST(Utf8, NormalizesOneKeyCharacter) {
  struct Case {
    std::string in;
    std::string out;
    int used;
  };
  const Case cases[] = {
      {"a", "A", 1},
      {"Z", "Z", 1},
      {"1", "1", 1},
      {"~", "~", 1},
      {"Ａ", "A", 3},
      {"ａ", "A", 3},
      {"ｚ", "Z", 3},
      {"０", "0", 3},
      {"！", "!", 3},
      {"～", "~", 3},   // U+FF5E, the last full-width form
      {"｟", "｟", 3},  // U+FF5F, past them
      {"　", " ", 3},
      {"ｶ", "カ", 3},
      {"ｶﾞ", "ガ", 6},
      {"ｿﾞ", "ゾ", 6},
      {"ﾁﾞ", "ヂ", 6},
      {"ﾂﾞ", "ヅ", 6},
      {"ﾄﾞ", "ド", 6},
      {"ﾊﾞ", "バ", 6},
      {"ﾊﾟ", "パ", 6},
      {"ﾎﾟ", "ポ", 6},
      {"ｳﾞ", "ヴ", 6},
      {"ﾜﾞ", "ヷ", 6},  // composed characters that Shift-JIS has not
      {"ｦﾞ", "ヺ", 6},
      {"ｱﾞ", "ア", 3},  // no voiced form: the mark stays for the next character
      {"ｶﾟ", "カ", 3},
      {"ﾞ", "゛", 3},
      {"ﾟ", "゜", 3},
      {"ｦ", "ヲ", 3},
      {"ｧ", "ァ", 3},
      {"ｫ", "ォ", 3},
      {"ｬ", "ャ", 3},
      {"ｮ", "ョ", 3},
      {"ｯ", "ッ", 3},
      {"ｰ", "ー", 3},
      {"ｱ", "ア", 3},
      {"ｵ", "オ", 3},
      {"ﾅ", "ナ", 3},
      {"ﾉ", "ノ", 3},
      {"ﾏ", "マ", 3},
      {"ﾓ", "モ", 3},
      {"ﾔ", "ヤ", 3},
      {"ﾖ", "ヨ", 3},
      {"ﾗ", "ラ", 3},
      {"ﾛ", "ロ", 3},
      {"ﾜ", "ワ", 3},
      {"ﾝ", "ン", 3},
      {"｡", "｡", 3},  // half-width punctuation stays
      {"ｶ\xEF\xBE", "カ", 3},
      {"あ", "あ", 3},
      {"é", "é", 2},  // only ASCII letters change case
      {"😀", "😀", 4},
      {"\xE3\x81", "\xE3\x81", 2},  // an ill-formed part is copied as one piece
      {"\x80", "\x80", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.in));
    unsigned char out[kKeyCharOut];
    int used = 0;
    const int n = utf8_normalize_key_char(bytes(c.in), out, &used);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)), c.out);
    EXPECT_EQ(used, c.used);
  }
}

TEST(Utf8, NormalizesWholeKeys) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ｶﾞｲﾄﾞﾌﾞｯｸ", "ガイドブック"}, {"ﾊﾟｿｺﾝ", "パソコン"}, {"Ｑｏｒ　ｆｉｌｅ", "QOR FILE"},
      {"ﾃﾞｰﾀﾍﾞｰｽ", "データベース"},  {"ｱﾞﾞ", "ア゛゛"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string key;
    const auto* s = reinterpret_cast<const unsigned char*>(c.in);
    while (*s != '\0') {
      unsigned char out[kKeyCharOut];
      int used;
      const int n = utf8_normalize_key_char(s, out, &used);
      key.append(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
      s += used;
    }
    EXPECT_EQ(key, c.out);
  }
}

// The normalization of a window's text steps over what cannot change without the look-ups:
// it must give what utf8_normalize_key_char gives character by character, for texts made of
// the pieces that change, the ones that do not and ill-formed parts, in any order.
TEST(Utf8, NormalizingATextMatchesNormalizingItsCharacters) {
  auto reference = [](const std::string& in) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(in.c_str());
    while (*s != '\0') {
      unsigned char o[kKeyCharOut];
      int used;
      const int n = utf8_normalize_key_char(s, o, &used);
      out.append(reinterpret_cast<char*>(o), static_cast<std::size_t>(n));
      s += used;
    }
    return out;
  };
  const char* pieces[] = {
      "a",   "Z", "7",    " ",        "Ｑ",       "ｑ",   "１",   "～",   "｟",      "　",     "ｶ",
      "ﾊ",   "ﾞ", "ﾟ",    "ｳ",        "ｱ",        "ﾝ",    "東",   "あ",   "\uFF00",  "\uFFFD", "é",
      "мир", "😀", "\xEF", "\xEF\xBD", "\xE3\x80", "\xE3", "\x80", "\xC3", "\xF0\x9F"};
  std::mt19937 rng(23);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) in += pieces[rng() % std::size(pieces)];
    std::vector<unsigned char> out(in.size() + 1);
    const std::size_t len =
        utf8_normalize_key_text(reinterpret_cast<const unsigned char*>(in.c_str()), out.data());
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), len), reference(in))
        << show_bytes(in);
  }
}

TEST(Utf8, WordClassesOfCharacters) {
  struct Case {
    char32_t cp;
    int word_class;
  };
  const Case cases[] = {
      {'a', 1},
      {'Z', 1},
      {'5', 2},
      {'_', 0},
      {' ', 0},
      {0xE9, 1},
      {0xD7, 0},  // é, and the multiplication sign
      {0x3B1, 1},
      {0x416, 1},
      {0x531, 1},
      {0x10D0, 1},
      {0x5D0, 1},
      {0x627, 1},
      {0x660, 2},
      {0x915, 1},
      {0x966, 2},
      {0x1E900, 1},
      {0x301, kClassMark},
      {0x93F, kClassMark},  // Mn and Mc
      {0xE01, 0},
      {0xE50, 0},  // Thai: written without blanks
      {0x4E00, 0},
      {0x3042, 0},
      {0xAC00, 0},
      {0x1D400, 0},
      {0x30A1, 6},
      {0x30FA, 6},
      {0x30FB, 0},
      {0x30FC, 6},
      {0x30FD, 0},
      {0xFF10, 5},
      {0xFF19, 5},
      {0xFF1A, 0},
      {0xFF21, 4},
      {0xFF3A, 4},
      {0xFF3B, 0},
      {0xFF41, 4},
      {0xFF5A, 4},
      {0xFF61, 0},
      {0xFF65, 0},
      {0xFF66, 3},
      {0xFF9F, 3},
      {0xFFA0, 0},
      {0x110000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<unsigned>(c.cp));
    EXPECT_EQ(utf8_char_class(c.cp), c.word_class);
  }
}

TEST(Utf8, WordClassesAtPositions) {
  struct Case {
    std::string text;
    int i;
    int at, before;
  };
  const Case cases[] = {
      {"café", 3, 1, 1},
      {"cafe\u0301s", 6, 1, 1},  // past the mark to its base
      {"cafe\u0301s", 4, 1, 1},  // a mark is in the word of its base
      {"東京都", 6, 0, 0},
      {"ｶﾀｶﾅ!", 6, 3, 3},
      {"ｶﾀｶﾅ!", 12, 0, 3},
      {"\u0301x", 2, 1, 0},
      {"\u0301x", 0, 0, 0},
      {"a\x80"
       "b",
       2, 1, 0},
      {"a\x80"
       "b",
       1, 0, 1},
      {"Ｑ１", 3, 5, 4},
      {"x\xE3\x81", 3, 0, 0},
      {"ab", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text) + " at " + std::to_string(c.i));
    EXPECT_EQ(utf8_class_at(bytes(c.text), c.i), c.at);
    if (c.i > 0) {
      EXPECT_EQ(utf8_class_before(bytes(c.text), c.i), c.before);
    }
  }
}

// --- telling the encodings apart -------------------------------------------------------------

TEST(Utf8, TellsUtf8FromShiftJis) {
  auto times = [](const std::string& s, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += s;
    return t;
  };
  struct Case {
    std::string text;
    bool utf8, sjis;
  };
  const Case cases[] = {
      {"plain ASCII text\r\n", false, false},
      {times("é", 8), true, false},  // also well-formed Shift-JIS: two katakana each
      {times("é", 7), false, false},
      {"日本語のテキストです\n", true, false},
      {times("漢", 7) + "\xE6\xBC", true, false},  // the sample's end cuts the eighth
      {times("漢", 8) + "\x80", false, false},
      {times("\xB1", 8), false, true},  // half-width katakana
      {times("\xB1", 7), false, false},
      {times("\x83\x41", 8), false, true},         // ア: a trail byte below 0x80
      {times("\xB1", 8) + "\x93", false, true},    // a lead byte cut by the sample's end
      {times("\xB1", 8) + "\x81 ", false, false},  // a lead byte with no trail byte
      {times("\xB1", 8) + "\x80", false, false},
      {times("\xB1", 8) + "\xA0", false, false},
      {times("\xB1", 8) + "\xFD", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.text));
    EXPECT_EQ(looks_like_utf8(bytes(c.text), c.text.size()), c.utf8);
    EXPECT_EQ(looks_like_shift_jis(bytes(c.text), c.text.size()), c.sjis);
  }
}

}  // namespace
}  // namespace qor
