// Shift-JIS byte classes. Every routine that cuts, searches or normalises log or script text
// asks these, never <cctype>: log bytes are not in the C locale's character set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

constexpr bool is_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool is_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}
constexpr bool is_kana(unsigned char c) {
  return c >= 0xA1 && c <= 0xDF;
}
constexpr bool is_printable(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}
constexpr bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_alpha(unsigned char c) {
  return is_upper(c) || is_lower(c);
}
constexpr unsigned char to_upper(unsigned char c) {
  return is_lower(c) ? c - 'a' + 'A' : c;
}
constexpr unsigned char to_lower(unsigned char c) {
  return is_upper(c) ? c - 'A' + 'a' : c;
}

// True when the byte at index i of s[0..] is the second byte of a double-byte character,
// judged by scanning from the start.
inline bool is_second_byte_at(const unsigned char* s, std::size_t i) {
  // Only a trail byte after a lead byte can be one; which pairs form is told by the scan.
  if (i == 0 || !is_trail(s[i]) || !is_lead(s[i - 1])) return false;
  std::size_t k = 0;
  while (k < i) {
    if (is_lead(s[k]) && is_trail(s[k + 1])) {
      if (k + 1 == i) return true;
      k += 2;
    } else {
      ++k;
    }
  }
  return false;
}

}  // namespace qor
