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
#include "engine/line_buffers.h"
#include "engine/list_search.h"
#include "engine/state_set.h"
#include "engine/statuses.h"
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
    // When the list's one pattern is an anchored literal alone, the literal's bytes (else
    // null) and their count.
    const unsigned char* literal;
    unsigned length;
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

// Repeats a remembered step: when every search it made has the same outcome now, the
// step changes what it changed then. False (and no status changed) when one differs; the
// walk then makes those searches again, with the same outcomes up to that one.
// The line of text is the one the searches look at first.
[[gnu::always_inline]] inline bool replay(const EngineRun& run, const StepMemo& m,
                                          const char* text) {
  const Options& opt = run.opt;
  MatchState& match = run.match;
  const LineBuffer& hb = run.lines.buf[kHeadBuffer];
  for (int i = 0; i < m.consulted; ++i) {
    const StepMemo::Consult& c = m.consults[i];
    // A sole anchored literal is compared here as the search would compare it (the steps
    // are remembered only while the matcher sees the record's own text).
    int k = 0;
    const bool matched = c.literal != nullptr && c.length <= hb.text_length
                             ? begins_with_literal(text, c.literal, c.length)
                             : match_list(opt, match, hb, c.list, 1, &k) != 0;
    if (matched != c.matched || k != 0) return false;
  }
  StateStatuses& ss = run.engine.states;
  for (int i = 0; i < m.changed; ++i) {
    const StepMemo::Change& d = m.changes[i];
    ss.status[d.state] = d.status;
    note(ss, d.state);
  }
  // The statuses are the ones the step left: settle would work out the sets it left.
  if (!ss.touched.empty()) {
    ss.touched.each([&ss](int c) { ss.settled[c] = ss.noted[c]; });
    ss.touched = StateSet{};
    ss.unmoved_without_list = m.unmoved_without_list;
    ss.unmoved_always = m.unmoved_always;
  }
  return true;
}

// After remembered step m was repeated on a line of that class, at count `at` of the
// changes before it: m is kept over the other step of its set and found for the class while
// nothing changes; with link (found by its tag), it is also found from then on after the
// step that made the statuses it found. A step found by its class or by a link is not
// linked again: that store on every line costs more than it saves.
inline void repeated(EngineState& e, StepMemo& m, int line_class, std::uint64_t at, bool link) {
  StepMemos& memos = *e.memos;
  ++e.repeated;
  const unsigned set = m.tag % StepMemos::kSets;
  memos.recent[set] = &m == &memos.ways[set][1] ? 1 : 0;
  memos.found_at[line_class] = at;
  memos.found[line_class] = &m;
  if (link && memos.last_at == at) {
    // Found after the one that made the statuses: the next time, it is found from that.
    memos.last->links[line_class % StepMemo::kLinks] = StepMemo::Link{&m, m.stored, line_class};
  }
  memos.last = &m;
  memos.last_at = e.states.generation;
}

// repeat_remembered_step for a step not found by the class of the line, or found by it
// and not fitting (key.tried): by its tag.
bool repeat_remembered_step_by_tag(const EngineRun& run, const StepLine& line, StepKey& key);

// Repeats a remembered step that fits the statuses and the line (with a text, and
// may_remember), if one does; true when one was repeated. Otherwise the key says where
// walk_and_remember stores the walked step. Most steps are found for the class of the
// line's first byte, or after the step before, with nothing changed since.
[[gnu::always_inline]] inline bool repeat_remembered_step(const EngineRun& run,
                                                          const StepLine& line, StepKey& key) {
  EngineState& e = run.engine;
  StepMemos& memos = *e.memos;
  const StateStatuses& ss = e.states;
  const auto first = static_cast<unsigned char>(line.first);
  key.line_class = memos.first_class[first];
  // The first byte's class tells the rest of no_list.
  key.held_out = line.no_list & ~e.filters.no_list_matches[first];
  // Found for this class with nothing changed since: the statuses are the same.
  StepMemo* m = nullptr;
  if (memos.found_at[key.line_class] == ss.generation) {
    m = memos.found[key.line_class];
  } else if (memos.last_at == ss.generation) {
    // A step found after the one that made these statuses: its statuses are these.
    const StepMemo::Link& l = memos.last->links[key.line_class % StepMemo::kLinks];
    if (l.line_class == key.line_class && l.to->stored == l.stored) m = l.to;
  }
  if (m != nullptr && m->held_out == key.held_out) {
    const std::uint64_t at = ss.generation;
    if (replay(run, *m, line.text)) {
      repeated(e, *m, key.line_class, at, false);
      return true;
    }
    key.tried = true;  // the walk makes the searches again
  }
  return repeat_remembered_step_by_tag(run, line, key);
}

// The walk of the step, recorded and remembered when it may be repeated.
void walk_and_remember(const EngineRun& run, const StepLine& line, StepKey& key);

// A search of a list of one block of one line at offset 0 that must match, with a pattern
// that is an anchored literal alone, compares the line with the literal: its bytes and
// their count, or none (null) for another list.
inline LeadingLiteral sole_literal(const Block* list) {
  if (list->next != nullptr || list->offset1 != 0) return {};
  const BlockLine* l = list->lines;
  if (l == nullptr || l->next != nullptr || (l->flags & kLineMustNotMatch) != 0) return {};
  const LeadingLiteral lit = leading_literal(l->pattern);
  if (!lit.anchored || lit.bytes == nullptr || !lit.alone) return {};
  return lit;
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
  const LeadingLiteral lit = sole_literal(list);
  m.consults[m.consulted++] =
      StepMemo::Consult{list, lit.bytes, static_cast<unsigned>(lit.length), matched};
}

// The step being recorded is not to be repeated (it may rewrite held records).
inline void rule_out_recording(EngineState& e) {
  e.memos->scratch.usable = false;
}

}  // namespace qor
