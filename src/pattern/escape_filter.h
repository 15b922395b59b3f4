// The recogniser of terminal escape sequences, shared by the log cleanup and the matcher.
#pragma once

#include <cstddef>

#include "pattern/escape_sequences.h"

namespace qor {

// The final bytes that end a recognised "ESC [ params final" sequence.
constexpr bool is_csi_final(unsigned char c) {
  switch (c) {
    case 'H':
    case 'f':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'J':
    case 'K':
    case 'M':
    case 'L':
    case 's':
    case 'u':
    case 'n':
    case 'l':
    case 'h':
    case 'm':
      return true;
    default:
      return false;
  }
}

// The length, escape character included, of the sequence whose escape character stands just
// before text[pos]; 0 when none is recognised. Never reads at or past text[end].
int escape_sequence_length(const unsigned char* text, std::size_t pos, std::size_t end);

// The set of option ee: every escape sequence, or the classic set alone.
constexpr EscapeSet escape_set(int ee) {
  return ee != 0 ? EscapeSet::Ecma48 : EscapeSet::Classic;
}

// As above, by the set given, for text that is whole (a line): a sequence cut by its end or
// by a line feed is none.
int escape_sequence_length(const unsigned char* text, std::size_t pos, std::size_t end,
                           EscapeSet set);

}  // namespace qor
