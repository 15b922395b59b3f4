#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qor {
namespace {

// The columns read eight at a time name the states that a byte-by-byte look names, for
// every count of states around the eight-byte steps and for column bytes of every kind:
// "-", the statuses, zero bytes, bytes with the high bit set and "-" with it set.
TEST(OpenColumns, WideReadsAgreeWithByteByByte) {
  const char kinds[] = {'-', '-', '-', 'b', '+', '\0', '\x80', '\xad', '\xff', ','};
  std::mt19937 rng(3);
  for (int states = 1; states <= 80; ++states) {
    for (int round = 0; round < 20; ++round) {
      std::vector<char> columns(static_cast<std::size_t>(states) + 7, 'x');
      for (int j = 0; j < states; ++j) columns[j] = kinds[rng() % sizeof kinds];
      std::vector<int> wide, narrow;
      for_each_open_column(columns.data(), states, true, [&](int j) { wide.push_back(j); });
      for_each_open_column(columns.data(), states, false, [&](int j) { narrow.push_back(j); });
      std::vector<int> want;
      for (int j = 0; j < states; ++j) {
        if (columns[j] != '-') want.push_back(j);
      }
      ASSERT_EQ(narrow, want) << states;
      ASSERT_EQ(wide, want) << states;
    }
  }
}

}  // namespace
}  // namespace qor
