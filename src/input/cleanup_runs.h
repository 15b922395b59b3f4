// The cleanup's bulk moves: runs of printable bytes, runs of double-byte characters and kept
// escape sequences go down the text area many bytes at a time, and control sequences are
// measured sixteen bytes at a time. Beside each stands the byte loop it does the work of,
// its reference in the tests.
//
// A move takes the raw bytes at text[p] to their cleaned place text[w] (w <= p) with their
// attributes at attr[w], and leaves p and w past them. A fast move may store text bytes past
// the new w, where nothing is read before it is written again, but never over raw bytes from
// the new p on; its attribute stores stay below end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/log_reader.h"
#include "pattern/escape_filter.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

// The run of printable bytes and half-width katakana at text[p], one byte at a time with
// plain attributes; p stops at the first byte outside the run, or at end. Outside a pairing
// both are written as they are, whatever the options.
inline void move_plain_run_bytewise(unsigned char* text, unsigned char* attr, std::size_t& p,
                                    std::size_t& w, std::size_t end) {
  while (p < end && (is_printable(text[p]) || is_kana(text[p]))) {
    text[w] = text[p];
    attr[w] = kAttrPlain;
    ++p;
    ++w;
  }
}

#if !defined(__SSE2__)
namespace runs {
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Nonzero when some byte of the word lies outside 0x20-0x7E. The lowest flagged byte is
// exact (borrows and carries only run upwards).
inline std::uint64_t not_plain(std::uint64_t x) {
  std::uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;  // some byte < 0x20
  std::uint64_t above = ((x + kOnes) | x) & kHigh;        // some byte >= 0x7F
  return below | above;
}
}  // namespace runs
#endif

// move_plain_run_bytewise, sixteen raw bytes at a time (eight without SSE2), the last few
// bytes of the run by the byte loop.
//
// A block goes down to w in one store of its text and one of its attributes. The text store
// may only cover raw bytes that were loaded already: that holds for a block that is plain
// throughout, and for any block when the cleaned bytes lag the raw ones by 16 or more (or
// not at all). The plain part of a partial block with a smaller lag is moved byte by byte.
inline void move_plain_run(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                           std::size_t end) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  const __m128i blank = _mm_set1_epi8(0x20);
  // 0xA1-0xDF moved to 0x80-0xBE, where one signed compare tests them.
  const __m128i kana_shift = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i kana_limit = _mm_set1_epi8(static_cast<char>(0xBF));
  static_assert(kAttrPlain == 1);  // the plain attributes are the ones of `one`
  while (p + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    // 0x20-0x7E moved to 0x21-0x7F, the bytes above 0x20 as signed.
    unsigned plain =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(x, one), blank)));
    // Katakana have the high bit set.
    if (plain != 0xFFFFu && _mm_movemask_epi8(x) != 0) {
      plain |= static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(x, kana_shift), kana_limit)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w), one);
    if (plain == 0xFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
      p += 16;
      w += 16;
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(std::countr_zero(plain ^ 0xFFFFu));
    if (p - w - 1 >= 15) {  // a lag of 0, or of 16 or more
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
    } else {
      for (std::size_t i = 0; i < k; ++i) text[w + i] = text[p + i];
    }
    p += k;
    w += k;
    return;
  }
#else
  // Whole words while they are printable throughout; on a little-endian host the lowest
  // flagged byte gives where the printable bytes end within the word.
  constexpr std::uint64_t kPlainAttrs = runs::kOnes * kAttrPlain;
  if constexpr (std::endian::native == std::endian::little) {
    if (p == w || p - w >= 8) {
      while (p + 8 <= end) {
        std::uint64_t x;
        std::memcpy(&x, text + p, 8);
        const std::uint64_t bad = runs::not_plain(x);
        std::memcpy(text + w, &x, 8);
        std::memcpy(attr + w, &kPlainAttrs, 8);
        if (bad != 0) {
          const std::size_t k = static_cast<std::size_t>(std::countr_zero(bad)) >> 3;
          p += k;
          w += k;
          break;  // katakana go on byte by byte
        }
        p += 8;
        w += 8;
      }
    }
  }
#endif
  move_plain_run_bytewise(text, attr, p, w, end);
}

// The double-byte characters that follow one another from text[p], one at a time.
inline void move_pairs_bytewise(unsigned char* text, unsigned char* attr, std::size_t& p,
                                std::size_t& w, std::size_t end) {
  while (p + 1 < end && is_lead(text[p]) && is_trail(text[p + 1])) {
    const unsigned char lead = text[p];
    const unsigned char second = text[p + 1];
    text[w] = lead;
    attr[w] = kAttrLead;
    text[w + 1] = second;
    attr[w + 1] = kAttrSecond;
    p += 2;
    w += 2;
  }
}

// move_pairs_bytewise, sixteen raw bytes at a time with SSE2: in each block the lead bytes
// at even places with a second byte after them, from the first on, are the characters.
// Blocks go while they hold eight characters; the rest goes by the byte loop. Text stores
// follow the rule of move_plain_run.
inline void move_pairs(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                       std::size_t end) {
#if defined(__SSE2__)
  const __m128i pair_attrs = _mm_set1_epi16(static_cast<short>(kAttrLead | kAttrSecond << 8));
  while (p + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    // Each range moved to start at -128, where one signed compare tests it: lead bytes
    // 0x81-0x9F and 0xE0-0xFC, second bytes 0x40-0x7E and 0x80-0xFC.
    const __m128i lead = _mm_or_si128(_mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(0x01)),
                                                     _mm_set1_epi8(static_cast<char>(0x9F))),
                                      _mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(0x60)),
                                                     _mm_set1_epi8(static_cast<char>(0x9D))));
    const __m128i second = _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x40)),
                                                       _mm_set1_epi8(static_cast<char>(0xBF))),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xFD))));
    const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(lead)) &
                            (static_cast<unsigned>(_mm_movemask_epi8(second)) >> 1) & 0x5555u;
    // Twice the count of characters in a row from the first byte.
    const std::size_t n =
        static_cast<std::size_t>(std::countr_zero((~starts & 0x5555u) | 0x10000u));
    if (n == 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w), pair_attrs);
    if (p == w || p - w >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
    } else {
      for (std::size_t i = 0; i < n; ++i) text[w + i] = text[p + i];
    }
    p += n;
    w += n;
    if (n < 16) break;
  }
#endif
  move_pairs_bytewise(text, attr, p, w, end);
}

// The escape sequence of len bytes at text[p] down to text[w], a byte at a time with escape
// attributes.
inline void keep_escape_bytewise(unsigned char* text, unsigned char* attr, std::size_t& p,
                                 std::size_t& w, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    text[w + i] = text[p + i];
    attr[w + i] = kAttrEscape;
  }
  p += len;
  w += len;
}

// keep_escape_bytewise in one store of 16 bytes (8 without SSE2) when the sequence is that
// short and that far ahead of w, and the raw bytes reach that far; a sequence in place needs
// only its attributes. Otherwise byte by byte forwards, as it may overlap its new place.
inline void keep_escape(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                        std::size_t len, std::size_t end) {
#if defined(__SSE2__)
  if (len <= 16 && p - w >= 16 && p + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w),
                     _mm_set1_epi8(static_cast<char>(kAttrEscape)));
    p += len;
    w += len;
    return;
  }
#else
  if (len <= 8 && p - w >= 8 && p + 8 <= end) {
    constexpr std::uint64_t kEscAttrs = runs::kOnes * kAttrEscape;
    std::uint64_t x;
    std::memcpy(&x, text + p, 8);
    std::memcpy(text + w, &x, 8);
    std::memcpy(attr + w, &kEscAttrs, 8);
    p += len;
    w += len;
    return;
  }
#endif
  if (w == p) {
    std::memset(attr + w, kAttrEscape, len);
    p += len;
    w += len;
    return;
  }
  keep_escape_bytewise(text, attr, p, w, len);
}

// The length of the escape sequence whose escape character is text[p], as
// escape_sequence_length(text, p + 1, end) gives it (its reference). A control sequence
// (ESC [ parameters final) with its final byte among the next 16 is measured with one vector
// compare: parameters are digits, '>', ';' and blanks, and the final bytes are the ones the
// filter knows. Sets `decided` when the sequence was measured that way: its parameters end
// before the raw bytes do, so that more bytes could not make it recognised.
inline int escape_length(const unsigned char* text, std::size_t p, std::size_t end,
                         [[maybe_unused]] bool& decided) {
#if defined(__SSE2__)
  if (p + 18 <= end && text[p + 1] == '[') {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 2));
    // '0'-'9' moved to -128..-119, where one signed compare tests them.
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x50))),
                                         _mm_set1_epi8(static_cast<char>(0x8A)));
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x, _mm_set1_epi8(';'))),
        _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    const unsigned params =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, other))) ^ 0xFFFFu;
    if (params != 0) {
      const unsigned run = static_cast<unsigned>(std::countr_zero(params));
      decided = true;
      return is_csi_final(text[p + 2 + run]) ? static_cast<int>(run) + 3 : 0;
    }
  }
#endif
  return escape_sequence_length(text, p + 1, end);
}

// The length of the control sequence of the ECMA-48 set (ESC [, bytes 0x20-0x3F, one final
// byte 0x40-0x7E) at text[p] when its bytes up to the final one lie among the next 18, 0
// when the first byte there outside 0x20-0x3F is no final byte (no sequence), and -1 when
// this look cannot tell (not ESC [, too few bytes, a longer sequence): then match_escape
// measures it, the reference of this function in the tests.
inline int ecma48_csi_length([[maybe_unused]] const unsigned char* text,
                             [[maybe_unused]] std::size_t p, [[maybe_unused]] std::size_t end) {
#if defined(__SSE2__)
  if (p + 18 <= end && text[p + 1] == '[') {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 2));
    const __m128i inner = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8(0x40)));
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(inner)) ^ 0xFFFFu;
    if (other != 0) {
      const unsigned run = static_cast<unsigned>(std::countr_zero(other));
      const unsigned char f = text[p + 2 + run];
      return f >= 0x40 && f <= 0x7E ? static_cast<int>(run) + 3 : 0;
    }
  }
#endif
  return -1;
}

// How many printable ASCII bytes follow one another from text[p], up to end; one at a
// time.
inline std::size_t printable_length_bytewise(const unsigned char* text, std::size_t p,
                                             std::size_t end) {
  std::size_t k = 0;
  while (p + k < end && is_printable(text[p + k])) ++k;
  return k;
}

// printable_length_bytewise sixteen bytes at a time while the raw bytes reach that far.
inline std::size_t printable_length(const unsigned char* text, std::size_t p, std::size_t end) {
  std::size_t k = 0;
#if defined(__SSE2__)
  while (p + k + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + k));
    // 0x20-0x7E moved to 0x21-0x7F, the bytes above 0x20 as signed.
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(
                               _mm_add_epi8(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x20)))) ^
                           0xFFFFu;
    if (other != 0) return k + static_cast<std::size_t>(std::countr_zero(other));
    k += 16;
  }
#endif
  return k + printable_length_bytewise(text, p + k, end);
}

// The length of the character at s (a byte from 0x80 up) when it is well-formed and no C1
// control, the characters UTF-8 text keeps as they are; else 0 (the general step decides).
// utf8_decode's verdict on those forms, without building the code point.
inline std::size_t utf8_kept_length(const unsigned char* s, const unsigned char* end) {
  const unsigned char b = s[0];
  const std::ptrdiff_t n = end - s;
  const auto tail = [&](std::ptrdiff_t i) { return (s[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) {
    if (n < 2 || !tail(1) || (b == 0xC2 && s[1] < 0xA0)) return 0;  // U+0080-U+009F: C1
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (n < 3 || !tail(1) || !tail(2)) return 0;
    if ((b == 0xE0 && s[1] < 0xA0) || (b == 0xED && s[1] > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (n < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
    if ((b == 0xF0 && s[1] < 0x90) || (b == 0xF4 && s[1] > 0x8F)) return 0;  // overlong, too high
    return 4;
  }
  return 0;
}

// The character at text[p] (a byte from 0x80 up) moved to text[w] with plain attributes
// when utf8_kept_length keeps it; false, and nothing moved, when it does not.
inline bool move_kept_character(unsigned char* text, unsigned char* attr, std::size_t& p,
                                std::size_t& w, std::size_t end) {
  const std::size_t n = utf8_kept_length(text + p, text + end);
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    text[w + i] = text[p + i];
    attr[w + i] = kAttrPlain;
  }
  p += n;
  w += n;
  return true;
}

// The run of UTF-8 text that needs no cleaning at text[p] (printable ASCII and well-formed
// characters but C1 controls, as utf8_plain_run measures it), one byte at a time with plain
// attributes.
inline void move_utf8_run_bytewise(unsigned char* text, unsigned char* attr, std::size_t& p,
                                   std::size_t& w, std::size_t end) {
  const std::size_t n = utf8_plain_run(text + p, text + end);
  for (std::size_t i = 0; i < n; ++i) {
    text[w + i] = text[p + i];
    attr[w + i] = kAttrPlain;
  }
  p += n;
  w += n;
}

#if defined(__SSE2__)
// The length of the run of printable ASCII and whole characters of two and three bytes
// that UTF-8 text keeps as they are, from the first of the sixteen bytes x, up to 16. A
// byte ends the run when it is neither printable ASCII, a continuation byte nor the lead
// byte of two or three bytes; a continuation byte, when no lead byte before it asks for
// it; a lead byte, when its continuation bytes are not all there within the block, or when
// it opens a C1 control (C2 80-9F), an overlong form (E0 80-9F) or a surrogate (ED A0-BF).
// Four-byte characters and characters that cross the block's end are left to the
// character loop.
inline std::size_t utf8_block_run(__m128i x) {
  const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  // 0x20-0x7E moved to 0x21-0x7F, the bytes above 0x20 as signed.
  const unsigned ascii =
      mask(_mm_cmpgt_epi8(_mm_add_epi8(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x20)));
  // Signed, the bytes from 0x80 up are -128 (0x80) to -1 (0xFF).
  const unsigned cont = mask(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC0))));
  const unsigned low = mask(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xA0))));
  // 0xC2-0xDF moved to -128..-99, 0xE0-0xEF to -128..-113.
  const unsigned lead2 = mask(
      _mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(0x42)), _mm_set1_epi8(static_cast<char>(0x9E))));
  const unsigned lead3 = mask(
      _mm_cmplt_epi8(_mm_sub_epi8(x, _mm_set1_epi8(0x60)), _mm_set1_epi8(static_cast<char>(0x90))));
  const unsigned low_opens =
      mask(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))),
                        _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0)))));
  const unsigned surrogate_opens = mask(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xED))));
  const unsigned high = cont & ~low;  // 0xA0-0xBF
  const unsigned asked = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
  const unsigned bad = (~(ascii | cont | lead2 | lead3) & 0xFFFFu) | (cont & ~asked) |
                       (lead2 & ~(cont >> 1)) | (lead3 & ~(cont >> 1 & cont >> 2)) |
                       (low_opens & (low & cont) >> 1) | (surrogate_opens & high >> 1);
  return static_cast<std::size_t>(std::countr_zero(bad | 0x10000u));
}
#endif

#if defined(__SSE2__)
// Where a move that takes p and w by value leaves them, so that the caller's stay in
// registers.
struct RunEnd {
  std::size_t p, w;
};

// The part of move_utf8_run from a lead byte (0xC2-0xF4) on: blocks of printable ASCII and
// whole characters of two and three bytes (utf8_block_run measures them), and at the byte
// that ends such a run, a character of any length (or one that crosses the block's end) by
// itself. Out of line, so that the ASCII loop around it stays small.
[[gnu::noinline]] inline RunEnd move_utf8_characters(unsigned char* text, unsigned char* attr,
                                                     std::size_t p, std::size_t w,
                                                     std::size_t end) {
  const __m128i one = _mm_set1_epi8(1);
  if (utf8_kept_length(text + p, text + end) == 0) return {p, w};
  for (;;) {
    if (p + 16 <= end) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
      const std::size_t n = utf8_block_run(x);
      if (n != 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w), one);
        if (n == 16 || p - w - 1 >= 15) {  // a whole block, or a lag of 0 or of 16 or more
          _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
        } else {
          for (std::size_t i = 0; i < n; ++i) text[w + i] = text[p + i];
        }
        p += n;
        w += n;
        if (n == 16) continue;
      }
    }
    if (p == end || text[p] < 0x80) break;
    if (!move_kept_character(text, attr, p, w, end)) return {p, w};
  }
  // Printable ASCII and characters within the last 16 raw bytes go one by one.
  while (p < end && is_printable(text[p])) {
    do {
      text[w] = text[p];
      attr[w] = kAttrPlain;
      ++p;
      ++w;
    } while (p < end && is_printable(text[p]));
    while (p < end && text[p] >= 0x80) {
      if (!move_kept_character(text, attr, p, w, end)) return {p, w};
    }
  }
  return {p, w};
}
#endif

// move_utf8_run_bytewise sixteen raw bytes at a time: printable ASCII as move_plain_run
// moves it, and from the first byte of 0x80 up on, move_utf8_characters. Text stores follow
// the rule of move_plain_run.
inline void move_utf8_run(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                          std::size_t end) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  static_assert(kAttrPlain == 1);  // the plain attributes are the ones of `one`
  while (p + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    // 0x20-0x7E moved to 0x21-0x7F, the bytes above 0x20 as signed; 0x7F and the bytes
    // from 0x80 up become negative or small.
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(
                               _mm_cmpgt_epi8(_mm_add_epi8(x, one), _mm_set1_epi8(0x20)))) ^
                           0xFFFFu;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w), one);
    if (other == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
      p += 16;
      w += 16;
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(std::countr_zero(other));
    if (p - w - 1 >= 15) {  // a lag of 0, or of 16 or more
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
    } else {
      for (std::size_t i = 0; i < k; ++i) text[w + i] = text[p + i];
    }
    p += k;
    w += k;
    // A byte that opens no character of UTF-8 (text of another encoding, often) stops at
    // once, without a call.
    if (text[p] >= 0xC2 && text[p] <= 0xF4) {
      const RunEnd e = move_utf8_characters(text, attr, p, w, end);
      p = e.p;
      w = e.w;
    }
    return;
  }
#endif
  for (;;) {
    while (p < end && is_printable(text[p])) {
      text[w] = text[p];
      attr[w] = kAttrPlain;
      ++p;
      ++w;
    }
    if (p == end || text[p] < 0x80) return;
    do {
      if (!move_kept_character(text, attr, p, w, end)) return;
    } while (p < end && text[p] >= 0x80);
  }
}

}  // namespace qor
