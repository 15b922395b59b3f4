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

}  // namespace qor
