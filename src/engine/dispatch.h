// What happens to a line record leaving the overhead buffer: display, writing to the open
// direct outputs and collections, block starts and ends, and the garbage file.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qor {

struct Qor;

namespace host {
struct File;
}

struct DirectSlot {
  host::File* file = nullptr;
  int state = -1;
};

struct Dispatch {
  DirectSlot direct[5];
  // False only while no direct output slot, and no collection slot, is in use: a line then
  // has nothing to be written to. Set when block_start takes a slot, worked out again when
  // block_end gives slots back.
  bool directs_held = false;
  bool collections_held = false;
};

// Calls f(j) in ascending order for every state j of the states whose column is not "-".
// With `wide`, the columns are read eight at a time: the caller has at least seven bytes
// readable after the last column.
template <class F>
void for_each_open_column(const char* columns, int states, bool wide, F f) {
  if (std::endian::native != std::endian::little || !wide) {
    for (int j = 0; j < states; ++j) {
      if (columns[j] != '-') f(j);
    }
    return;
  }
  constexpr std::uint64_t kDashes = 0x2D2D2D2D2D2D2D2Dull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (int base = 0; base < states; base += 8) {
    std::uint64_t v;
    std::memcpy(&v, columns + base, 8);
    v ^= kDashes;  // a zero byte for each "-"
    // The high bit of every other byte: no carry passes from one byte to the next.
    std::uint64_t open = (((v & kLow7) + kLow7) | v) & kHigh;
    if (states - base < 8) open &= (std::uint64_t{1} << (8 * (states - base))) - 1;
    while (open != 0) {
      f(base + std::countr_zero(open) / 8);
      open &= open - 1;
    }
  }
}

void display_line(Qor& q, char* record);
void write_line(Qor& q, char* record, bool no_out);
void block_start(Qor& q, int state, char* record, bool no_out);
void block_end(Qor& q, int state);
void state_dispatch(Qor& q, char* record, bool no_out);
void garbage_line(Qor& q, char* record);
void legend(Qor& q);

}  // namespace qor
