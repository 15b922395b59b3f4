/*
 * Gives distinct strings stable numbers by linear probing in a power-of-two table. Insertion and
 * lookup share one probe, whose negative result tells insertion where a new key goes. Growth
 * hashes the pooled keys again, as no hashes are stored.
 */
#include "support/string_index.h"

namespace qor {

namespace {

std::size_t hash_of(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

// The view points into the pool, so adding a key can invalidate it.
std::string_view StringIndex::key(std::size_t i) const {
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : pool_.size();
  return std::string_view(pool_).substr(starts_[i], end - starts_[i]);
}

// The slot of the key's number, or the free slot where it would go, as -1 - slot.
long StringIndex::slot_of(std::string_view k, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    // A free slot 0 gives -1, distinct from an occupied slot 0.
    if (s == 0) return -1 - static_cast<long>(i);
    if (key(s - 1) == k) return static_cast<long>(i);
  }
}

void StringIndex::grow() {
  std::vector<std::uint32_t> table(slots_.empty() ? 16 : slots_.size() * 2, 0);
  const std::size_t mask = table.size() - 1;
  for (std::size_t n = 0; n < starts_.size(); ++n) {
    std::size_t i = hash_of(key(n)) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = static_cast<std::uint32_t>(n + 1);
  }
  slots_.swap(table);
}

std::size_t StringIndex::insert(std::string_view k, bool& added) {
  // Kept under seven tenths full.
  if ((starts_.size() + 1) * 10 > slots_.size() * 7) grow();
  // Probed only after growth, which moves slots: with 16 slots, an insert after 11 keys gives 120
  // > 112 and doubles the table first.
  const long at = slot_of(k, hash_of(k));
  added = at < 0;
  if (!added) return slots_[static_cast<std::size_t>(at)] - 1;
  starts_.push_back(static_cast<std::uint32_t>(pool_.size()));
  pool_.append(k);
  slots_[static_cast<std::size_t>(-1 - at)] = static_cast<std::uint32_t>(starts_.size());
  return starts_.size() - 1;
}

long StringIndex::find(std::string_view k) const {
  // Without a table the mask would wrap around and the probe read out of bounds.
  if (slots_.empty()) return -1;
  const long at = slot_of(k, hash_of(k));
  return at < 0 ? -1 : static_cast<long>(slots_[static_cast<std::size_t>(at)] - 1);
}

}  // namespace qor
