#include "support/line_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qor {
namespace {

// The number shown: the digits above five, then the header's five.
std::string shown(std::uint32_t line) {
  char high[5];
  const int n = digits_above_five(line, high);
  char low[6];
  for (int i = 4; i >= 0; --i, line /= 10) low[i] = static_cast<char>('0' + line % 10);
  low[5] = '\0';
  return std::string(high, static_cast<std::size_t>(n)) + low;
}

TEST(LineNumbers, AreShownWithAtLeastFiveDigitsAndNoneCut) {
  struct Case {
    std::uint32_t line;
    const char* want;
  } cases[] = {
      {0, "00000"},
      {1, "00001"},
      {99999, "99999"},
      {100000, "100000"},
      {100001, "100001"},
      {1234567, "1234567"},
      {4294967295u, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shown(c.line), c.want);
  }
}

// The whole number is found from the header's digits and a number before it: the same
// number, one more, the digits wrapped to 00000, and a distance of up to 99999 lines.
TEST(LineNumbers, WholeNumbersComeBackFromTheHeaderDigits) {
  struct Case {
    std::uint32_t from;
    const char* digits;
    std::uint32_t want;
  } cases[] = {
      {0, "00001", 1},           {7, "00007", 7},
      {7, "00008", 8},           {99999, "00000", 100000},
      {99999, "99999", 99999},   {100000, "00001", 100001},
      {123456, "23457", 123457}, {123456, "23455", 223455},
      {5, "00004", 100004},      {4294900000u, "67295", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.digits);
    EXPECT_EQ(whole_line_number(c.from, c.digits), c.want);
  }
}

}  // namespace
}  // namespace qor
