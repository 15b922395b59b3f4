#include "pattern/escape_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

struct EscCase {
  std::string after_esc;  // the bytes after the escape character, to the end of the data
  int length;
};

TEST(EscapeSequenceLength, RecognisedAndRejectedForms) {
  const EscCase cases[] = {
      {"[m", 3},  {"[1;32m", 7}, {"[2J", 4},  {"[10;20H", 8}, {"[?25h", 0}, {"[1x", 0},
      {"=!!", 4}, {"=!\n", 0},   {"=", 0},    {")0", 3},      {")3", 3},    {")1", 0},
      {"(B", 0},  {"[12", 0},    {"[1 m", 5}, {"M", 2},       {"E", 2},     {"D", 2},
      {"*", 2},   {"Z", 0},      {"", 0},     {"[", 0},       {"[>5l", 5},
  };
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.after_esc);
    std::string data = "\x1b" + c.after_esc;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    EXPECT_EQ(escape_sequence_length(p, 1, data.size()), c.length);
  }
}

TEST(EscapeSequenceLength, NeverLooksPastTheEnd) {
  // "[12" followed by a final byte in memory that lies past the end of the data.
  const unsigned char data[] = {0x1b, '[', '1', '2', 'm'};
  EXPECT_EQ(escape_sequence_length(data, 1, 4), 0);
  EXPECT_EQ(escape_sequence_length(data, 1, 5), 5);
}

// The filter of option em with ee: every sequence of a whole line; one cut by the line's
// end or a line feed is none.
TEST(EscapeSequenceLength, EverySequenceWithEe) {
  const EscCase cases[] = {
      {"[?2004h", 8},
      {"[>4;2m", 7},
      {"]0;title\x07", 10},
      {"]0;title\x1b\\", 11},
      {"]8;;http://x\x1b\\", 15},
      {"(B", 3},
      {"7", 2},
      {"=!!", 2},
      {"*F", 3},
      {"P1\x07\x1b\\", 6},
      {"[12", 0},
      {"]0;ti\ntle\x07", 0},
      {"]0;title", 0},
      {"(", 0},
      {"", 0},
      {"\x01", 0},
  };
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.after_esc);
    std::string data = "\x1b" + c.after_esc;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    EXPECT_EQ(escape_sequence_length(p, 1, data.size(), EscapeSet::Ecma48), c.length);
  }
  // The classic set by the same call.
  const std::string data = "\x1b[?25h";
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_EQ(escape_sequence_length(p, 1, data.size(), EscapeSet::Classic), 0);
  EXPECT_EQ(escape_sequence_length(p, 1, data.size(), escape_set(1)), 6);
}

}  // namespace
}  // namespace qor
