// The search of a buffer's records for the first block of a list whose lines match them
// (block_match), inline for the engine's steps, which make it for every list they try.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/line_buffers.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/options.h"

namespace qor {

// Whether the n bytes at a and b are the same, both readable for n bytes. Up to 16 bytes
// are compared in two overlapping words.
inline bool same_bytes(const char* a, const unsigned char* b, unsigned n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(a, b, n) == 0;
}

// Whether a record's text begins with the n bytes of a literal, n no more than the text's
// room: compared in one move, as the text is padded with zero bytes to its end (a literal
// that matched past the text's end would end with a zero byte, which no text holds).
inline bool begins_with_literal(const char* line, const unsigned char* literal, unsigned n) {
  return same_bytes(line, literal, n) && literal[n - 1] != 0;
}

// Whether the line matches the pattern, for a pattern that is an anchored literal alone:
// begins_with_literal. -1 when the matcher must tell: another pattern, a literal longer
// than the room, or option em, with which the matcher sees the line without escape
// sequences.
inline int whole_literal_match(const Options& opt, const unsigned char* form, const char* line,
                               unsigned room) {
  const LeadingLiteral lit = leading_literal(form);
  if (!lit.anchored || lit.bytes == nullptr || !lit.alone || opt.em != 0) return -1;
  const unsigned n = static_cast<unsigned>(lit.length);
  if (n > room) return -1;
  return begins_with_literal(line, lit.bytes, n) ? 1 : 0;
}

// The first block of the list whose lines match the records from start on (records marked
// "d" passed over); its offset goes to *offset. Returns its number of lines, or 0.
inline int match_list(const Options& opt, MatchState& match, const LineBuffer& b, const Block* list,
                      int start, int* offset) {
  char* const* slots = b.slots;
  const int count = b.count;
  const unsigned text = b.text_at;
  const unsigned room = b.text_length;
  for (const Block* blk = list; blk != nullptr; blk = blk->next) {
    const BlockLine* l = blk->lines;
    if (l == nullptr) continue;
    int p = start < 0 ? 0 : start;
    int n = 0;
    for (; l != nullptr; l = l->next, ++p, ++n) {
      while (p <= count && slots[p][kMarkColumn] == 'd') ++p;
      if (p > count) break;
      const char* line = slots[p] + text;
      bool hit;
      // Told here, the search is left out: the group table is read only after a search that
      // matched, so a failed search leaves nothing that is read. With option em the matcher
      // sees the line without escape sequences, and only it can tell.
      if (opt.em == 0 && misses_at_first_byte(l->pattern, line)) {
        hit = false;
      } else {
        const int whole = whole_literal_match(opt, l->pattern, line, room);
        hit = whole >= 0 ? whole == 1 : match_pattern(opt, match, line, l->pattern) >= 0;
      }
      if (hit == ((l->flags & kLineMustNotMatch) != 0)) break;
    }
    if (l == nullptr) {
      if (offset != nullptr) *offset = blk->offset1;
      return n;
    }
  }
  return 0;
}

}  // namespace qor
