// Bump allocation in the memory arena.
#include "support/arena.h"

#include <cstdio>
#include <cstring>


namespace qor {

unsigned arena_init(Arena& a, unsigned reserve, unsigned block_size) {
  a = Arena{};
  if (reserve >= block_size) return 0;
  a.size = block_size - reserve;
  a.block = std::make_unique<unsigned char[]>(a.size);
  a.next = a.block.get();
  a.left = a.size;
  return a.size;
}

void* arena_alloc(Arena& a, std::size_t n) {
  if (a.next == nullptr || n > a.left) return nullptr;
  void* p = a.next;
  a.next += n;
  a.left -= static_cast<unsigned>(n);
  return p;
}

void* arena_calloc(Arena& a, std::size_t count, std::size_t size) {
  if (size != 0 && count > 65535 / size) return nullptr;
  std::size_t n = count * size;
  void* p = arena_alloc(a, n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

char* arena_strndup(Arena& a, const char* s, std::size_t n) {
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
