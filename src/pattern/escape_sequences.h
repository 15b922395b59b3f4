// The recogniser of escape sequences in log text, in two sets: the classic one, a fixed list
// of the sequences that old host terminals sent, and the whole syntax of control functions
// that today's terminals and programs use (control sequences, control strings, escapes with
// intermediate bytes). The log cleanup and the matcher's escape filter both ask it.
//
// It judges the bytes from one escape character on and tells one of three things: a whole
// sequence of some length; no sequence (the escape character is then text, or is dropped);
// or that the data ended inside what could still become a sequence and more bytes may
// follow, so that the caller can wait for them instead of judging a cut piece, and its
// result never depends on where a read of the log ended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr unsigned char kEscapeByte = 0x1B;

// Which sequences are recognised.
enum class EscapeSet : unsigned char {
  // ESC = r c (r and c 0x20 or above), ESC ) 0, ESC ) 3, ESC M, ESC E, ESC D, ESC *, and
  // ESC [ followed by digits, '>', ';' and blanks and one of the finals "HfABCDJKMLsunlhm".
  Classic,
  // Control sequences ESC [ (bytes 0x20-0x3F) final 0x40-0x7E; control strings ESC ] (OSC),
  // ESC P, ESC X, ESC ^ and ESC _ ended by ST (ESC \) or, for OSC only, BEL; escapes
  // ESC (bytes 0x20-0x2F) final 0x30-0x7E. Every classic sequence but ESC = r c and ESC * is
  // one of these with the same length; those two read as ESC = (two bytes) and as ESC *
  // with a final byte after it.
  Ecma48,
};

// The longest sequence of the Ecma48 set, escape character and terminator included. A
// control string (or any other form) not ended within it is no sequence, so that a stray
// introducer costs a bounded look ahead.
inline constexpr std::size_t kMaxEscapeLength = 4096;

enum class EscapeVerdict : unsigned char {
  Sequence,     // `length` bytes from the escape character on are one sequence
  NotSequence,  // no sequence starts at this escape character
  NeedMore,     // the data ended inside a possible sequence and more bytes may follow
};

struct EscapeMatch {
  EscapeVerdict verdict;
  std::uint32_t length;  // escape character included; 0 unless verdict is Sequence
  bool operator==(const EscapeMatch&) const = default;
};

// Judges the bytes at esc[0] (an escape character) up to esc[available - 1]; reads no byte
// past them. `more` tells that further bytes may follow the data (false at the end of the
// file and for a whole line): without it the verdict is never NeedMore, and a cut sequence
// is no sequence. A line feed ends every form of the Ecma48 set: a sequence cut by one is no
// sequence, and no sequence ever holds one.
//
// With EscapeSet::Classic, the verdicts and lengths are exactly those of the classic
// recogniser (escape_sequence_length), and NeedMore is given just when more bytes could
// still make the bytes a recognised sequence.
EscapeMatch match_escape(const unsigned char* esc, std::size_t available, bool more, EscapeSet set);

// What a line model needs of a control sequence ESC [ ... final.
struct ControlSequence {
  unsigned char final = 0;  // 0x40-0x7E
  // The parameters hold only digits and ';' and there is no intermediate byte: the form of
  // the standard commands (a private marker such as '?' or '>', or an intermediate byte,
  // makes some other command of the same final byte).
  bool plain = false;
  bool has_number = false;  // the first parameter is written
  unsigned number = 0;      // its value, 0 when absent, at most kMaxParameter

  // The count of a cursor move or of a character insertion or deletion: a missing or zero
  // first parameter counts as 1.
  unsigned count() const { return number == 0 ? 1 : number; }
};

inline constexpr unsigned kMaxParameter = 65535;

// Reads the control sequence of `length` bytes at esc, which match_escape found to be one
// with esc[1] == '['.
ControlSequence read_control_sequence(const unsigned char* esc, std::size_t length);

}  // namespace qor
