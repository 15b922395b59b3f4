// Line numbers past the five digits of a record's header. The header holds a line's number
// modulo 100000 ("%05u"); in the modern profile the number is shown whole: the digits in
// front of those five, then the five as they are.
#pragma once

#include <cstdint>

namespace qor {

inline constexpr std::uint32_t kHeaderNumbers = 100000;  // what five digits hold

// The number of the five digits a record's header begins with.
inline std::uint32_t header_line_number(const char* digits) {
  std::uint32_t low = 0;
  for (int i = 0; i < 5; ++i) low = low * 10 + static_cast<std::uint32_t>(digits[i] - '0');
  return low;
}

// The whole number of a record whose header begins with the five digits `digits`: the first
// number at or after `from` that ends in them. `from` is the whole number of a record at
// most 99999 lines before it (the numbers of consecutive records go up by one at most).
inline std::uint32_t whole_line_number(std::uint32_t from, const char* digits) {
  const std::uint32_t low = header_line_number(digits);
  return from + (low + kHeaderNumbers - from % kHeaderNumbers) % kHeaderNumbers;
}

// The digits of `line` in front of its last five, written to `out` (room for 5 bytes, no
// terminating zero): none below 100000. Their count.
inline int digits_above_five(std::uint32_t line, char* out) {
  if (line < kHeaderNumbers) return 0;  // the classic profile's, and the first lines
  std::uint32_t high = line / kHeaderNumbers;
  char reversed[5];
  int n = 0;
  for (; high != 0; high /= 10) reversed[n++] = static_cast<char>('0' + high % 10);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace qor
