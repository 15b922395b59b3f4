#include "steps/dispatch.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qor {
namespace {

// The sets read sixteen columns at once agree with a byte-by-byte look, for every count of
// columns, for the last record and another, and for column bytes of every kind: "-", the
// statuses, zero bytes, bytes with the high bit set and "-" or "b" with it set, with other
// bytes after the counted columns.
TEST(ColumnSets, AgreeWithByteByByte) {
  const char kinds[] = {'-', '-', '-', 'b', 'b', '+', '\0', '\x80', '\xad', '\xe2', '\xff', ','};
  std::mt19937 rng(3);
  for (int count = 1; count <= 16; ++count) {
    for (int round = 0; round < 200; ++round) {
      // Exactly the bytes read: a read past them shows under the sanitizers.
      const bool wide = round % 2 == 0;
      const std::size_t size = wide ? 16 : static_cast<std::size_t>(count);
      std::vector<char> cols(size), next(size);
      for (char& c : cols) c = kinds[rng() % sizeof kinds];
      for (char& c : next) c = kinds[rng() % sizeof kinds];
      const bool last = round % 5 == 0;
      ColumnSets got = column_sets(cols.data(), last ? nullptr : next.data(), count, wide);
      ColumnSets want;
      for (int j = 0; j < count; ++j) {
        unsigned bit = 1u << j;
        if (cols[j] != '-') want.open |= bit;
        if (cols[j] == 'b') want.begins |= bit;
        if (last || next[j] == '-' || next[j] == 'b') want.ends |= bit;
      }
      ASSERT_EQ(got.open, want.open) << count << " " << wide;
      ASSERT_EQ(got.begins, want.begins) << count << " " << wide;
      ASSERT_EQ(got.ends, want.ends) << count << " " << wide;
    }
  }
}

}  // namespace
}  // namespace qor
