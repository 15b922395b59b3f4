// A set of state numbers, a bit per state: the engine's sets of statuses and of the states
// a step may pass over are kept in these.
#pragma once

#include <bit>
#include <cstdint>

#include "support/limits.h"

namespace qor {

struct StateSet {
  static constexpr int kWords = (kMaxStates + 63) / 64;
  std::uint64_t w[kWords] = {};

  bool empty() const {
    std::uint64_t any = 0;
    for (std::uint64_t x : w) any |= x;
    return any == 0;
  }
  bool has(int c) const { return ((w[c >> 6] >> (c & 63)) & 1) != 0; }
  void add(int c) { w[c >> 6] |= std::uint64_t{1} << (c & 63); }
  void put(int c, bool on) {
    const std::uint64_t b = std::uint64_t{1} << (c & 63);
    w[c >> 6] = on ? (w[c >> 6] | b) : (w[c >> 6] & ~b);
  }
  // Calls f(c) for every member c in ascending order; the set is read as it was before.
  template <class F>
  void each(F f) const {
    for (int i = 0; i < kWords; ++i) {
      for (std::uint64_t x = w[i]; x != 0; x &= x - 1) f(i * 64 + std::countr_zero(x));
    }
  }
  StateSet& operator|=(const StateSet& o) {
    for (int i = 0; i < kWords; ++i) w[i] |= o.w[i];
    return *this;
  }
  friend bool operator==(const StateSet& a, const StateSet& b) {
    std::uint64_t diff = 0;
    for (int i = 0; i < kWords; ++i) diff |= a.w[i] ^ b.w[i];
    return diff == 0;
  }
  friend StateSet operator&(StateSet a, const StateSet& b) {
    for (int i = 0; i < kWords; ++i) a.w[i] &= b.w[i];
    return a;
  }
  friend StateSet operator|(StateSet a, const StateSet& b) { return a |= b; }
  friend StateSet operator~(StateSet a) {
    for (std::uint64_t& x : a.w) x = ~x;
    return a;
  }
};

}  // namespace qor
