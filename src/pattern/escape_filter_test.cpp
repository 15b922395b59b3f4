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

}  // namespace
}  // namespace qor
