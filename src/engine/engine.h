// The state engine: the delete step on the delete buffer and the engine step that fixes
// every state's status for the oldest line of the head buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/limits.h"

namespace qor {

struct Options;
struct Script;
struct MatchState;
struct LineBuffers;
struct Block;
namespace host {
struct File;
}

struct MarkedEntry {
  int state = -1;
  char mark = 0;
};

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

// A set of state numbers, a bit per state.
struct StateSet {
  static constexpr int kWords = (kMaxStates + 63) / 64;
  std::uint64_t w[kWords] = {};

  bool empty() const {
    std::uint64_t any = 0;
    for (std::uint64_t x : w) any |= x;
    return any == 0;
  }
  bool has(int c) const { return ((w[c >> 6] >> (c & 63)) & 1) != 0; }
  void add(int c) { w[c >> 6] |= std::uint64_t{1} << (c & 63); }
  void put(int c, bool on) {
    const std::uint64_t b = std::uint64_t{1} << (c & 63);
    w[c >> 6] = on ? (w[c >> 6] | b) : (w[c >> 6] & ~b);
  }
  // The smallest member that is c or above, or -1.
  int next(int c) const {
    int i = c >> 6;
    if (i >= kWords) return -1;
    std::uint64_t x = w[i] & (~std::uint64_t{0} << (c & 63));
    while (x == 0) {
      if (++i == kWords) return -1;
      x = w[i];
    }
    return i * 64 + std::countr_zero(x);
  }
  // Calls f(c) for every member c in ascending order; the set is read as it was before.
  template <class F>
  void each(F f) const {
    for (int i = 0; i < kWords; ++i) {
      for (std::uint64_t x = w[i]; x != 0; x &= x - 1) f(i * 64 + std::countr_zero(x));
    }
  }
  StateSet& operator|=(const StateSet& o) {
    for (int i = 0; i < kWords; ++i) w[i] |= o.w[i];
    return *this;
  }
  friend bool operator==(const StateSet& a, const StateSet& b) {
    std::uint64_t diff = 0;
    for (int i = 0; i < kWords; ++i) diff |= a.w[i] ^ b.w[i];
    return diff == 0;
  }
  friend StateSet operator&(StateSet a, const StateSet& b) {
    for (int i = 0; i < kWords; ++i) a.w[i] &= b.w[i];
    return a;
  }
  friend StateSet operator|(StateSet a, const StateSet& b) { return a |= b; }
  friend StateSet operator~(StateSet a) {
    for (std::uint64_t& x : a.w) x = ~x;
    return a;
  }
};

// A step remembered for the statuses before it and the line (see engine.cpp): the lists its
// walk tried, in order, and whether each matched, and the statuses it changed.
struct StepMemo {
  static constexpr int kConsults = 12;
  static constexpr int kChanges = 16;
  struct Consult {
    const Block* list;
    const unsigned char* literal;  // the list's one pattern, an anchored literal alone, or null
    bool matched;
  };
  struct Change {
    unsigned char state;
    char status;
  };
  static constexpr int kLinks = 8;
  // A step found right after this one, for a line of class line_class, while the slot it
  // is in still holds the step stored as number `stored`.
  struct Link {
    StepMemo* to = nullptr;
    std::uint64_t stored = 0;
    int line_class = -1;
  };
  std::uint64_t tag = 0;  // 0: the slot holds nothing
  int line_class = 0;
  std::uint64_t stored = 0;  // the number of the step the slot holds, counted by all stores
  // The steps found after this one, by the low bits of their classes: a step leaves the
  // statuses as they were after it the last time, so they are found again after it.
  Link links[kLinks];
  StateSet held_out;  // the states the line's bytes kept out of reach of every list
  // The engine's sets of states a step leaves as they are, for the statuses after it.
  StateSet unmoved_without_list;
  StateSet unmoved_always;
  int consulted = 0;
  int changed = 0;
  bool usable = false;  // while it is recorded: nothing has turned up that rules it out
  char before[kMaxStates] = {};
  Consult consults[kConsults] = {};
  Change changes[kChanges] = {};
};

// The remembered steps, two for each low byte of their tags (recent: the one of the two
// last used), the classes of first bytes that no list tells apart, worked out by
// reset_states, and per class the step found last and the count it was found at.
struct StepMemos {
  static constexpr int kSets = 256;
  StepMemo ways[kSets][2];
  unsigned char recent[kSets] = {};
  unsigned char first_class[256] = {};
  std::uint64_t found_at[256] = {};  // 0 for none
  StepMemo* found[256] = {};
  // The step that made the statuses as they are, while the count of changes is last_at.
  StepMemo* last = nullptr;
  std::uint64_t last_at = 0;
  std::uint64_t stores = 1;  // steps stored
  StepMemo scratch;          // the step being recorded, copied to its slot if it may be repeated
};

struct EngineState {
  MarkedEntry stack[kMarkedStack];
  int top = -1;
  // Which states the stack filter lets move under the entry {filter_state, filter_mark},
  // worked out again whenever the top entry differs from it.
  int filter_state = -1;
  char filter_mark = 0;
  bool moves[kMaxStates] = {};
  // Per state, for its head, begin and tail lists: worked out by reset_states.
  FirstBytes head_first[kMaxStates];
  FirstBytes begin_first[kMaxStates];
  FirstBytes tail_first[kMaxStates];
  FirstBytes delete_first;  // of the delete and no-out blocks
  FirstBytes noout_first;
  // For each first byte of a line, true when neither the delete nor the no-out blocks can
  // match it; all false until reset_states works them out.
  bool no_delete_step[256] = {};
  // For each first byte of a line, the states none of whose lists can match it; all clear
  // until reset_states works them out from the lists it finds.
  StateSet no_list_matches[256];
  // The filters of the states whose every list is told by its first bytes and held bytes,
  // some of them by held bytes (a line may keep them out of reach of every list as well),
  // in ascending order of the states: held_count of them.
  StateFilter held_filters[kMaxStates];
  int held_count = 0;
  // The statuses and pending countdowns of the states as sets, kept equal to the state
  // records by every change the engine makes and worked out afresh by reset_states: a step
  // finds the states it must visit from them without reading every record.
  StateSet outside;             // status "-"
  StateSet inside;              // status "+"
  StateSet beginning;           // status "b"
  StateSet head_begin_pending;  // head or begin countdown not 0
  StateSet tail_pending;        // tail countdown not 0
  // The shape of the hierarchy, worked out by reset_states.
  StateSet all;
  StateSet top_level;
  StateSet children[kMaxStates];  // the states right below each state
  int states_known = 0;           // states the sets were worked out for
  // Per state, its status and pending countdowns as the sets hold them (see note in
  // engine.cpp), and as they were when the two sets below were worked out from them.
  std::uint16_t noted[kMaxStates] = {};
  std::uint16_t settled[kMaxStates] = {};
  // The status of every state as its record holds it, in state-number order: the state
  // columns of the current line once a step is done.
  char statuses[kMaxStates] = {};
  std::uint64_t status_hash = 0;  // of them, worked out by note and note_all
  int zero_statuses = 0;          // of them, those that are zero bytes
  StateSet touched;               // states whose noted code may differ from the settled one
  // The states a step leaves as they are while the marked-state stack is empty: those
  // that no list of theirs can change (when none can match the line), and the others.
  StateSet unmoved_without_list;
  StateSet unmoved_always;
  // The remembered steps, allocated once by reset_states (none: every step is walked);
  // whether the step being walked is recorded into their scratch.
  std::unique_ptr<StepMemos> memos;
  host::File* deleted_file = nullptr;  // where the delete step writes, or null
  bool recording = false;
  // Counts the changes of any state's noted code and of the remembered steps: the step
  // found for a class at a count holds for that class as long as the count stays.
  std::uint64_t generation = 1;
  std::uint64_t repeated = 0;  // steps repeated from remembered ones (tests, benchmarks)
  bool memo_enabled = true;    // off: every step is walked (tests compare the two)
};

// Whether the text, of which `readable` bytes can be read (its zero byte among them),
// holds byte c before its zero byte: strchr, sixteen bytes at a time inline.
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

int block_match(Options& opt, MatchState& match, LineBuffers& lines, Block* list, int* offset,
                int buffer, int start);
char* delete_step(Options& opt, Script& script, MatchState& match, EngineState& engine,
                  LineBuffers& lines);
char* engine_step(Options& opt, Script& script, MatchState& match, EngineState& engine,
                  LineBuffers& lines);
void reset_states(Script& script, EngineState& engine);

}  // namespace qor
