// The two recognisers behind match_escape. Each walks the bytes of one sequence once and
// keeps no state; the verdict NeedMore comes only from running out of data.
#include "pattern/escape_sequences.h"

#include "pattern/escape_filter.h"

namespace qor {

namespace {

constexpr unsigned char kBel = 0x07;
constexpr unsigned char kLf = 0x0A;

constexpr EscapeMatch sequence(std::size_t length) {
  return {EscapeVerdict::Sequence, static_cast<std::uint32_t>(length)};
}
constexpr EscapeMatch no_sequence() {
  return {EscapeVerdict::NotSequence, 0};
}
// The data ran out inside a possible sequence.
constexpr EscapeMatch cut(bool more) {
  return more ? EscapeMatch{EscapeVerdict::NeedMore, 0} : no_sequence();
}

// --- The classic set ---

constexpr bool is_classic_parameter(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '>' || c == ';' || c == ' ';
}

// classic -> ESC "=" r c | ESC ")" ("0" | "3") | ESC ("M" | "E" | "D" | "*")
//          | ESC "[" {parameter} final
// A form whose bytes ran out is undecided only while more bytes could complete it.
EscapeMatch match_classic(const unsigned char* esc, std::size_t n, bool more) {
  if (n < 2) return cut(more);
  switch (esc[1]) {
    case '=':
      if (n >= 3 && esc[2] < 0x20) return no_sequence();
      if (n < 4) return cut(more);
      return esc[3] >= 0x20 ? sequence(4) : no_sequence();
    case ')':
      if (n < 3) return cut(more);
      return esc[2] == '0' || esc[2] == '3' ? sequence(3) : no_sequence();
    case 'M':
    case 'E':
    case 'D':
    case '*':
      return sequence(2);
    case '[': {
      std::size_t i = 2;
      while (i < n && is_classic_parameter(esc[i])) ++i;
      if (i == n) return cut(more);
      return is_csi_final(esc[i]) ? sequence(i + 1) : no_sequence();
    }
    default:
      return no_sequence();
  }
}

// --- The Ecma48 set ---

constexpr bool is_intermediate(unsigned char c) {
  return c >= 0x20 && c <= 0x2F;
}

constexpr bool is_string_introducer(unsigned char c) {
  return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}

// The look ahead of one sequence: never past the data, never past the longest sequence.
constexpr std::size_t limit(std::size_t n) {
  return n < kMaxEscapeLength ? n : kMaxEscapeLength;
}

// Ends a form whose bytes before `i` were all inside it and that has no room left at `i`:
// the data's end (undecided), or the longest sequence (no sequence). A final byte or a
// terminator found before `i` always fits the longest sequence.
constexpr EscapeMatch ran_out(std::size_t i, std::size_t n, bool more) {
  return i == n && n < kMaxEscapeLength ? cut(more) : no_sequence();
}

// control sequence -> ESC "[" {byte 0x20-0x3F} final 0x40-0x7E
// Parameter bytes (0x30-0x3F) come before intermediate bytes (0x20-0x2F) in a well-formed
// sequence; one with a parameter byte after an intermediate is still taken whole up to its
// final byte, as a terminal consumes it (and as the classic set reads a blank among digits).
EscapeMatch match_control_sequence(const unsigned char* esc, std::size_t n, bool more) {
  const std::size_t end = limit(n);
  std::size_t i = 2;
  while (i < end && esc[i] >= 0x20 && esc[i] <= 0x3F) ++i;
  if (i == end) return ran_out(i, n, more);
  return esc[i] >= 0x40 && esc[i] <= 0x7E ? sequence(i + 1) : no_sequence();
}

// control string -> ESC introducer {any byte but line feed} (ESC "\" | BEL, for OSC only)
EscapeMatch match_control_string(const unsigned char* esc, std::size_t n, bool more) {
  const bool osc = esc[1] == ']';
  const std::size_t end = limit(n);
  for (std::size_t i = 2; i < end; ++i) {
    const unsigned char c = esc[i];
    if (c == kLf) return no_sequence();
    if (c == kBel && osc) return sequence(i + 1);
    if (c == kEscapeByte) {
      if (i + 1 == end) return ran_out(i + 1, n, more);
      if (esc[i + 1] == '\\') return sequence(i + 2);
    }
  }
  return ran_out(end, n, more);
}

// escape -> ESC {intermediate 0x20-0x2F} final 0x30-0x7E
EscapeMatch match_plain_escape(const unsigned char* esc, std::size_t n, bool more) {
  const std::size_t end = limit(n);
  std::size_t i = 1;
  while (i < end && is_intermediate(esc[i])) ++i;
  if (i == end) return ran_out(i, n, more);
  return esc[i] >= 0x30 && esc[i] <= 0x7E ? sequence(i + 1) : no_sequence();
}

EscapeMatch match_ecma48(const unsigned char* esc, std::size_t n, bool more) {
  if (n < 2) return cut(more);
  const unsigned char c = esc[1];
  if (c == '[') return match_control_sequence(esc, n, more);
  if (is_string_introducer(c)) return match_control_string(esc, n, more);
  if (c >= 0x20 && c <= 0x7E) return match_plain_escape(esc, n, more);
  return no_sequence();
}

}  // namespace

EscapeMatch match_escape(const unsigned char* esc, std::size_t available, bool more,
                         EscapeSet set) {
  return set == EscapeSet::Classic ? match_classic(esc, available, more)
                                   : match_ecma48(esc, available, more);
}

ControlSequence read_control_sequence(const unsigned char* esc, std::size_t length) {
  ControlSequence cs;
  if (length < 3) return cs;
  cs.final = esc[length - 1];
  cs.plain = true;
  bool first = true;  // still in the first parameter
  for (std::size_t i = 2; i + 1 < length; ++i) {
    const unsigned char c = esc[i];
    if (c >= '0' && c <= '9') {
      if (first) {
        cs.has_number = true;
        const unsigned v = cs.number * 10 + (c - '0');
        cs.number = v < kMaxParameter ? v : kMaxParameter;
      }
    } else if (c == ';') {
      first = false;
    } else {
      cs.plain = false;
    }
  }
  return cs;
}

}  // namespace qor
