// The read-ahead's copies of line areas: into a slot past the caches, and out of a slot into
// the caller's line area. Each does the work of a memcpy, its reference in the tests.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor {

// memcpy(buf, line, n), sixteen bytes at a time with SSE2, the last sixteen overlapping what
// went before. Inline: the log-file loop copies every line with it.
inline void copy_line_area(char* buf, const unsigned char* line, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + n - 16)));
    return;
  }
#endif
  std::memcpy(buf, line, n);
}

// memcpy(to, from, n) for n a multiple of 16, to and from on 16 bytes, with streaming
// stores with SSE2. A slot's cache lines were last read by the caller's core: written
// through the cache, each would first be fetched back from there, and the thread would wait
// for every one. Streaming stores pass the cache; the caller's reads then find them in
// memory. Other threads see them in order only after stream_fence.
inline void stream_out(unsigned char* to, const unsigned char* from, std::size_t n) {
#if defined(__SSE2__)
  auto* d = reinterpret_cast<__m128i*>(to);
  const auto* s = reinterpret_cast<const __m128i*>(from);
  for (std::size_t i = 0; i < n / 16; ++i) _mm_stream_si128(d + i, _mm_load_si128(s + i));
#else
  std::memcpy(to, from, n);
#endif
}

// The streaming stores made before it land before any store after it, such as the one that
// hands a slot over.
inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace qor
