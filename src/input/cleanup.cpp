// The cleanup step, one raw byte (or one whole escape sequence) at a time, writing cleaned
// bytes and their attributes in place. Runs of printable ASCII outside a double-byte pair
// need none of the state machine and are moved in bulk.
#include "input/cleanup.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "input/log_reader.h"
#include "pattern/escape_filter.h"
#include "pattern/pattern.h"
#include "support/options.h"
#include "support/sjis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

#if !defined(__SSE2__)
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Nonzero when some byte of the word lies outside 0x20-0x7E.
inline std::uint64_t not_plain(std::uint64_t x) {
  std::uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;  // some byte < 0x20
  std::uint64_t above = ((x + kOnes) | x) & kHigh;        // some byte >= 0x7F
  return below | above;
}
#endif

// Moves the run of printable bytes and half-width katakana at text[p] down to text[w] with
// plain attributes, and leaves p at the first byte outside the run (or at end). Outside a
// pairing both are written as they are, whatever the options. With SSE2 the block scan of
// clean_bytes has taken all but the last few bytes of such a run.
//
// Without SSE2, whole 8-byte words go at a time when the cleaned bytes lag the raw ones by
// 8 or more (or not at all), as the block scan does with 16: the lowest flagged byte of
// not_plain is exact (borrows and carries only run upwards), so on a little-endian host it
// gives the run's end within the word.
inline void move_plain_run(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                           std::size_t end) {
#if !defined(__SSE2__)
  constexpr std::uint64_t kPlainAttrs = kOnes * kAttrPlain;
  if constexpr (std::endian::native == std::endian::little) {
    if (p == w || p - w >= 8) {
      while (p + 8 <= end) {
        std::uint64_t x;
        std::memcpy(&x, text + p, 8);
        std::uint64_t bad = not_plain(x);
        std::memcpy(text + w, &x, 8);
        std::memcpy(attr + w, &kPlainAttrs, 8);
        if (bad != 0) {
          std::size_t k = static_cast<std::size_t>(std::countr_zero(bad)) >> 3;
          p += k;
          w += k;
          return;
        }
        p += 8;
        w += 8;
      }
    }
  }
#endif
  while (p < end && (is_printable(text[p]) || is_kana(text[p]))) {
    text[w] = text[p];
    attr[w] = kAttrPlain;
    ++p;
    ++w;
  }
}

// The length of the escape sequence whose escape character is text[p], as
// escape_sequence_length gives it. A control sequence (ESC [ parameters final) with its
// final byte among the next 16 is measured with one vector compare: parameters are digits,
// '>', ';' and blanks, and the final bytes are the ones the filter knows.
// Sets `decided` when the sequence was measured that way: its parameters end before the raw
// bytes do, so that more bytes could not make it recognised.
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

#if defined(__SSE2__)
// Moves the double-byte characters that follow one another from text[p], 16 raw bytes at a
// time: in each block the lead bytes at even places with a second byte after them, from
// the first on, are the characters. Stops where a block holds fewer than eight of them, at
// the first byte that is not the lead of one, or when fewer than 16 raw bytes are left.
// Text stores follow the rule of the block scan in clean_bytes; the attribute stores stay
// below end.
inline void move_pairs(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                       std::size_t end) {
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
    if (n == 0) return;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(attr + w), pair_attrs);
    if (p == w || p - w >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), x);
    } else {
      for (std::size_t i = 0; i < n; ++i) text[w + i] = text[p + i];
    }
    p += n;
    w += n;
    if (n < 16) return;
  }
}
#endif

// Copies the escape sequence of len bytes at text[p] down to text[w] with escape attributes
// and moves p and w past it. A short sequence far enough ahead of w goes in one store (as
// the block scan of clean_bytes stores); one in place needs only its attributes; otherwise it is
// copied forwards byte by byte, as it may overlap its new place.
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
    constexpr std::uint64_t kEscAttrs = kOnes * kAttrEscape;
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
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      text[w + i] = text[p + i];
      attr[w + i] = kAttrEscape;
    }
  }
  p += len;
  w += len;
}

// A byte that is neither printable, katakana nor a lead byte and has no handling of its
// own: outside a pairing it is dropped with er and written as it is without.
constexpr bool is_plain_control(unsigned char c) {
  constexpr std::uint32_t kOwnHandling = (1u << 0x07) | (1u << 0x08) | (1u << 0x09) | (1u << kLf) |
                                         (1u << kCr) | (1u << kEsc) | (1u << 0x1C) | (1u << 0x1D);
  if (c < 0x20) return ((kOwnHandling >> c) & 1) == 0;
  return c == 0x7F || c == 0x80 || c == 0xA0 || c >= 0xFD;
}

// True when the escape sequence whose escape character stands before text[pos] could still
// be recognised if more bytes followed data end: the filter ran out of data, not of luck.
bool escape_undecided(const unsigned char* text, std::size_t pos, std::size_t end) {
  if (pos >= end) return true;
  switch (text[pos]) {
    case '=':
      if (pos + 1 < end && text[pos + 1] < 0x20) return false;
      return pos + 2 >= end;
    case ')':
      return pos + 1 >= end;
    case '[': {
      std::size_t i = pos + 1;
      while (i < end && ((text[i] >= '0' && text[i] <= '9') || text[i] == '>' || text[i] == ';' ||
                         text[i] == ' ')) {
        ++i;
      }
      return i >= end;
    }
    default:
      return false;
  }
}

}  // namespace

BackspaceDecision backspace_decision(Options& opt, MatchState& match, const unsigned char* line,
                                     long n) {
  if (n <= 0) return BackspaceDecision::Ignore;
  if (n + 2 > 256) return BackspaceDecision::Erase;
  if (!opt.prompts.empty()) {
    char subject[256];
    std::memcpy(subject, line, static_cast<std::size_t>(n));
    subject[n] = '\n';
    subject[n + 1] = '\0';
    for (const PromptEntry& p : opt.prompts) {
      if (match_pattern(opt, match, subject, p.pattern) >= 0) {
        return p.kind == 'r' ? BackspaceDecision::Ignore : BackspaceDecision::Keep;
      }
    }
  }
  const char* t = opt.bs_text != nullptr ? opt.bs_text : "";
  for (std::size_t i = 0; t[i] != '\0' && t[i + 1] != '\0'; i += 2) {
    unsigned char c1 = static_cast<unsigned char>(t[i]);
    unsigned char c2 = static_cast<unsigned char>(t[i + 1]);
    if (n >= 2 && line[n - 2] == c1 && line[n - 1] == c2) return BackspaceDecision::Ignore;
    if (c1 == '?' && line[n - 1] == c2) return BackspaceDecision::Ignore;
  }
  return BackspaceDecision::Erase;
}

bool cleanup_stands_alone(const Options& opt) {
  if (opt.bs == 0) return true;
  for (const PromptEntry& p : opt.prompts) {
    if (!pattern_is_simple(p.pattern)) return false;
  }
  return true;
}

namespace {

// The cleanup proper. With kScan, the common cases outside a pairing skip the general step:
// runs of printable bytes and katakana, line feeds (after a carriage return or not), escape
// sequences, runs of whole double-byte characters, a carriage return alone that is dropped,
// tabs, bells, 0x1C and control bytes of no special use, each with the very result of the
// general step. Without it every byte takes the general step.
template <bool kScan>
void clean_bytes(Options& opt, MatchState& match, LogReader& reader, std::size_t stop_at,
                 bool final) {
  LogReader& r = reader;
  unsigned char* const text = r.text;
  unsigned char* const attr = r.attr;
  const std::size_t end = r.data_end;
  const bool er = opt.er != 0;
  const bool es = opt.es != 0;
  const bool bs = opt.bs != 0;
  const int cr = opt.cr;
  const bool cr_drops = cr != 1 && cr != 2 && cr != 3;  // a carriage return alone is dropped
  std::size_t p = r.proc;
  std::size_t w = r.wr;
  const std::size_t first_pending = r.pending;
  int pair = r.pairing;
  std::uint16_t* const ends = r.line_ends.get();
  std::uint32_t end_count = r.end_count;

  auto put = [&](unsigned char c, unsigned char a) {
    text[w] = c;
    attr[w] = a;
    ++w;
  };
  auto drop = [&] {
    if (pair == 2) pair = 3;
  };
  // A line feed was just written: the pending line starts after it.
  auto end_line = [&] { ends[end_count++] = static_cast<std::uint16_t>(w); };
  // The start of the pending line: after the last line feed written.
  auto pending_start = [&]() -> std::size_t {
    return end_count != 0 ? ends[end_count - 1] : first_pending;
  };

  while (p < end) {
    if (kScan && pair == 0) {
#if defined(__SSE2__)
      const std::ptrdiff_t last_block = static_cast<std::ptrdiff_t>(end) - 16;
      const __m128i one = _mm_set1_epi8(1);
      const __m128i blank = _mm_set1_epi8(0x20);
      // 0xA1-0xDF moved to 0x80-0xBE, where one signed compare tests them.
      const __m128i kana_shift = _mm_set1_epi8(static_cast<char>(0xDF));
      const __m128i kana_limit = _mm_set1_epi8(static_cast<char>(0xBF));
      static_assert(kAttrPlain == 1);  // the plain attributes are the ones of `one`
#endif
      for (;;) {
#if defined(__SSE2__)
        if (static_cast<std::ptrdiff_t>(p) <= last_block) {
          // Sixteen raw bytes at a time: a block of printable bytes and katakana goes down
          // to w with plain attributes in two stores.
          //
          // What a text store puts past the run's end lies beyond the new write position,
          // where nothing is read before it is written again; the attribute stores stay
          // below end, inside the attribute area. The text store may only cover raw bytes
          // that were loaded already: that holds for a block that is plain throughout, and
          // for any block when the cleaned bytes lag the raw ones by 16 or more (or not at
          // all). A partial block with a smaller lag is moved byte by byte.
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
        } else
#endif
        {
          move_plain_run(text, attr, p, w, end);
          if (p == end) goto done;
        }
        // The byte at p ends the run. The common ones are taken here, each as the general
        // step would take it; the others go there.
        const unsigned char c = text[p];
        if (c == kCr) {
          if (p + 1 < end && text[p + 1] == kLf) {
            p += 2;
            put(kLf, kAttrLineFeed);
            end_line();
            if (p >= stop_at) goto done;
          } else if (cr_drops && end - p > 2) {
            ++p;  // a carriage return alone, with enough bytes after it to tell
          } else {
            goto general;
          }
        } else if (c == kLf) {
          ++p;
          put(kLf, kAttrLineFeed);
          end_line();
          if (p >= stop_at) goto done;
        } else if (c == kEsc) {
          bool decided = false;
          const int n = escape_length(text, p, end, decided);
          if (n == 0) {
            if (!final && !decided && escape_undecided(text, p + 1, end)) goto done;
            ++p;
            if (!er) put(c, kAttrPlain);
          } else if (es) {
            p += static_cast<std::size_t>(n);
          } else {
            keep_escape(text, attr, p, w, static_cast<std::size_t>(n), end);
          }
        } else if (is_lead(c) && p + 1 < end && is_trail(text[p + 1])) {
          // Japanese text: one character after another.
#if defined(__SSE2__)
          move_pairs(text, attr, p, w, end);
#endif
          while (p + 1 < end && is_lead(text[p]) && is_trail(text[p + 1])) {
            put(text[p], kAttrLead);
            put(text[p + 1], kAttrSecond);
            p += 2;
          }
        } else if (is_plain_control(c)) {
          // Dropped with er, kept as a plain byte without.
          ++p;
          if (!er) put(c, kAttrPlain);
        } else if (c == 0x09 || c == 0x07 || c == 0x1C) {
          ++p;
          put(c == 0x1C ? ' ' : c, kAttrPlain);
        } else {
          goto general;
        }
      }
    }
  general:
    const unsigned char c = text[p];
    // A carriage return or an escape character at the end of the raw bytes waits for more.
    int esc_len = 0;
    if (c == kEsc) {
      bool decided = false;
      esc_len = escape_length(text, p, end, decided);
      if (esc_len == 0 && !final && !decided && escape_undecided(text, p + 1, end)) break;
    } else if (c == kCr && !final && end - (p + 1) < 2) {
      if (p + 1 == end || text[p + 1] != kLf) break;
    }
    ++p;

    // Pairing of double-byte characters.
    bool dispatch = true;
    switch (pair) {
      case 0:
        if (is_lead(c)) {
          put(c, kAttrLead);
          pair = 1;
          dispatch = false;
        }
        break;
      case 1:
        if (is_trail(c)) {
          put(c, kAttrSecond);
          pair = 0;
          dispatch = false;
        } else if (!er) {
          attr[w - 1] = kAttrPlain;
          pair = 0;
        } else if (c == kCr || c == kLf) {
          --w;
          pair = 0;
        } else {
          pair = 2;
        }
        break;
      case 2:
        if (is_trail(c)) {
          text[w - 1] = c;
          attr[w - 1] = kAttrSecond;
          pair = 0;
          dispatch = false;
        } else {
          text[w - 2] = text[w - 1];
          attr[w - 2] = attr[w - 1];
          --w;
          pair = 0;
        }
        break;
      default:  // 3
        if (is_trail(c)) {
          put(c, kAttrSecond);
          pair = 0;
          dispatch = false;
        } else {
          --w;
          pair = 0;
        }
        break;
    }
    if (!dispatch) continue;

    switch (c) {
      case 0x1C:
        put(' ', kAttrPlain);
        break;
      case 0x09:
      case 0x07:
        put(c, kAttrPlain);
        break;
      case kEsc: {
        if (pair == 2) {
          --w;
          pair = 0;
        }
        const int n = esc_len;
        if (n == 0) {
          if (er) {
            drop();
          } else {
            put(c, kAttrPlain);
          }
        } else if (es) {
          p += static_cast<std::size_t>(n) - 1;
        } else {
          --p;
          keep_escape(text, attr, p, w, static_cast<std::size_t>(n), end);
        }
        break;
      }
      case 0x08:
      case 0x1D:
        if (bs) {
          switch (backspace_decision(opt, match, text + pending_start(),
                                     static_cast<long>(w) - static_cast<long>(pending_start()))) {
            case BackspaceDecision::Erase: {
              // A kept escape sequence goes together with the byte before it, but nothing
              // before the start of the pending line is touched.
              --w;
              const std::size_t pend = pending_start();
              while (!es && (attr[w] & 0x10) != 0 && w > pend) --w;
              break;
            }
            case BackspaceDecision::Keep:
              put(c, kAttrPlain);
              break;
            case BackspaceDecision::Ignore:
              break;
          }
          pair = 0;
        } else if (!er) {
          put(c, kAttrPlain);
        } else {
          drop();
        }
        break;
      case kCr:
        if (end - p < 2 || text[p] == kLf) {
          drop();
        } else if (cr == 1) {
          w = pending_start();
          pair = 0;
        } else if (cr == 2) {
          put(kLf, kAttrLineFeed);
          end_line();
        } else if (cr == 3) {
          put(c, kAttrPlain);
        } else {
          drop();
        }
        break;
      case kLf:
        put(c, kAttrLineFeed);
        end_line();
        if (p >= stop_at) goto done;
        break;
      default:
        if (!er || is_printable(c) || is_kana(c)) {
          put(c, kAttrPlain);
        } else {
          drop();
        }
        break;
    }
  }
done:
  r.proc = static_cast<std::uint32_t>(p);
  r.wr = static_cast<std::uint32_t>(w);
  r.pending = static_cast<std::uint32_t>(pending_start());
  r.pairing = pair;
  r.end_count = end_count;
}

}  // namespace

void clean_raw(Options& opt, MatchState& match, LogReader& reader, std::size_t stop_at,
               bool final) {
  if (reader.byte_steps) {
    clean_bytes<false>(opt, match, reader, stop_at, final);
  } else {
    clean_bytes<true>(opt, match, reader, stop_at, final);
  }
}

}  // namespace qor
