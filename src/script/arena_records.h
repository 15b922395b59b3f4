// Records and texts of the compiled script, made in the arena. The arena running out while
// the script is compiled ends the run with fatal error 400 ("memory full.").
#pragma once

#include <cstddef>
#include <cstring>

#include "messages/fatal.h"
#include "support/arena.h"

namespace qor {

// A copy of s with its terminator.
inline char* copy_string(Arena& arena, const char* s) {
  char* copy = arena_strdup(arena, s);
  if (copy == nullptr) fatal_error(400);
  return copy;
}

// A copy of n bytes of s followed by a terminator.
inline char* copy_text(Arena& arena, const char* s, std::size_t n) {
  char* copy = arena_strndup(arena, s, n);
  if (copy == nullptr) fatal_error(400);
  return copy;
}

// A copy of n bytes (a compiled pattern, which may hold zero bytes).
inline const unsigned char* copy_bytes(Arena& arena, const unsigned char* bytes, std::size_t n) {
  void* copy = arena_alloc(arena, n);
  if (copy == nullptr) fatal_error(400);
  std::memcpy(copy, bytes, n);
  return static_cast<const unsigned char*>(copy);
}

// One cleared record.
template <class T>
T* new_record(Arena& arena) {
  T* r = arena_new<T>(arena);
  if (r == nullptr) fatal_error(400);
  return r;
}

}  // namespace qor
