// A set of directory entry names looked up without regard to ASCII letter case, compact
// enough to hold the listing of a directory of many thousands of output files: the names
// sit one after another in one pool, and an open-addressing table holds their offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::host {

class NameTable {
 public:
  // Adds the name unless one equal to it but for letter case is there already (that one
  // stays, as the first of two such entries of a directory is the one found).
  void add(std::string_view name);
  // Removes the entry only when it is this very name, letter case included.
  void remove(std::string_view name);
  // The entry equal to the name but for ASCII letter case; empty when there is none.
  std::string_view find(std::string_view name) const;
  std::size_t size() const { return live_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr std::uint32_t kGone = 0xFFFFFFFE;

  std::string_view at(std::uint32_t offset) const;
  // The slot holding the name's entry, or -1; with `free_slot`, the first slot a new entry
  // of this name may take.
  long slot_of(std::string_view name, std::size_t hash, long* free_slot) const;
  void rebuild(std::size_t slots, bool pack);

  std::string pool_;                  // every name followed by a NUL
  std::vector<std::uint32_t> slots_;  // offsets in the pool, kEmpty or kGone
  std::size_t live_ = 0;
  std::size_t gone_ = 0;        // slots marked kGone
  std::size_t dead_bytes_ = 0;  // pool bytes of removed names
};

}  // namespace qor::host
