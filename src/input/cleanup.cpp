// The cleanup step, one raw byte (or one whole escape sequence) at a time, writing cleaned
// bytes and their attributes in place. The common cases outside a double-byte pairing (runs
// of printable bytes, line feeds, escape sequences ...) are taken by a scan beside the
// general step, each with the very result the general step gives it.
#include "input/cleanup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "input/cleanup_runs.h"
#include "input/log_reader.h"
#include "input/terminal_line.h"
#include "pattern/escape_filter.h"
#include "pattern/escape_sequences.h"
#include "pattern/pattern.h"
#include "support/options.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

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

// The options the cleanup reads, taken once for a call.
struct Flags {
  bool er, es, bs;
  bool ee;  // every escape sequence, not only the classic set
  bool u8;  // UTF-8 text: characters and maximal ill-formed parts, no double-byte pairing
  int cr;
  bool cr_drops;      // a carriage return alone is dropped
  bool crs_end_line;  // carriage returns right before a line feed go with it (cr 1 and 2)
};

Flags flags_of(const Options& opt) {
  return {opt.er != 0,
          opt.es != 0,
          opt.bs != 0,
          opt.ee != 0,
          opt.u8 != 0,
          opt.cr,
          opt.cr < 1 || opt.cr > 4,
          opt.cr == 1 || opt.cr == 2};
}

// Where the cleanup stands in the text area: raw bytes at [p, end), cleaned bytes before w,
// the double-byte pairing state, and the line ends written so far. Loaded from the reader
// and stored back when the call stops.
struct Cursor {
  unsigned char* text;
  unsigned char* attr;
  std::size_t p, w, end;
  // 0 none, 1 a lead byte waits for its second. With er, a byte after a lead byte that is
  // no second leaves 2 when it is written, 3 when it is dropped: the next byte decides what
  // stays of the three.
  int pair;
  std::uint16_t* ends;
  std::uint32_t end_count;
  std::size_t first_pending;  // the start of the pending line before this call
  // The raw bytes from the carriage return last measured up to here are carriage returns:
  // a run is measured once, not once for each of its bytes.
  std::size_t crs_end = 0;
  // With cr 4, the pending line with its cursor. While the cursor stands at its end the
  // common cases append at w themselves and the line learns of it by sync().
  TerminalLine* line = nullptr;

  void put(unsigned char c, unsigned char a) {
    text[w] = c;
    attr[w] = a;
    ++w;
  }
  // The byte taken is dropped (which counts after a lead byte).
  void drop() {
    if (pair == 2) pair = 3;
  }
  // A line feed was just written: the pending line starts after it. Without kLine there is
  // no terminal line.
  template <bool kLine = true>
  void end_line() {
    ends[end_count++] = static_cast<std::uint16_t>(w);
    if (kLine && line != nullptr) line->restart(w);
  }
  // Raw bytes that left nothing on the terminal line.
  template <bool kLine = true>
  void skipped(std::size_t n) {
    if (kLine && line != nullptr) line->skip(n);
  }
  // The terminal line takes what was appended at w since it last looked.
  void sync() {
    if (w != line->end()) line->appended(w - line->end());
  }
  // The start of the pending line: after the last line feed written.
  std::size_t pending_start() const { return end_count != 0 ? ends[end_count - 1] : first_pending; }
  // The first raw byte at or after `from` that is not a carriage return, or end.
  std::size_t past_carriage_returns(std::size_t from) {
    if (from < crs_end) return crs_end;
    std::size_t q = from;
    while (q < end && text[q] == kCr) ++q;
    crs_end = q;
    return q;
  }
};

// True when the carriage return at c.p cannot be judged on the raw bytes there are. One
// alone is judged by the two bytes after it; with cr 1 and 2, one followed by nothing but
// carriage returns up to the end of the raw bytes may still turn out to end the line.
inline bool carriage_return_waits(Cursor& c, const Flags& f) {
  const std::size_t next = c.p + 1;
  if (f.crs_end_line && c.past_carriage_returns(next) == c.end) return true;
  return c.end - next < 2 && (next == c.end || c.text[next] != kLf);
}

// The length of the escape sequence whose escape character is the raw byte at c.p, 0 when
// none starts there, or -1 when the raw bytes there cannot tell yet (never when `final`).
// Without kModern, ee is off.
template <bool kModern>
inline int measure_escape(const Cursor& c, const Flags& f, bool final) {
  if (kModern && f.ee) {
    if (const int n = ecma48_csi_length(c.text, c.p, c.end); n >= 0) return n;
    const EscapeMatch m = match_escape(c.text + c.p, c.end - c.p, !final, EscapeSet::Ecma48);
    return m.verdict == EscapeVerdict::NeedMore ? -1 : static_cast<int>(m.length);
  }
  bool decided = false;
  const int n = escape_length(c.text, c.p, c.end, decided);
  if (n == 0 && !final && !decided && escape_undecided(c.text, c.p + 1, c.end)) return -1;
  return n;
}

// UTF-8: the unit (a character or a maximal ill-formed part) at c.p, which starts with a
// byte from 0x80 up. With er, an ill-formed part and a C1 control go.
inline bool utf8_dropped(const Utf8Unit& u, const Flags& f) {
  return f.er && (u.kind != Utf8Kind::kChar || utf8_is_control(u.cp));
}

// UTF-8: a backspace that erases takes the character before it with its marks (and a kept
// escape sequence after them, as a byte is taken with one); a wide character leaves a
// blank of one column, which the next backspace takes.
inline void utf8_erase(Cursor& c, std::size_t start, bool es) {
  std::size_t w = c.w;
  while (!es && w > start && (c.attr[w - 1] & 0x10) != 0) --w;
  if (w > start) {
    std::size_t floor = w - 1;
    // A printable ASCII byte is a character of one column that no mark follows.
    if (is_printable(c.text[floor])) {
      c.w = floor;
      return;
    }
    while (floor > start && (c.attr[floor - 1] & 0x10) == 0) --floor;
    const std::size_t from = utf8_cluster_start(c.text, floor, w);
    if (utf8_unit_width(utf8_decode(c.text + from, c.text + w)) == 2) {
      c.text[from] = ' ';
      c.attr[from] = kAttrPlain;
      w = from + 1;
    } else {
      w = from;
    }
  }
  c.w = w;
}

// The double-byte pairing of the raw byte b just taken: a lead byte waits for its second,
// and a byte between them ends the wait or, with er, is dropped, leaving the next byte to
// decide. False when b went into a pair and needs no handling of its own.
inline bool pair_byte(Cursor& c, unsigned char b, bool er) {
  switch (c.pair) {
    case 0:
      if (!is_lead(b)) return true;
      c.put(b, kAttrLead);
      c.pair = 1;
      return false;
    case 1:
      if (is_trail(b)) {
        c.put(b, kAttrSecond);
        c.pair = 0;
        return false;
      }
      if (!er) {
        c.attr[c.w - 1] = kAttrPlain;
        c.pair = 0;
      } else if (b == kCr || b == kLf) {
        --c.w;
        c.pair = 0;
      } else {
        c.pair = 2;
      }
      return true;
    case 2:
      if (is_trail(b)) {
        c.text[c.w - 1] = b;
        c.attr[c.w - 1] = kAttrSecond;
        c.pair = 0;
        return false;
      }
      c.text[c.w - 2] = c.text[c.w - 1];
      c.attr[c.w - 2] = c.attr[c.w - 1];
      --c.w;
      c.pair = 0;
      return true;
    default:  // 3
      if (is_trail(b)) {
        c.put(b, kAttrSecond);
        c.pair = 0;
        return false;
      }
      --c.w;
      c.pair = 0;
      return true;
  }
}

// A carriage return, c.p just past it. Without kModern, there is no terminal line.
template <bool kModern>
inline void carriage_return(Cursor& c, const Flags& f) {
  // Fewer than two raw bytes after it (at the end of the file), or the first of a CR LF pair.
  if (c.end - c.p < 2 || c.text[c.p] == kLf) {
    c.drop();
    return;
  }
  if (f.crs_end_line) {
    // Carriage returns up to a line feed, as a program that writes CR LF through a line
    // discipline adding a CR of its own leaves them: all go with the line end.
    const std::size_t q = c.past_carriage_returns(c.p);
    if (q < c.end && c.text[q] == kLf) {
      c.p = q;
      c.drop();
      return;
    }
  }
  // Alone.
  switch (f.cr) {
    case 1:  // the pending line starts again
      c.w = c.pending_start();
      c.pair = 0;
      break;
    case 2:  // the pending line ends
      c.put(kLf, kAttrLineFeed);
      c.end_line<false>();
      break;
    case 3:
      c.put(kCr, kAttrPlain);
      break;
    default:
      c.drop();
      break;
  }
}

// A backspace (0x08 or 0x1D) b: with bs, it erases the byte before it, is kept or is
// ignored, by the pending line; without, it is a control byte. Without kModern, u8 is off.
template <bool kModern>
inline void backspace(Cursor& c, unsigned char b, const Flags& f, const Options& opt,
                      MatchState& match) {
  if (!f.bs) {
    if (!f.er) {
      c.put(b, kAttrPlain);
    } else {
      c.drop();
    }
    return;
  }
  const std::size_t start = c.pending_start();
  switch (backspace_decision(opt, match, c.text + start,
                             static_cast<long>(c.w) - static_cast<long>(start))) {
    case BackspaceDecision::Erase:
      if (kModern && f.u8) {
        utf8_erase(c, start, f.es);
        break;
      }
      // A kept escape sequence goes together with the byte before it, but nothing before
      // the start of the pending line is touched.
      --c.w;
      while (!f.es && (c.attr[c.w] & 0x10) != 0 && c.w > start) --c.w;
      break;
    case BackspaceDecision::Keep:
      c.put(b, kAttrPlain);
      break;
    case BackspaceDecision::Ignore:
      break;
  }
  c.pair = 0;
}

// The general step: the raw byte at c.p, or the escape sequence it opens. False where the
// cleanup stops: before a carriage return or an escape character that the raw bytes cannot
// judge yet (unless `final`), and after a line feed once c.p has reached stop_at. Without
// kModern, the options are the classic ones: ee and u8 off, cr 0 to 3.
template <bool kModern>
inline bool general_step(Cursor& c, const Flags& f, const Options& opt, MatchState& match,
                         std::size_t stop_at, bool final) {
  const unsigned char b = c.text[c.p];
  int esc_len = 0;
  if (b == kEsc) {
    esc_len = measure_escape<kModern>(c, f, final);
    if (esc_len < 0) return false;
  } else if (b == kCr && !final && carriage_return_waits(c, f)) {
    return false;
  } else if (kModern && f.u8 && b >= 0x80) {
    const Utf8Unit u = utf8_decode(c.text + c.p, c.text + c.end);
    if (u.kind == Utf8Kind::kTruncated && !final) return false;  // more bytes decide
    const bool drop = utf8_dropped(u, f);
    for (int i = 0; i < u.len; ++i, ++c.p) {
      if (!drop) c.put(c.text[c.p], kAttrPlain);
    }
    return true;
  }
  ++c.p;
  if (!pair_byte(c, b, f.er)) return true;
  switch (b) {
    case 0x1C:
      c.put(' ', kAttrPlain);
      break;
    case 0x09:
    case 0x07:
      c.put(b, kAttrPlain);
      break;
    case kEsc:
      if (c.pair == 2) {  // the lead byte before it goes
        --c.w;
        c.pair = 0;
      }
      if (esc_len == 0) {
        if (f.er) {
          c.drop();
        } else {
          c.put(b, kAttrPlain);
        }
      } else if (f.es) {
        c.p += static_cast<std::size_t>(esc_len) - 1;
      } else {
        --c.p;
        keep_escape(c.text, c.attr, c.p, c.w, static_cast<std::size_t>(esc_len), c.end);
      }
      break;
    case 0x08:
    case 0x1D:
      backspace<kModern>(c, b, f, opt, match);
      break;
    case kCr:
      carriage_return<kModern>(c, f);
      break;
    case kLf:
      c.put(b, kAttrLineFeed);
      c.end_line<false>();
      if (c.p >= stop_at) return false;
      break;
    default:
      if (!f.er || is_printable(b) || is_kana(b)) {
        c.put(b, kAttrPlain);
      } else {
        c.drop();
      }
      break;
  }
  return true;
}

// One character of a byte for the terminal line, from a copy: the raw byte's place may lie
// where the line moves its text.
inline void put_byte(TerminalLine& line, unsigned char b, unsigned char a) {
  if (!line.put(&b, &a, 1, 1)) line.skip(1);
}

// A backspace (with bs) on the terminal line: it erases, is kept as a byte or is ignored as
// the prompt rules decide; on an empty line it can only move the cursor back.
inline void terminal_backspace(TerminalLine& line, const Options& opt, MatchState& match,
                               const unsigned char* text, unsigned char b) {
  switch (line.size() == 0 ? BackspaceDecision::Erase
                           : backspace_decision(opt, match, text + line.start(),
                                                static_cast<long>(line.size()))) {
    case BackspaceDecision::Erase:
      if (!line.erase_last_ascii()) line.backspace();
      break;
    case BackspaceDecision::Keep:
      put_byte(line, b, kAttrPlain);
      break;
    case BackspaceDecision::Ignore:
      line.skip(1);
      break;
  }
}

// The general step with cr 4: the raw byte at c.p, or the escape sequence or character it
// opens, on the terminal line. A lone carriage return moves the cursor to the line's start,
// a line feed ends the line with all its text, a backspace that erases moves back (and at
// the line's end takes the character before it), and with ee and es the control sequences
// of cursor moves, erase in line and character deletion and insertion edit the line.
// False where the cleanup stops: before an escape character or a lead byte that the raw
// bytes cannot judge yet (unless `final`), and after a line feed once c.p has reached
// stop_at.
inline bool terminal_step(Cursor& c, const Flags& f, const Options& opt, MatchState& match,
                          std::size_t stop_at, bool final) {
  TerminalLine& line = *c.line;
  c.sync();
  const unsigned char b = c.text[c.p];
  switch (b) {
    case kEsc: {
      const int n = measure_escape<true>(c, f, final);
      if (n < 0) return false;
      const auto len = static_cast<std::size_t>(n);
      if (n == 0) {
        if (f.er) {
          line.skip(1);
        } else {
          put_byte(line, b, kAttrPlain);
        }
        ++c.p;
      } else if (f.es) {
        if (f.ee && c.text[c.p + 1] == '[') {
          line.control(read_control_sequence(c.text + c.p, len), len);
        } else {
          line.skip(len);
        }
        c.p += len;
      } else {
        // Kept: a unit of no columns.
        unsigned char bytes[kMaxEscapeLength];
        unsigned char attrs[kMaxEscapeLength];
        std::memcpy(bytes, c.text + c.p, len);
        std::memset(attrs, kAttrEscape, len);
        if (!line.put(bytes, attrs, len, 0)) line.skip(len);
        c.p += len;
      }
      break;
    }
    case kCr:
      line.carriage_return();
      ++c.p;
      break;
    case kLf:
      ++c.p;
      c.w = line.end();
      c.put(b, kAttrLineFeed);
      c.end_line();
      return c.p < stop_at;
    case 0x08:
    case 0x1D:
      ++c.p;
      if (!f.bs) {
        if (f.er) {
          line.skip(1);
        } else {
          put_byte(line, b, kAttrPlain);
        }
        break;
      }
      terminal_backspace(line, opt, match, c.text, b);
      break;
    case 0x09:
    case 0x07:
      put_byte(line, b, kAttrPlain);
      ++c.p;
      break;
    case 0x1C:
      put_byte(line, ' ', kAttrPlain);
      ++c.p;
      break;
    default:
      if (f.u8 && b >= 0x80) {
        const Utf8Unit u = utf8_decode(c.text + c.p, c.text + c.end);
        if (u.kind == Utf8Kind::kTruncated && !final) return false;  // more bytes decide
        const auto len = static_cast<std::size_t>(u.len);
        if (utf8_dropped(u, f)) {
          line.skip(len);
        } else {
          static constexpr unsigned char kPlain[kUtf8Max] = {kAttrPlain, kAttrPlain, kAttrPlain,
                                                             kAttrPlain};
          unsigned char bytes[kUtf8Max];
          std::memcpy(bytes, c.text + c.p, len);
          if (!line.put(bytes, kPlain, len, static_cast<unsigned>(utf8_unit_width(u)))) {
            line.skip(len);
          }
        }
        c.p += len;
      } else if (is_printable(b) || (!f.u8 && is_kana(b))) {
        std::size_t k = 1;
        if (f.u8) {
          k += printable_length(c.text, c.p + 1, c.end);
        } else {
          while (c.p + k < c.end && (is_printable(c.text[c.p + k]) || is_kana(c.text[c.p + k]))) {
            ++k;
          }
        }
        const std::size_t done = line.put_run(c.text + c.p, k, kAttrPlain);
        if (done < k) line.skip(k - done);
        c.p += k;
      } else if (!f.u8 && is_lead(b) && c.p + 1 == c.end && !final) {
        return false;  // its second byte decides
      } else if (!f.u8 && is_lead(b) && c.p + 1 < c.end && is_trail(c.text[c.p + 1])) {
        static constexpr unsigned char kPairAttrs[2] = {kAttrLead, kAttrSecond};
        const unsigned char pair[2] = {b, c.text[c.p + 1]};
        if (!line.put(pair, kPairAttrs, 2, 2)) line.skip(2);
        c.p += 2;
      } else if (f.er) {
        line.skip(1);  // a control byte or a lead byte without its second
        ++c.p;
      } else {
        put_byte(line, b, kAttrPlain);
        ++c.p;
      }
      break;
  }
  c.w = line.end();
  return true;
}

// True when the control sequence esc[0..n) leaves a terminal line whose cursor stands at
// its end as it was: all but cursor moves, erasing the line or its start, and deleting or
// inserting characters.
inline bool idle_at_line_end(const unsigned char* esc, std::size_t n) {
  const unsigned char final = esc[n - 1];
  if (final == 'm') return true;
  if (final != 'K' && final != 'D' && final != 'C' && final != 'P' && final != '@') return true;
  const ControlSequence cs = read_control_sequence(esc, n);
  return !cs.plain || (final == 'K' && cs.number == 0);
}

enum class Scan { Stop, General };

// The common cases outside a pairing, each with the very result of the general step: runs
// of printable bytes and katakana, line feeds (after a carriage return or not), escape
// sequences, runs of whole double-byte characters, a carriage return alone that is dropped,
// tabs, bells, 0x1C and control bytes of no special use. Stop where the cleanup stops (as
// general_step tells it), General at a byte that needs the general step. Without kModern,
// the options are the classic ones (ee and u8 off, cr 0 to 3), and the loop tests none of
// the others; without kLine there is no terminal line (cr 0 to 3), and the cursor need not
// tell one of what it did.
template <bool kModern, bool kLine>
[[gnu::always_inline]] inline Scan scan_common(Cursor& c, const Flags& f, const Options& opt,
                                               MatchState& match, std::size_t stop_at, bool final) {
  for (;;) {
    if (kModern && f.u8) {
      move_utf8_run(c.text, c.attr, c.p, c.w, c.end);
    } else {
      move_plain_run(c.text, c.attr, c.p, c.w, c.end);
    }
    if (c.p == c.end) return Scan::Stop;
    const unsigned char b = c.text[c.p];
    if (b == kCr) {
      if (c.p + 1 < c.end && c.text[c.p + 1] == kLf) {
        c.p += 2;
        c.put(kLf, kAttrLineFeed);
        c.end_line<kLine>();
        if (c.p >= stop_at) return Scan::Stop;
      } else if (f.cr_drops && c.end - c.p > 2) {
        ++c.p;  // a carriage return alone, with enough bytes after it to tell
      } else if (kModern && c.line != nullptr) {
        // At the end of a terminal line, carriage returns before a line feed change
        // nothing: the line feed ends the line with all its text.
        const std::size_t q = c.past_carriage_returns(c.p + 1);
        if (q == c.end || c.text[q] != kLf) return Scan::General;
        c.p = q;
      } else {
        return Scan::General;
      }
    } else if (b == kLf) {
      ++c.p;
      c.put(kLf, kAttrLineFeed);
      c.end_line<kLine>();
      if (c.p >= stop_at) return Scan::Stop;
    } else if (b == kEsc) {
      const int n = measure_escape<kModern>(c, f, final);
      if (n < 0) return Scan::Stop;
      if (n == 0) {
        ++c.p;
        if (!f.er) {
          c.put(b, kAttrPlain);
        } else {
          c.skipped<kLine>(1);
        }
      } else if (f.es) {
        // With ee a control sequence may edit a terminal line; at its end, one that moves
        // no cursor and erases nothing changes nothing (a colour, a mode, erase to the end).
        if (kLine && c.line != nullptr && f.ee && c.text[c.p + 1] == '[' &&
            !idle_at_line_end(c.text + c.p, static_cast<std::size_t>(n))) {
          return Scan::General;
        }
        c.p += static_cast<std::size_t>(n);
        c.skipped<kLine>(static_cast<std::size_t>(n));
      } else {
        keep_escape(c.text, c.attr, c.p, c.w, static_cast<std::size_t>(n), c.end);
      }
    } else if (kModern && f.u8 && b >= 0x80) {
      // What stops a UTF-8 run: an ill-formed part or a C1 control, dropped with er.
      const Utf8Unit u = utf8_decode(c.text + c.p, c.text + c.end);
      if (u.kind == Utf8Kind::kTruncated && !final) return Scan::Stop;  // more bytes decide
      if (!utf8_dropped(u, f)) return Scan::General;
      c.p += static_cast<std::size_t>(u.len);
      c.skipped<kLine>(static_cast<std::size_t>(u.len));
    } else if (kLine && c.line != nullptr && (b == 0x08 || b == 0x1D) && f.bs) {
      // A backspace at the end of a terminal line, as terminal_step takes it.
      ++c.p;
      c.sync();
      TerminalLine& line = *c.line;
      terminal_backspace(line, opt, match, c.text, b);
      c.w = line.end();
      if (!line.at_end()) return c.p == c.end ? Scan::Stop : Scan::General;
    } else if (is_lead(b) && c.p + 1 < c.end && is_trail(c.text[c.p + 1])) {
      move_pairs(c.text, c.attr, c.p, c.w, c.end);  // Japanese text
    } else if (is_plain_control(b)) {
      // Dropped with er, kept as a plain byte without.
      ++c.p;
      if (!f.er) {
        c.put(b, kAttrPlain);
      } else {
        c.skipped<kLine>(1);
      }
    } else if (b == 0x09 || b == 0x07 || b == 0x1C) {
      ++c.p;
      c.put(b == 0x1C ? ' ' : b, kAttrPlain);
    } else {
      return Scan::General;
    }
  }
}

// The cleanup outside a terminal line, from c to where it stops. The classic options take
// their own loop (without kModern), which tests none of the others.
template <bool kScan, bool kModern>
[[gnu::noinline]] Cursor clean_lines(Cursor c, const Flags& f, const Options& opt,
                                     MatchState& match, std::size_t stop_at, bool final) {
  while (c.p < c.end) {
    if (kScan && c.pair == 0 &&
        scan_common<kModern, false>(c, f, opt, match, stop_at, final) == Scan::Stop)
      break;
    if (!general_step<kModern>(c, f, opt, match, stop_at, final)) break;
  }
  return c;
}

// The cleanup proper. With kScan, the common cases outside a pairing skip the general step;
// without it every byte takes the general step.
template <bool kScan>
void clean_bytes(const Options& opt, MatchState& match, LogReader& r, std::size_t stop_at,
                 bool final) {
  const Flags f = flags_of(opt);
  if (f.u8 && r.at_start) {
    // A byte-order mark opening the log goes with er; its first bytes wait for the rest.
    const std::size_t n = r.data_end - r.proc;
    const unsigned char* s = r.text + r.proc;
    const bool prefix = n < kUtf8BomLength && std::memcmp(s, "\xEF\xBB\xBF", n) == 0;
    if (prefix && !final) return;
    r.at_start = false;
    if (f.er && utf8_has_bom(s, n)) r.proc += static_cast<std::uint32_t>(kUtf8BomLength);
  }
  Cursor c{r.text,      r.attr,   r.proc, r.wr, r.data_end, r.pairing, r.line_ends.get(),
           r.end_count, r.pending};
  if (f.cr == 4) {
    if (!r.terminal || r.terminal_utf8 != f.u8) {
      r.terminal = std::make_unique<TerminalLine>(r.text, r.attr, r.pending, r.area,
                                                  f.u8 ? kUtf8Cells : kSjisCells, kInPlaceBudget);
      r.terminal_utf8 = f.u8;
      r.terminal->appended(r.wr - r.pending);
    }
    r.terminal->set_limit(r.area);
    c.line = r.terminal.get();
    while (c.p < c.end) {
      if (kScan && c.line->at_end() &&
          scan_common<true, true>(c, f, opt, match, stop_at, final) == Scan::Stop) {
        break;
      }
      if (!terminal_step(c, f, opt, match, stop_at, final)) break;
    }
    c.sync();
  } else if (f.ee || f.u8) {
    c = clean_lines<kScan, true>(c, f, opt, match, stop_at, final);
  } else {
    c = clean_lines<kScan, false>(c, f, opt, match, stop_at, final);
  }
  r.proc = static_cast<std::uint32_t>(c.p);
  r.wr = static_cast<std::uint32_t>(c.w);
  r.pending = static_cast<std::uint32_t>(c.pending_start());
  r.pairing = c.pair;
  r.end_count = c.end_count;
}

}  // namespace

std::size_t terminal_line_head(const LogReader& r, std::size_t keep) {
  const TerminalLine& line = *r.terminal;
  const std::size_t size = line.size();
  std::size_t head = 0;
  while (head < size) {
    const Cell cell = (r.terminal_utf8 ? kUtf8Cells : kSjisCells)
                          .at(r.text + line.start(), r.attr + line.start(), head, size);
    if (head + cell.bytes + keep > size && head != 0) break;
    head += cell.bytes;
  }
  return line.start() + head;
}

BackspaceDecision backspace_decision(const Options& opt, MatchState& match,
                                     const unsigned char* line, long n) {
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

void clean_raw(const Options& opt, MatchState& match, LogReader& reader, std::size_t stop_at,
               bool final) {
  if (reader.byte_steps) {
    clean_bytes<false>(opt, match, reader, stop_at, final);
  } else {
    clean_bytes<true>(opt, match, reader, stop_at, final);
  }
}

}  // namespace qor
