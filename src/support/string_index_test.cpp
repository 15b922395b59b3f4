#include "support/string_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace qor {
namespace {

// Thousands of keys, as a run's output file names are, against a map as the reference: each
// gets the next number once, keeps it, and is told apart from keys it begins or ends like.
TEST(StringIndex, NumbersEachKeyOnceInTheOrderSeen) {
  StringIndex index;
  std::unordered_map<std::string, std::size_t> ref;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) {
      const std::string k = (i % 3 == 0 ? "m/" : "s") + std::to_string(i % 7919) + ".txt";
      bool added = false;
      const std::size_t n = index.insert(k, added);
      auto [it, fresh] = ref.try_emplace(k, ref.size());
      ASSERT_EQ(added, fresh) << k;
      ASSERT_EQ(n, it->second) << k;
    }
  }
  EXPECT_EQ(index.size(), ref.size());
  for (const auto& [k, n] : ref) {
    ASSERT_EQ(index.find(k), static_cast<long>(n));
    ASSERT_EQ(index.key(n), k);
  }
  const char* absent[] = {"", "s1.tx", "s1.txt.", "S1.TXT", "m/1.txt"};
  for (const char* k : absent) {
    SCOPED_TRACE(k);
    EXPECT_EQ(index.find(k), ref.count(k) ? static_cast<long>(ref.at(k)) : -1L);
  }
  StringIndex empty;
  EXPECT_EQ(empty.find("x"), -1);
}

}  // namespace
}  // namespace qor
