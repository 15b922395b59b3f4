// Numbers for distinct strings, in the order they were first seen: 0, 1, 2, ... The strings
// sit one after another in one pool and an open-addressing table holds their numbers, so that
// a run that meets many thousands of names keeps little more than their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class StringIndex {
 public:
  // The number of the key, which gets the next number when it is new (`added` tells).
  std::size_t insert(std::string_view key, bool& added);
  // The number of the key, or -1.
  long find(std::string_view key) const;
  std::size_t size() const { return starts_.size(); }
  std::string_view key(std::size_t i) const;

 private:
  long slot_of(std::string_view key, std::size_t hash) const;
  void grow();

  std::string pool_;                   // every key, one after another
  std::vector<std::uint32_t> starts_;  // where each key begins in the pool
  std::vector<std::uint32_t> slots_;   // a key's number plus one; 0 for a free slot
};

}  // namespace qor
