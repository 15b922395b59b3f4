#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qor {
namespace {

// The sets read sixteen columns at a time agree with a byte-by-byte look, for every count
// of states around the sixteen-byte steps, for every amount of bytes readable after the
// columns, for the last record and another, and for column bytes of every kind: "-", the
// statuses, zero bytes, bytes with the high bit set and "-" or "b" with it set.
TEST(ColumnSets, AgreeWithByteByByte) {
  const char kinds[] = {'-', '-', '-', 'b', 'b', '+', '\0', '\x80', '\xad', '\xe2', '\xff', ','};
  std::mt19937 rng(3);
  for (int count = 1; count <= 64; ++count) {
    for (int slack : {0, 1, 7, 15, 16, 40}) {
      for (int round = 0; round < 12; ++round) {
        // Only count + slack bytes: a read past them shows under the sanitizers.
        std::vector<char> cols(static_cast<std::size_t>(count + slack));
        std::vector<char> next(cols.size());
        for (char& c : cols) c = kinds[rng() % sizeof kinds];
        for (char& c : next) c = kinds[rng() % sizeof kinds];
        const bool last = round % 4 == 0;
        ColumnSets got = column_sets(cols.data(), last ? nullptr : next.data(), count, slack);
        ColumnSets want;
        for (int j = 0; j < count; ++j) {
          std::uint64_t bit = std::uint64_t{1} << j;
          if (cols[j] != '-') want.open |= bit;
          if (cols[j] == 'b') want.begins |= bit;
          if (last || next[j] == '-' || next[j] == 'b') want.ends |= bit;
        }
        ASSERT_EQ(got.open, want.open) << count << " " << slack;
        ASSERT_EQ(got.begins, want.begins) << count << " " << slack;
        ASSERT_EQ(got.ends, want.ends) << count << " " << slack;
      }
    }
  }
}

}  // namespace
}  // namespace qor
