// Runs of lines measured by their ends, the offsets just past each line feed of the cleaned
// text that the log reader keeps. The vector loop has beside it the loop it does the work
// of, one line at a time, its reference in the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor {

// From line i on (i >= 1), the first line longer than `longest` bytes, or count: the line i
// runs from ends[i - 1] to ends[i]. One line at a time.
inline std::uint32_t skip_fitting_lines_one_by_one(const std::uint16_t* ends, std::uint32_t i,
                                                   std::uint32_t count, std::size_t longest) {
  while (i < count && static_cast<std::size_t>(ends[i] - ends[i - 1]) <= longest) ++i;
  return i;
}

// skip_fitting_lines_one_by_one, eight lines at a time with SSE2 while all eight fit, the
// rest one at a time. The ends rise, so that a line is at most 0xFFFF bytes.
inline std::uint32_t skip_fitting_lines(const std::uint16_t* ends, std::uint32_t i,
                                        std::uint32_t count, std::size_t longest) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi16(static_cast<short>(std::min<std::size_t>(longest, 0xFFFF)));
  const __m128i zero = _mm_setzero_si128();
  while (i + 8 <= count) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i - 1));
    const __m128i over = _mm_subs_epu16(_mm_sub_epi16(e, before), limit);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) != 0xFFFF) break;
    i += 8;
  }
#endif
  return skip_fitting_lines_one_by_one(ends, i, count, longest);
}

}  // namespace qor
