/*
 * Keeps a set of names that are looked up without regard to case but returned in the spelling
 * first added. The spellings lie zero-terminated one after another in a single pool, and an
 * open-addressed table holds their offsets. Adding, removing and finding all go through one linear
 * probe, which relies on at least one slot staying empty. Views handed out point into the pool, so
 * a later add or remove can invalidate them.
 */
#include "platform/name_table.h"

#include <cstring>

#include "support/sjis.h"

namespace qor::host {

namespace {

// FNV-1a over the lowered bytes; it must fold as same_folded does, or equal names would start at
// different slots. The last shift mixes high bits into the low ones that the mask keeps.
std::size_t folded_hash(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= to_lower(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string_view NameTable::at(std::uint32_t offset) const {
  const char* p = pool_.data() + offset;
  return std::string_view(p, std::strlen(p));
}

// A removed slot doesn't end the search, since the name may lie further on; the first one passed
// is offered for reuse.
long NameTable::slot_of(std::string_view name, std::size_t hash, long* free_slot) const {
  if (free_slot != nullptr) *free_slot = -1;
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == kEmpty) {
      if (free_slot != nullptr && *free_slot < 0) *free_slot = static_cast<long>(i);
      return -1;
    }
    if (s == kGone) {
      if (free_slot != nullptr && *free_slot < 0) *free_slot = static_cast<long>(i);
    } else if (same_folded(at(s), name)) {
      return static_cast<long>(i);
    }
  }
}

// The slot count must be a power of two above the number of live names, for the mask and the probe
// to work.
void NameTable::rebuild(std::size_t slots, bool pack) {
  // Packing the pool drops the bytes of removed names; else the names stay where they are.
  std::string pool;
  if (pack) pool.reserve(pool_.size() - dead_bytes_);
  std::vector<std::uint32_t> table(slots, kEmpty);
  const std::size_t mask = slots - 1;
  for (std::uint32_t s : slots_) {
    if (s == kEmpty || s == kGone) continue;
    std::string_view name = at(s);
    std::size_t i = folded_hash(name) & mask;
    while (table[i] != kEmpty) i = (i + 1) & mask;
    if (pack) {
      table[i] = static_cast<std::uint32_t>(pool.size());
      pool.append(name);
      pool.push_back('\0');
    } else {
      table[i] = s;
    }
  }
  if (pack) {
    pool_.swap(pool);
    dead_bytes_ = 0;
  }
  slots_.swap(table);
  gone_ = 0;
}

void NameTable::add(std::string_view name) {
  // Kept under seven tenths full, counting the slots of removed names.
  if ((live_ + gone_ + 1) * 10 > slots_.size() * 7) {
    // With 11 live names in 16 slots, 120 > 112 and the table grows to 32; with 3 live and 8
    // removed it stays at 16 and only sheds the removed marks.
    std::size_t want = 16;
    while ((live_ + 1) * 10 > want * 5) want *= 2;
    rebuild(want, false);
  }
  const std::size_t hash = folded_hash(name);
  long free_slot = -1;
  if (slot_of(name, hash, &free_slot) >= 0) return;
  if (slots_[static_cast<std::size_t>(free_slot)] == kGone) --gone_;
  slots_[static_cast<std::size_t>(free_slot)] = static_cast<std::uint32_t>(pool_.size());
  pool_.append(name);
  pool_.push_back('\0');
  ++live_;
}

void NameTable::remove(std::string_view name) {
  const long i = slot_of(name, folded_hash(name), nullptr);
  if (i < 0) return;
  std::uint32_t& s = slots_[static_cast<std::size_t>(i)];
  // Removal needs the exact spelling, though the probe ignores case.
  if (at(s) != name) return;
  dead_bytes_ += name.size() + 1;
  // Marking the slot empty instead would cut off names that were probed past it.
  s = kGone;
  --live_;
  ++gone_;
  // The pool drops the bytes of removed names once they are most of it.
  if (dead_bytes_ > 4096 && dead_bytes_ * 2 > pool_.size()) rebuild(slots_.size(), true);
}

std::string_view NameTable::find(std::string_view name) const {
  const long i = slot_of(name, folded_hash(name), nullptr);
  return i < 0 ? std::string_view() : at(slots_[static_cast<std::size_t>(i)]);
}

}  // namespace qor::host
