// The Shift-JIS cuts in the shapes of the UTF-8 ones.
#include "support/charset.h"

namespace qor {

std::size_t sjis_cut(const unsigned char* s, std::size_t len, std::size_t n) {
  if (n >= len) return len;
  std::size_t i = 0;
  while (i < n) {
    if (is_lead(s[i]) && i + 1 < len && is_trail(s[i + 1])) {
      if (i + 2 > n) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

ColumnCut sjis_cut_columns(const unsigned char* s, std::size_t len, std::size_t width) {
  // A byte is a column: the cut by columns is the cut by bytes, and it falls short of the
  // width only where a double-byte character would have crossed it.
  const std::size_t b = sjis_cut(s, len, width);
  return {b, b, b < width && b < len};
}

std::size_t sjis_display_cut(const unsigned char* s, std::size_t width) {
  std::size_t n = width;
  if (n > 0 && is_lead(s[n - 1]) && !is_second_byte_at(s, n - 1)) --n;
  return n;
}

std::size_t sjis_fold_piece(const unsigned char* s, std::size_t width) {
  std::size_t k = 0;
  bool first_byte = false;  // the last byte taken opens a double-byte character
  while (s[k] != '\0' && k < width) {
    first_byte = !first_byte && is_lead(s[k]);
    ++k;
  }
  if (first_byte) {
    if (k > 1) {
      --k;  // it opens the next piece
    } else if (is_trail(s[1])) {
      ++k;  // a width of 1: the piece holds the whole character
    }
  }
  return k;
}

std::size_t sjis_room_cut(const unsigned char* s, std::size_t room, bool* blank) {
  // Whether byte room - 1 opens a pair, scanning from the start.
  *blank = false;
  if (room == 0) return 0;
  const std::size_t i = room - 1;
  std::size_t k = 0;
  while (k < i) k += (is_lead(s[k]) && is_trail(s[k + 1])) ? 2 : 1;
  if (k == i && is_lead(s[i]) && is_trail(s[i + 1])) {
    *blank = true;
    return i;
  }
  return room;
}

std::size_t sjis_start_cut(const unsigned char* s, std::size_t start, bool* blank) {
  std::size_t i = 0;
  while (i < start) i += (is_lead(s[i]) && is_trail(s[i + 1])) ? 2 : 1;
  *blank = i > start;
  return *blank ? start + 1 : start;
}

}  // namespace qor
