// The three line buffers. Each is one contiguous, cleared block of (capacity + 1) record
// places in the arena, reached through an array of their addresses: slot i is the record at
// position i, and slot 0 holds the record removed last. A removal shifts the held records
// one position down by moving the view of the addresses one on (moving neither the records'
// bytes nor, but once per capacity + 1 removals, their addresses), and the freed place
// becomes a free slot. The removed record thus stays readable, unchanged, at position 0
// until the next removal. The arena keeps its array of the addresses, which the memory
// reports count, though the view lives in the buffer's own window. A growing arena (the
// modern profile) holds the records alone, of any size the options ask for.
#include "engine/line_buffers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/arena.h"

namespace qor {

namespace {

LineBuffer* buffer(LineBuffers& lines, int n) {
  if (n < 0 || n > 2) return nullptr;
  LineBuffer* b = &lines.buf[n];
  return b->slots != nullptr ? b : nullptr;
}

}  // namespace

int linebuf_init(Arena& mem, LineBuffers& lines, int n, unsigned header_length,
                 unsigned text_length, unsigned capacity, unsigned spare) {
  if (n < 0 || n > 2) return 0;
  std::size_t record_size = std::size_t{header_length} + text_length + 2;
  std::size_t places = std::size_t{capacity} + 1;
  LineBuffer& b = lines.buf[n];
  if (arena_grows(mem)) {
    // A growing arena has no fixed size that memory reports measure: the records take their
    // spare room in it and nothing else. Their block comes cleared.
    record_size += spare;
    if (record_size > UINT32_MAX) return 0;
    auto* block = static_cast<char*>(arena_calloc(mem, places, record_size));
    if (block == nullptr) return 0;
    b.window.assign(2 * places, nullptr);
    b.spare_records = {};
    for (std::size_t i = 0; i < places; ++i) b.window[i] = block + i * record_size;
  } else {
    // The record block is limited to one 64 KB segment's worth, like every arena record.
    if (record_size > 65535 || places > 65535 / record_size) return 0;
    Arena& a = mem;
    if (a.next == nullptr) return 0;
    std::uintptr_t p = reinterpret_cast<std::uintptr_t>(a.next);
    std::size_t pad = (alignof(char*) - p % alignof(char*)) % alignof(char*);
    std::size_t slots_bytes = places * sizeof(char*);
    if (pad + slots_bytes + places * record_size > a.left) return 0;
    arena_alloc(a, pad);
    auto** slots = static_cast<char**>(arena_alloc(a, slots_bytes));
    auto* block = static_cast<char*>(arena_calloc(a, places, record_size));
    if (slots == nullptr || block == nullptr) return 0;
    for (std::size_t i = 0; i < places; ++i) slots[i] = block + i * record_size;

    b.window.assign(2 * places, nullptr);
    b.spare_records.clear();
    if (spare != 0) {
      // The records with the room, cleared like the arena's; its block stays unused.
      record_size += spare;
      b.spare_records.assign(places * record_size, '\0');
      for (std::size_t i = 0; i < places; ++i)
        b.window[i] = b.spare_records.data() + i * record_size;
    } else {
      std::copy(slots, slots + places, b.window.begin());
    }
  }
  char** slots = b.window.data();
  b.header_length = header_length;
  b.text_length = text_length;
  b.capacity = capacity;
  b.record_size = static_cast<unsigned>(record_size);
  b.text_at = header_length + 1 + spare;
  b.places_layout = (std::uint64_t{b.record_size} << 32) | b.text_at;
  b.slots = slots;
  b.wrap = slots + places;
  b.count = 0;
  return 1;
}

int linebuf_push(LineBuffers& lines, int n, const char* header, const char* text) {
  LineBuffer* b = buffer(lines, n);
  return b != nullptr ? linebuf_push(*b, header, text) : -1;
}

char* linebuf_pop(LineBuffers& lines, int n) {
  LineBuffer* b = buffer(lines, n);
  return b != nullptr ? linebuf_pop(*b) : nullptr;
}

char* linebuf_at(LineBuffers& lines, int n, int pos) {
  LineBuffer* b = buffer(lines, n);
  if (b == nullptr || pos < 0 || pos > b->count) return nullptr;
  return b->slots[pos];
}

int linebuf_set(LineBuffers& lines, int n, int pos, int column, char c) {
  LineBuffer* b = buffer(lines, n);
  if (b == nullptr || pos < 0 || pos > b->count || column < 0 ||
      column >= static_cast<int>(b->header_length)) {
    return -1;
  }
  b->slots[pos][column] = c;
  return 0;
}

void linebuf_clear(LineBuffers& lines, int n) {
  if (n >= 0 && n <= 2) lines.buf[n].count = 0;
}

}  // namespace qor
