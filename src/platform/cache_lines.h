// Giving cache lines back: for memory that one thread fills and another then reads (a
// buffer written out by a second thread), so that the filling thread's next stores do not
// wait for each line to be taken back from the reading thread's caches.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor::host {

inline constexpr std::uintptr_t kCacheLine = 64;

// Writes the lines holding any of the n bytes at p back to memory and drops them from every
// cache. Nothing where the processor has no such instruction.
inline void flush_cache_lines(const void* p, std::size_t n) {
#if defined(__SSE2__)
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + n;
  for (std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) & ~(kCacheLine - 1); a < end;
       a += kCacheLine) {
    _mm_clflush(reinterpret_cast<const void*>(a));
  }
#else
  static_cast<void>(p);
  static_cast<void>(n);
#endif
}

}  // namespace qor::host
