/*
 * Checks match_escape in both sets, and read_control_sequence on what it accepts, by two methods.
 * Tables of hand-written rows pin the verdict and length of single forms, up to the longest
 * sequence allowed. Exhaustive runs over short strings then check rules that must hold between
 * calls: the classic set agrees with escape_sequence_length, and a settled verdict does not change
 * when the data grows by a byte. Test data is written without its leading escape character, which
 * is put in front just before the call, while expected lengths count it.
 */
#include "pattern/escape_sequences.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pattern/escape_filter.h"
#include "support/test_util.h"

namespace qor {

// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of EscapeMatch
// and outside the unnamed one. A failed comparison then shows a verdict name and a length instead
// of raw bytes.
void PrintTo(const EscapeMatch& m, std::ostream* os) {
  // Indexed by the numeric value of the verdict, so the names must keep the order of the
  // enumerators in EscapeVerdict.
  static const char* const kNames[] = {"Sequence", "NotSequence", "NeedMore"};
  *os << kNames[static_cast<int>(m.verdict)] << " " << m.length;
}

namespace {

using V = EscapeVerdict;

// The data must begin with the escape character. Its size is passed on as the count of available
// bytes, so a zero byte inside the string is judged like the others and does not end it.
EscapeMatch judge(const std::string& data, bool more, EscapeSet set) {
  return match_escape(reinterpret_cast<const unsigned char*>(data.data()), data.size(), more, set);
}

using testing_util::show_bytes;

// One expected judgement. The length counts the escape character that after_esc lacks, so "[m"
// goes with 3, and it is 0 for a verdict other than Sequence.
struct Row {
  std::string after_esc;  // the data after the escape character
  bool more;              // more bytes may follow the data
  V verdict;
  std::uint32_t length;
};

// Compares the whole EscapeMatch, so a nonzero length beside NotSequence or NeedMore fails too.
// The two traces name the group and the bytes of the failing row, and EXPECT_EQ lets the remaining
// rows run.
void run_rows(const char* group, const std::vector<Row>& rows, EscapeSet set) {
  SCOPED_TRACE(group);
  for (const Row& r : rows) {
    SCOPED_TRACE(show_bytes(r.after_esc) + (r.more ? " (more)" : " (end)"));
    EXPECT_EQ(judge("\x1b" + r.after_esc, r.more, set), (EscapeMatch{r.verdict, r.length}));
  }
}

// A NotSequence row with more set to true is the stronger check: the bytes seen must already rule
// a sequence out, without waiting for others. The same cut data appears with both values of more
// where the end of the data alone decides, as "[38;5" does.
TEST(EscapeSequences, Ecma48Forms) {
  const EscapeSet e = EscapeSet::Ecma48;
  run_rows("control sequences",
           {
               {"[?2004h", false, V::Sequence, 8},
               {"[>4;2m", false, V::Sequence, 7},
               {"[38;5;208mtext", false, V::Sequence, 11},
               {"[m", true, V::Sequence, 3},
               {"[1 q", false, V::Sequence, 5},   // an intermediate byte before the final
               {"[1 2m", false, V::Sequence, 6},  // a digit after a blank, as the classic set
               {"[<0;5;7M", false, V::Sequence, 9},
               {"[@", false, V::Sequence, 3},
               {"[~", false, V::Sequence, 3},
               {"[38;5", true, V::NeedMore, 0},
               {"[38;5", false, V::NotSequence, 0},
               {"[", true, V::NeedMore, 0},
               {"[12\nm", true, V::NotSequence, 0},  // cut by a line feed
               {"[1\x80m", true, V::NotSequence, 0},
               {"[1\x7fm", true, V::NotSequence, 0},
               {"[\x1b[m", true, V::NotSequence, 0},
           },
           e);
  // Bytes after the terminator must not be counted: "]0;title\a$ " is 1 + 8 + 1 = 10 long, without
  // the "$ ". One row gives std::string an explicit size of 9 because its body holds a zero byte,
  // and another splits its literal so that the 'b' is not read as part of the hexadecimal escape
  // before it.
  run_rows("control strings",
           {
               {"]0;title\a$ ", false, V::Sequence, 10},
               {"]8;;https://h/x\x1b\\link", false, V::Sequence, 18},
               {"P1$r0m\x1b\\", false, V::Sequence, 9},
               {"Xsos\x1b\\", false, V::Sequence, 7},
               {"^pm\x1b\\", false, V::Sequence, 6},
               {"_apc\x1b\\", false, V::Sequence, 7},
               {"Pa\ab\x1b\\", false, V::Sequence, 7},  // BEL ends only an OSC
               {"]0;a\x1b"
                "b\a",
                false, V::Sequence, 8},  // ESC not before '\' is inside
               {std::string("]0;\x00\x80\r\xff\x1b\\", 9), false, V::Sequence, 10},
               {"]0;ti", true, V::NeedMore, 0},
               {"]0;ti", false, V::NotSequence, 0},
               {"]0;ti\x1b", true, V::NeedMore, 0},  // the ESC may begin ST
               {"]0;ti\x1b", false, V::NotSequence, 0},
               {"]", true, V::NeedMore, 0},
               {"]0;a\nb\a", true, V::NotSequence, 0},
               {"P\n\x1b\\", true, V::NotSequence, 0},
           },
           e);
  // Intermediate bytes may repeat before the final, so "$)B" is one sequence of 4. A backslash
  // directly after the escape character lies in the final range and introduces no string, which
  // makes it a plain escape of 2.
  run_rows("escapes",
           {
               {"(B", false, V::Sequence, 3},       {")0", false, V::Sequence, 3},
               {"7", false, V::Sequence, 2},        {"8", false, V::Sequence, 2},
               {"=", false, V::Sequence, 2},        {">", false, V::Sequence, 2},
               {"M", false, V::Sequence, 2},        {"c", false, V::Sequence, 2},
               {"\\", false, V::Sequence, 2},  // ST alone
               {"#8", false, V::Sequence, 3},       {" F", false, V::Sequence, 3},
               {"$)B", false, V::Sequence, 4},      {"(", true, V::NeedMore, 0},
               {"( ", true, V::NeedMore, 0},        {"(", false, V::NotSequence, 0},
               {"(\nB", true, V::NotSequence, 0},   {"(\x80", true, V::NotSequence, 0},
               {"", true, V::NeedMore, 0},          {"", false, V::NotSequence, 0},
               {"\x7f", true, V::NotSequence, 0},   {"\x90", true, V::NotSequence, 0},
               {"\x1b[m", true, V::NotSequence, 0},  // the second ESC starts its own
               {"\n", true, V::NotSequence, 0},
           },
           e);
  // Where a classic form and one of this set overlap, this set's form holds.
  run_rows("overlaps with the classic set",
           {
               {"=!!", false, V::Sequence, 2},
               {"*F", false, V::Sequence, 3},
               {"*", true, V::NeedMore, 0},
               {"*\n", true, V::NotSequence, 0},
               {")1", false, V::Sequence, 3},
               {"[?25h", false, V::Sequence, 6},
               {"[1x", false, V::Sequence, 4},
           },
           e);
}

// The limit works on both sides. With 4095 bytes held, an open string still has room for one byte,
// a BEL or the backslash of ST, so it waits. With 4096 held nothing more can fit, and it is
// refused although more is true.
TEST(EscapeSequences, Ecma48LongestSequence) {
  const EscapeSet e = EscapeSet::Ecma48;
  const std::size_t max = kMaxEscapeLength;
  // Introducer, body, terminator: exactly the longest, and one byte more.
  const std::string osc_body(max - 3, 'x');
  // One byte shorter than the OSC body, because ST takes two bytes where BEL takes one: 2 + 4092 +
  // 2 = 4096.
  const std::string st_body(max - 4, 'x');
  // The introducer and the final byte leave the same room as in an OSC ended by BEL: 2 + 4093 + 1
  // = 4096.
  const std::string digits(max - 3, '1');
  // The expected lengths are written as 4096 and not as max, so a change of kMaxEscapeLength has
  // to be made in these rows as well.
  run_rows("at the limit",
           {
               {"]" + osc_body + "\a", true, V::Sequence, 4096},
               {"]" + osc_body + "x\a", true, V::NotSequence, 0},
               {"P" + st_body + "\x1b\\", true, V::Sequence, 4096},
               {"P" + st_body + "x\x1b\\", true, V::NotSequence, 0},
               {"[" + digits + "m", true, V::Sequence, 4096},
               {"[" + digits + "1m", true, V::NotSequence, 0},
               {"(" + std::string(max - 3, ' ') + "B", true, V::Sequence, 4096},
               {"(" + std::string(max - 2, ' ') + "B", true, V::NotSequence, 0},
           },
           e);
  // An unterminated string waits while it could still end within the limit, and no longer.
  run_rows("unterminated",
           {
               {"]" + std::string(max - 3, 'x'), true, V::NeedMore, 0},
               {"]" + std::string(max - 2, 'x'), true, V::NotSequence, 0},
               {"]" + std::string(max - 3, 'x') + "\x1b", true, V::NotSequence, 0},
               {"]" + std::string(max - 4, 'x') + "\x1b", true, V::NeedMore, 0},
               {"[" + std::string(max - 2, '1'), true, V::NotSequence, 0},
           },
           e);
}

// "*F" has length 2 here, the F being text after a finished sequence, while the Ecma48 set takes
// it as the final byte. In the cut rows "=!" waits for its second byte, but "=\n" is settled at
// once, since a first byte below 0x20 can't be mended by later ones.
TEST(EscapeSequences, ClassicForms) {
  const EscapeSet c = EscapeSet::Classic;
  run_rows("recognised and rejected",
           {
               {"[m", false, V::Sequence, 3},
               {"[1;32m", false, V::Sequence, 7},
               {"[10;20H", false, V::Sequence, 8},
               {"[1 m", false, V::Sequence, 5},
               {"[>5l", false, V::Sequence, 5},
               {"[?25h", true, V::NotSequence, 0},
               {"[1x", true, V::NotSequence, 0},
               {"=!!", false, V::Sequence, 4},
               {"=!\n", true, V::NotSequence, 0},
               {")0", false, V::Sequence, 3},
               {")3", false, V::Sequence, 3},
               {")1", true, V::NotSequence, 0},
               {"(B", true, V::NotSequence, 0},
               {"M", false, V::Sequence, 2},
               {"*", false, V::Sequence, 2},
               {"*F", false, V::Sequence, 2},
               {"7", true, V::NotSequence, 0},
               {"]0;t\a", true, V::NotSequence, 0},
           },
           c);
  // Waiting: only while more bytes could still complete a classic form.
  run_rows("cut",
           {
               {"", true, V::NeedMore, 0},
               {"", false, V::NotSequence, 0},
               {"[12", true, V::NeedMore, 0},
               {"[12", false, V::NotSequence, 0},
               {"=", true, V::NeedMore, 0},
               {"=!", true, V::NeedMore, 0},
               {"=!", false, V::NotSequence, 0},
               {"=\n", true, V::NotSequence, 0},
               {")", true, V::NeedMore, 0},
               {"[?", true, V::NotSequence, 0},
               {"Z", true, V::NotSequence, 0},
           },
           c);
}

// Every byte string of up to four bytes after the escape character over an alphabet of the
// bytes that decide these forms.
std::vector<std::string> all_strings(std::size_t longest) {
  // 26 bytes, among them 0x1F, just below the lowest byte that ESC = accepts, and 0x7F, just above
  // the highest final byte. The number of strings grows by this factor with each further length:
  // 475255 for a longest of 4.
  const std::string alphabet =
      std::string("[]P=)(*0319;>? mMF\\x") + '\a' + '\n' + '\x1b' + '\x1f' + '\x7f' + '\x80';
  // The list is also the work queue: it starts from the empty string, and each string shorter than
  // the longest adds its extensions at the back, so shorter strings come first.
  std::vector<std::string> out = {""};
  // Goes by index and reads the size afresh each round, because the push_back below grows the
  // vector and may move its elements, which would invalidate an iterator or a reference.
  for (std::size_t from = 0; from < out.size(); ++from) {
    // Strings of full length are kept but not extended, which is what lets the loop catch up with
    // the growing list and end.
    if (out[from].size() == longest) continue;
    for (char c : alphabet) out.push_back(out[from] + c);
  }
  return out;
}

// The classic set gives the very lengths of the matcher's escape filter.
TEST(EscapeSequences, ClassicAgreesWithTheFilter) {
  for (const std::string& s : all_strings(4)) {
    const std::string data = "\x1b" + s;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Position 1 is the byte after the escape character. For the empty string it equals the end,
    // and the filter gives 0.
    const int expected = escape_sequence_length(p, 1, data.size());
    for (bool more : {false, true}) {
      const EscapeMatch m = match_escape(p, data.size(), more, EscapeSet::Classic);
      if (m.verdict == V::Sequence) {
        // ASSERT stops the test at the first mismatch, where EXPECT could report a single mistake
        // for a great many of the strings.
        ASSERT_EQ(static_cast<int>(m.length), expected) << show_bytes(s);
      } else {
        // NeedMore belongs here too: the filter knows only the bytes it is given, so a form that
        // is still open has length 0 for it.
        ASSERT_EQ(expected, 0) << show_bytes(s);
      }
      if (!more) {
        ASSERT_NE(m.verdict, V::NeedMore) << show_bytes(s);
      }
    }
  }
}

// A verdict other than NeedMore stands whatever bytes follow, so the result cannot depend
// on where a read ended; NeedMore is given only while some next byte keeps the bytes a
// possible sequence, and without more bytes it is no sequence.
TEST(EscapeSequences, VerdictsDoNotDependOnWhereTheDataEnds) {
  // Three bytes are enough here, since each settled string is also tried with one byte added,
  // which takes the data to four.
  const std::vector<std::string> strings = all_strings(3);
  const std::string next = std::string("[]P=)(*0319;>? mMF\\x") + '\a' + '\n' + '\x1b';
  for (EscapeSet set : {EscapeSet::Classic, EscapeSet::Ecma48}) {
    SCOPED_TRACE(set == EscapeSet::Classic ? "classic" : "ecma48");
    for (const std::string& s : strings) {
      const EscapeMatch m = judge("\x1b" + s, true, set);
      if (m.verdict == V::NeedMore) {
        ASSERT_EQ(judge("\x1b" + s, false, set).verdict, V::NotSequence) << show_bytes(s);
        // One byte that leads to Sequence or to another NeedMore is enough. The classic "=" passes
        // because "=[" still waits for its last byte.
        bool hope = false;
        for (char c : next)
          hope = hope || judge("\x1b" + s + c, true, set).verdict != V::NotSequence;
        ASSERT_TRUE(hope) << show_bytes(s);
      } else {
        ASSERT_EQ(judge("\x1b" + s, false, set), m) << show_bytes(s);
        // The length must stay the same as well as the verdict: classic "M" is 2 long, and so is
        // "Mx", whose x is left as text.
        for (char c : next) ASSERT_EQ(judge("\x1b" + s + c, true, set), m) << show_bytes(s + c);
      }
    }
  }
}

TEST(EscapeSequences, ControlSequenceParameters) {
  struct Case {
    std::string after_esc;
    unsigned char final;
    bool plain;
    bool has_number;
    unsigned number;
    unsigned count;
  };
  // "[0C" and "[K" both count as 1, but only the first has a written number. In "[?25h" the '?'
  // clears plain without ending the first parameter, so 25 is still read. The long run of nines
  // reaches 65535 at its fifth digit and is held there by each later one, so the value can't
  // overflow.
  const Case cases[] = {
      {"[D", 'D', true, false, 0, 1},
      {"[5D", 'D', true, true, 5, 5},
      {"[0C", 'C', true, true, 0, 1},
      {"[12;3H", 'H', true, true, 12, 12},
      {"[;7H", 'H', true, false, 0, 1},
      {"[2K", 'K', true, true, 2, 2},
      {"[K", 'K', true, false, 0, 1},
      {"[3@", '@', true, true, 3, 3},
      {"[99999999P", 'P', true, true, kMaxParameter, kMaxParameter},
      {"[?25h", 'h', false, true, 25, 25},
      {"[>4;2m", 'm', false, true, 4, 4},
      {"[1 q", 'q', false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_esc);
    const std::string data = "\x1b" + c.after_esc;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Makes sure of what read_control_sequence relies on, that the bytes are one whole sequence.
    // The length must equal the data size, since the last byte is taken as the final. ASSERT
    // leaves the test before the reader gets anything else.
    ASSERT_EQ(match_escape(p, data.size(), false, EscapeSet::Ecma48).length, data.size());
    const ControlSequence cs = read_control_sequence(p, data.size());
    EXPECT_EQ(cs.final, c.final);
    EXPECT_EQ(cs.plain, c.plain);
    EXPECT_EQ(cs.has_number, c.has_number);
    EXPECT_EQ(cs.number, c.number);
    EXPECT_EQ(cs.count(), c.count);
  }
}

}  // namespace
}  // namespace qor
