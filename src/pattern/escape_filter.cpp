// Escape sequences: ESC = r c, ESC ) 0|3, ESC M|E|D|*, and ESC [ params final.
#include "pattern/escape_filter.h"

namespace qor {

namespace {

constexpr bool is_parameter(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '>' || c == ';' || c == ' ';
}

}  // namespace

int escape_sequence_length(const unsigned char* text, std::size_t pos, std::size_t end) {
  if (pos >= end) return 0;
  switch (text[pos]) {
    case '=':
      return (pos + 2 < end && text[pos + 1] >= 0x20 && text[pos + 2] >= 0x20) ? 4 : 0;
    case ')':
      return (pos + 1 < end && (text[pos + 1] == '3' || text[pos + 1] == '0')) ? 3 : 0;
    case 'M':
    case 'E':
    case 'D':
    case '*':
      return 2;
    case '[': {
      // The count starts at 2 for the escape character and '[', and the final byte adds one, so
      // "[1;32m" gives 2 + 4 + 1 = 7.
      int count = 2;
      std::size_t i = pos + 1;
      while (i < end && is_parameter(text[i])) {
        ++count;
        ++i;
      }
      return (i < end && is_csi_final(text[i])) ? count + 1 : 0;
    }
    default:
      return 0;
  }
}

int escape_sequence_length(const unsigned char* text, std::size_t pos, std::size_t end,
                           EscapeSet set) {
  if (set == EscapeSet::Classic) return escape_sequence_length(text, pos, end);
  // With pos at 0 no byte stands before it to be the escape character, and a pos beyond end would
  // spoil the unsigned length passed below. A pos equal to end goes on: the escape character alone
  // is then judged, and is no sequence.
  if (pos == 0 || pos > end) return 0;
  const EscapeMatch m = match_escape(text + pos - 1, end - pos + 1, false, set);
  return m.verdict == EscapeVerdict::Sequence ? static_cast<int>(m.length) : 0;
}

}  // namespace qor
