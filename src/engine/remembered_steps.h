// The remembered steps. Most lines of a log match no list, and most steps find statuses
// that an earlier step found. A step that depends on nothing but the statuses before it,
// the class of the line's first byte, the states out of reach of the line and the
// outcomes of the searches it made is remembered; a later step that finds the same makes
// those searches alone, in the same order, and when they have the same outcomes it changes
// what the remembered one changed. The walk remains the one that decides: it records what
// it did.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/first_bytes.h"
#include "engine/state_set.h"
#include "engine/walk.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/limits.h"

namespace qor {

// A step remembered for the statuses before it and the line: the lists its walk tried, in
// order, and whether each matched, and the statuses it changed.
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
// last used), the classes of first bytes that no list tells apart, and per class the step
// found last and the count it was found at.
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

// Allocates the remembered steps once (none when the memory is not there: every step is
// then walked) and works out the classes of first bytes from the script's lists.
void prepare_remembered_steps(const Script& script, EngineState& engine);

// Forgets every remembered step: they were taken for other statuses or lists.
void forget_remembered_steps(EngineState& engine);

// Whether the step depends on nothing but the statuses, the line's first byte, the states
// out of reach and the outcomes of its searches: with the marked-state stack empty and no
// countdown running. Off for a plain walk, which has no line to tell.
inline bool may_remember(const EngineState& e) {
  return e.memo_enabled && e.memos != nullptr && e.top < 0 && e.states.head_begin_pending.empty() &&
         e.states.tail_pending.empty();
}

// What finds the remembered steps for a line: the class of its first byte and the states
// its bytes keep out of reach that the class does not tell.
struct StepKey {
  int line_class = 0;
  StateSet held_out;
  std::uint64_t tag = 0;  // 0 until worked out
  bool tried = false;     // a step found by the class or a link did not fit
};

// Repeats a remembered step that fits the statuses and the line (with a text, and
// may_remember), if one does; true when one was repeated. Otherwise the key says where
// walk_and_remember stores the walked step.
bool repeat_remembered_step(const EngineRun& run, const StepLine& line, StepKey& key);

// The walk of the step, recorded and remembered when it may be repeated.
void walk_and_remember(const EngineRun& run, const StepLine& line, StepKey& key);

// The pattern of a list of one block of one line at offset 0 that must match, when it is an
// anchored literal alone: the search of the list compares the line with it. Null otherwise.
inline const unsigned char* sole_literal(const Block* list) {
  if (list->next != nullptr || list->offset1 != 0) return nullptr;
  const BlockLine* l = list->lines;
  if (l == nullptr || l->next != nullptr || (l->flags & kLineMustNotMatch) != 0) return nullptr;
  const LeadingLiteral lit = leading_literal(l->pattern);
  if (!lit.anchored || lit.bytes == nullptr || !lit.alone) return nullptr;
  return l->pattern;
}

// Notes a search of the list (f: its first bytes) in the step being recorded: its outcome,
// if the step may still be repeated from the outcomes of its searches (a plain list, a
// match at offset 0).
inline void record_search(EngineState& e, const FirstBytes& f, const Block* list, bool matched,
                          int k) {
  StepMemo& m = e.memos->scratch;
  if (!m.usable) return;
  if (f.list != list || !f.plain || (matched && k != 0) || m.consulted == StepMemo::kConsults) {
    m.usable = false;
    return;
  }
  m.consults[m.consulted++] = StepMemo::Consult{list, sole_literal(list), matched};
}

// The step being recorded is not to be repeated (it may rewrite held records).
inline void rule_out_recording(EngineState& e) {
  e.memos->scratch.usable = false;
}

}  // namespace qor
