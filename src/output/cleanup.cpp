// The cleanup step, one raw byte (or one whole escape sequence) at a time, writing cleaned
// bytes and their attributes in place. Runs of printable ASCII outside a double-byte pair
// need none of the state machine and are moved in bulk.
#include "output/cleanup.h"

#include <cstdint>
#include <cstring>

#include "driver/context.h"
#include "engine/escape_filter.h"
#include "output/log_reader.h"
#include "pattern/pattern.h"
#include "support/sjis.h"

namespace qor {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

// Length of the run of bytes 0x20-0x7E at the start of s[0, n), eight bytes at a time.
inline std::size_t plain_run(const unsigned char* s, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, s + i, 8);
    std::uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;  // some byte < 0x20
    std::uint64_t above = ((x + kOnes) | x) & kHigh;        // some byte >= 0x7F
    if ((below | above) != 0) break;
    i += 8;
  }
  while (i < n && is_printable(s[i])) ++i;
  return i;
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

BackspaceDecision backspace_decision(Qor& q, const unsigned char* line, long n) {
  if (n <= 0) return BackspaceDecision::Ignore;
  if (n + 2 > 256) return BackspaceDecision::Erase;
  if (!q.opt.prompts.empty()) {
    char subject[256];
    std::memcpy(subject, line, static_cast<std::size_t>(n));
    subject[n] = '\n';
    subject[n + 1] = '\0';
    for (const PromptEntry& p : q.opt.prompts) {
      if (match_pattern(q, subject, p.pattern) >= 0) {
        return p.kind == 'r' ? BackspaceDecision::Ignore : BackspaceDecision::Keep;
      }
    }
  }
  const char* t = q.opt.bs_text != nullptr ? q.opt.bs_text : "";
  for (std::size_t i = 0; t[i] != '\0' && t[i + 1] != '\0'; i += 2) {
    unsigned char c1 = static_cast<unsigned char>(t[i]);
    unsigned char c2 = static_cast<unsigned char>(t[i + 1]);
    if (n >= 2 && line[n - 2] == c1 && line[n - 1] == c2) return BackspaceDecision::Ignore;
    if (c1 == '?' && line[n - 1] == c2) return BackspaceDecision::Ignore;
  }
  return BackspaceDecision::Erase;
}

void clean_raw(Qor& q, std::size_t stop_at, bool final) {
  LogReader& r = q.reader;
  unsigned char* const text = r.text;
  unsigned char* const attr = r.attr;
  const std::size_t end = r.data_end;
  const bool er = q.opt.er != 0;
  const bool es = q.opt.es != 0;
  const bool bs = q.opt.bs != 0;
  const int cr = q.opt.cr;
  std::size_t p = r.proc;
  std::size_t w = r.wr;
  std::size_t pend = r.pending;
  int pair = r.pairing;

  auto put = [&](unsigned char c, unsigned char a) {
    text[w] = c;
    attr[w] = a;
    ++w;
  };
  auto drop = [&] {
    if (pair == 2) pair = 3;
  };

  while (p < end) {
    if (pair == 0) {
      std::size_t run = plain_run(text + p, end - p);
      if (run != 0) {
        if (w != p) std::memmove(text + w, text + p, run);
        std::memset(attr + w, kAttrPlain, run);
        w += run;
        p += run;
        if (p == end) break;
      }
    }
    const unsigned char c = text[p];
    // A carriage return or an escape character at the end of the raw bytes waits for more.
    if (!final) {
      if (c == kCr && end - (p + 1) < 2) break;
      if (c == kEsc && escape_undecided(text, p + 1, end)) break;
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
        int n = escape_sequence_length(text, p, end);
        if (n == 0) {
          if (er) {
            drop();
          } else {
            put(c, kAttrPlain);
          }
        } else if (es) {
          p += static_cast<std::size_t>(n) - 1;
        } else {
          std::size_t from = p - 1;
          std::memmove(text + w, text + from, static_cast<std::size_t>(n));
          std::memset(attr + w, kAttrEscape, static_cast<std::size_t>(n));
          w += static_cast<std::size_t>(n);
          p = from + static_cast<std::size_t>(n);
        }
        break;
      }
      case 0x08:
      case 0x1D:
        if (bs) {
          switch (
              backspace_decision(q, text + pend, static_cast<long>(w) - static_cast<long>(pend))) {
            case BackspaceDecision::Erase: {
              // A kept escape sequence goes together with the byte before it, but nothing
              // before the start of the pending line is touched.
              --w;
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
          w = pend;
          pair = 0;
        } else if (cr == 2) {
          put(kLf, kAttrLineFeed);
          pend = w;
        } else if (cr == 3) {
          put(c, kAttrPlain);
        } else {
          drop();
        }
        break;
      case kLf:
        put(c, kAttrLineFeed);
        pend = w;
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
  r.pending = static_cast<std::uint32_t>(pend);
  r.pairing = pair;
}

}  // namespace qor
