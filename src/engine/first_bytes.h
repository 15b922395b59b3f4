// The first-byte filters: from the literals that lead the patterns of a block list, which
// lines the list can match at all, by the line's first byte and by bytes the line must
// hold. A step passes over the lists, and the states, that the line cannot reach, and the
// delete step over lines that no delete or no-out block can match. Worked out once per log
// file by reset_states.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/state_set.h"
#include "script/script.h"
#include "support/limits.h"

namespace qor {

// The lines a block list can match, for lists whose every block begins with a literal:
// the first bytes of those that begin with an anchored one (a line beginning with another
// byte matches none of them), and a byte of each of the others' literal (a line holding
// none of those bytes matches none of them).
struct FirstBytes {
  static constexpr int kHeld = 4;
  const Block* list = nullptr;  // the list they were worked out for
  bool any = true;              // any line may match
  // None of the list's patterns sets groups or reads variables: a search of it changes
  // nothing that is read later, and its outcome depends on the lines alone.
  bool plain = false;
  std::uint64_t bits[4] = {};
  int held = 0;  // blocks led by a literal that is not anchored, up to kHeld
  unsigned char held_bytes[kHeld] = {};

  // Whether a line with that first byte may match, whatever else it holds.
  bool may_begin(const Block* l, unsigned char first) const {
    return l != list || any || held > 0 || ((bits[first >> 6] >> (first & 63)) & 1) != 0;
  }
};

// What lets a line pass a state over when every list of the state is told by first bytes
// and held bytes: the first bytes of all its lists and the bytes held by any of them (a line
// beginning with none of those bytes and holding none of these matches no list of it).
struct StateFilter {
  static constexpr int kHeld = 3 * FirstBytes::kHeld;
  int state = -1;
  const Block* lists[3] = {};  // the head, begin and tail lists they were worked out for
  std::uint64_t bits[4] = {};
  int held = 0;
  unsigned char held_bytes[kHeld] = {};
};

// The filters of every list of the script.
struct LineFilters {
  // Per state, for its head, begin and tail lists.
  FirstBytes head_first[kMaxStates];
  FirstBytes begin_first[kMaxStates];
  FirstBytes tail_first[kMaxStates];
  FirstBytes delete_first;  // of the delete and no-out blocks
  FirstBytes noout_first;
  // For each first byte of a line, true when neither the delete nor the no-out blocks can
  // match it; all false until they are worked out.
  bool no_delete_step[256] = {};
  // For each first byte of a line, the states none of whose lists can match it; all clear
  // until they are worked out from the lists.
  StateSet no_list_matches[256];
  // The filters of the states whose every list is told by its first bytes and held bytes,
  // some of them by held bytes (a line may keep them out of reach of every list as well),
  // in ascending order of the states: held_count of them.
  StateFilter held_filters[kMaxStates];
  int held_count = 0;
};

// Works out the filters of the script's lists.
void work_out_filters(const Script& script, LineFilters& filters);

// A state's three block lists (head, begin and tail) with what their first bytes tell.
using ListKind = std::pair<const Block*, const FirstBytes*>;
inline std::array<ListKind, 3> list_kinds(const LineFilters& f, const StateRecord& st, int c) {
  return {{{st.head_blocks, &f.head_first[c]},
           {st.begin_blocks, &f.begin_first[c]},
           {st.tail_blocks, &f.tail_first[c]}}};
}

// Whether a line of that first byte (-1: not known) may match the list.
inline bool may_begin(const FirstBytes& f, const Block* list, int first) {
  return first < 0 || f.may_begin(list, static_cast<unsigned char>(first));
}

// Whether the text, of which `readable` bytes can be read (its zero byte among them),
// holds byte c before its zero byte: holds_byte_plain, sixteen bytes at a time.
inline bool holds_byte(const char* text, std::size_t readable, char c) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= readable; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    const unsigned end = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    if ((hit | end) != 0)
      return hit != 0 && (end == 0 || std::countr_zero(hit) < std::countr_zero(end));
  }
#else
  static_cast<void>(readable);
#endif
  return std::strchr(text + i, c) != nullptr;
}

// The plain look-up that holds_byte makes faster, its reference in the tests.
inline bool holds_byte_plain(const char* text, char c) {
  return std::strchr(text, c) != nullptr;
}

// Which bytes a line holds, each looked up in it once.
struct HeldLookup {
  explicit HeldLookup(const char* t) : text(t) {}
  const char* text;
  int count = 0;
  // Only the first `count` entries are ever read.
  unsigned char byte[8];
  bool present[8];

  bool holds(unsigned char b) {
    for (int i = 0; i < count; ++i) {
      if (byte[i] == b) return present[i];
    }
    bool p = holds_byte_plain(text, static_cast<char>(b));
    if (count < 8) {
      byte[count] = b;
      present[count] = p;
      ++count;
    }
    return p;
  }
};

// Whether the list may match the line of that text: by its first byte, or by a held byte
// that the line holds.
inline bool may_match(const FirstBytes& f, const Block* list, const char* text, HeldLookup& found) {
  if (list == nullptr) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (f.list != list || f.any || ((f.bits[first >> 6] >> (first & 63)) & 1) != 0) return true;
  for (int i = 0; i < f.held; ++i) {
    if (found.holds(f.held_bytes[i])) return true;
  }
  return false;
}

// The states whose lists cannot match the line of that text, a record's text with
// `readable` bytes from it (its padding after the zero byte among them): by its first
// byte, and by the bytes it holds for the states whose lists are all told by those.
[[gnu::always_inline]] inline StateSet out_of_reach(const Script& sc, const LineFilters& lf,
                                                    const char* text, std::size_t readable) {
  const int first = static_cast<unsigned char>(text[0]);
  StateSet no_list = lf.no_list_matches[first];
  // A state with a filter has a list led by a held byte, which any first byte may begin:
  // it is never in no_list yet.
  for (const StateFilter* f = lf.held_filters; f != lf.held_filters + lf.held_count; ++f) {
    const StateRecord& st = sc.states[f->state];
    if (((f->bits[first >> 6] >> (first & 63)) & 1) != 0 || f->lists[0] != st.head_blocks ||
        f->lists[1] != st.begin_blocks || f->lists[2] != st.tail_blocks) {
      continue;
    }
    // Few filters share a byte: each byte is looked up on its own. A filter holds one
    // byte at least.
    bool hit = holds_byte(text, readable, static_cast<char>(f->held_bytes[0]));
    for (int i = 1; !hit && i < f->held; ++i) {
      hit = holds_byte(text, readable, static_cast<char>(f->held_bytes[i]));
    }
    if (!hit) no_list.add(f->state);
  }
  return no_list;
}

}  // namespace qor
