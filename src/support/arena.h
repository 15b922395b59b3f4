// The memory arena: one block carved at start-up that holds everything compiled from the
// script, the line buffers and the folding buffer. Allocation only moves a pointer forward;
// nothing is given back. The remainder is what the memory reports call "bytes free".
//
// An arena that grows (the modern profile) is not bound to its first block: a request that
// does not fit what is left takes further blocks of the heap, so that it is full only when
// the machine's memory is; its memory reports tell what is left in the block in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qor {

struct Arena {
  std::unique_ptr<unsigned char[]> block;
  unsigned size = 0;
  unsigned char* next = nullptr;  // first free byte; null before the arena is carved
  unsigned left = 0;              // free bytes
  bool grows = false;
  struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
  };
  // The blocks a growing arena took after the first, each cleared when taken.
  std::vector<std::unique_ptr<void, FreeBlock>> more;
};

// Carves the arena: `block_size` bytes (65280 on this platform) less `reserve`. Returns the
// arena size, 0 when reserve is not below the block size (the arena then stays empty).
unsigned arena_init(Arena& a, unsigned reserve, unsigned block_size = 65280);
// Lets a carved arena grow past its first block, or binds it to the blocks it has.
void arena_set_growth(Arena& a, bool grows);
inline bool arena_grows(const Arena& a) {
  return a.grows && a.next != nullptr;
}
inline unsigned arena_left(const Arena& a) {
  return a.left;
}
// n bytes, not cleared; null when n exceeds what is left (and the arena cannot grow by it).
// A request for 0 bytes succeeds.
void* arena_alloc(Arena& a, std::size_t n);
// count * size bytes, cleared; null when the product exceeds 65535 (in an arena that does
// not grow) or what is left.
void* arena_calloc(Arena& a, std::size_t count, std::size_t size);
// A copy of s with its terminator, or null (the arena is then unchanged).
char* arena_strdup(Arena& a, const char* s);
// A copy of n bytes of s followed by a terminator, or null.
char* arena_strndup(Arena& a, const char* s, std::size_t n);
// For a growing arena, n bytes that do not fit what is left, from a new block (aligned
// for any type); null when the heap has none, or the arena does not grow.
void* arena_grow(Arena& a, std::size_t n);
// Room for one cleared T, aligned for T; the alignment padding is charged to the arena
// too, so `next - start + left` stays the arena size. Null when it does not fit.
template <class T>
T* arena_new(Arena& a) {
  static_assert(std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(a.next);
  std::size_t pad = (alignof(T) - p % alignof(T)) % alignof(T);
  if (a.next == nullptr) return nullptr;
  if (pad + sizeof(T) > a.left) {
    void* fresh = arena_grow(a, sizeof(T));
    return fresh != nullptr ? new (fresh) T{} : nullptr;
  }
  a.next += pad;
  a.left -= static_cast<unsigned>(pad);
  void* mem = arena_alloc(a, sizeof(T));
  return new (mem) T{};
}

}  // namespace qor
