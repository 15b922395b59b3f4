// Bump allocation in the memory arena.
#include "support/arena.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/limits.h"

namespace qor {

unsigned arena_init(Arena& a, unsigned reserve, unsigned block_size) {
  // Resetting first releases an earlier block and leaves the arena empty when the reserve is too
  // large.
  a = Arena{};
  if (reserve >= block_size) return 0;
  a.size = block_size - reserve;
  a.block = std::make_unique<unsigned char[]>(a.size);
  a.next = a.block.get();
  a.left = a.size;
  return a.size;
}

void arena_set_growth(Arena& a, bool grows) {
  a.grows = grows;
}

void* arena_grow(Arena& a, std::size_t n) {
  if (!arena_grows(a)) return nullptr;
  a.more.reserve(a.more.size() + 1);
  // A large request takes a block of its own, cleared by the heap page by page as it is
  // first touched; the block in use keeps what it has left for the small ones.
  const bool own = n > kArenaGrowth / 4;
  void* p = std::calloc(own ? n : kArenaGrowth, 1);
  if (p == nullptr) return nullptr;
  a.more.emplace_back(p);
  if (!own) {
    a.next = static_cast<unsigned char*>(p) + n;
    a.left = kArenaGrowth - static_cast<unsigned>(n);
  }
  return p;
}

void* arena_alloc(Arena& a, std::size_t n) {
  if (a.next == nullptr) return nullptr;
  if (n > a.left) return arena_grow(a, n);
  void* p = a.next;
  a.next += n;
  a.left -= static_cast<unsigned>(n);
  return p;
}

void* arena_calloc(Arena& a, std::size_t count, std::size_t size) {
  const std::size_t most = arena_grows(a) ? SIZE_MAX : 65535;
  if (size != 0 && count > most / size) return nullptr;
  std::size_t n = count * size;
  // A new block comes cleared.
  if (n > a.left) return arena_grow(a, n);
  void* p = arena_alloc(a, n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

char* arena_strndup(Arena& a, const char* s, std::size_t n) {
  // Text and terminator are one request, so a failure takes nothing.
  char* p = static_cast<char*>(arena_alloc(a, n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

char* arena_strdup(Arena& a, const char* s) {
  return arena_strndup(a, s, std::strlen(s));
}

}  // namespace qor
