// The run-time statuses of the states and their pending countdowns, which the engine owns,
// and the sets of unmoved states: the engine keeps the statuses and countdowns as sets of
// bits as well, equal to them after every change it makes, from which a step finds the
// states it would leave as they are and passes them over without reading them, and the
// remembered steps find the statuses they were taken from.
#pragma once

#include <cstdint>

#include "engine/state_set.h"
#include "script/script.h"
#include "support/limits.h"

namespace qor {

// The pending changes of a state by its head, begin and tail blocks: 0 or less nothing
// pending, above 1 counting down by one per line, 1 the change happens in this line's step.
struct Countdowns {
  int head = 0;
  int begin = 0;
  int tail = 0;
};

struct StateStatuses {
  // The status of every state, in state-number order: "-" outside, "b" a block begins on
  // this line, "+" inside a block. Once a step is done, the state columns of its line.
  char status[kMaxStates] = {};
  Countdowns countdown[kMaxStates] = {};
  // Of the statuses as note and note_all last saw them: their hash and the zero bytes.
  std::uint64_t status_hash = 0;
  int zero_statuses = 0;
  // The statuses and pending countdowns as sets.
  StateSet outside;             // status "-"
  StateSet inside;              // status "+"
  StateSet beginning;           // status "b"
  StateSet head_begin_pending;  // head or begin countdown not 0
  StateSet tail_pending;        // tail countdown not 0
  // The shape of the hierarchy.
  StateSet all;
  StateSet top_level;
  StateSet children[kMaxStates];  // the states right below each state
  int known = 0;                  // states the sets were worked out for
  // Per state, its status and pending countdowns as the sets hold them (see note), and as
  // they were when the two sets below were worked out from them.
  std::uint16_t noted[kMaxStates] = {};
  std::uint16_t settled[kMaxStates] = {};
  StateSet touched;  // states whose noted code may differ from the settled one
  // The states a step leaves as they are while the marked-state stack is empty: those
  // that no list of theirs can change (when none can match the line), and the others.
  StateSet unmoved_without_list;
  StateSet unmoved_always;
  // Counts the changes of any state's noted code (and of the remembered steps): what was
  // found for a count holds as long as the count stays.
  std::uint64_t generation = 1;
};

// What status s of state c adds to the hash of the statuses.
inline std::uint64_t status_key(int c, char s) {
  std::uint64_t x = (static_cast<std::uint64_t>(c + 1) << 8) | static_cast<unsigned char>(s);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Brings the sets up to date with the status and countdowns of state c, after a change of
// them; most calls find nothing changed and return at the comparison. The noted code holds
// the status and whether countdowns are pending.
inline void note(StateStatuses& e, int c) {
  const char now = e.status[c];
  const Countdowns& k = e.countdown[c];
  const unsigned code = static_cast<unsigned char>(now) | ((k.head | k.begin) != 0 ? 0x100u : 0u) |
                        (k.tail != 0 ? 0x200u : 0u) | 0x400u;
  if (e.noted[c] == code) return;
  const char was = static_cast<char>(e.noted[c] & 0xFFu);
  ++e.generation;
  e.noted[c] = static_cast<std::uint16_t>(code);
  e.zero_statuses += (now == '\0' ? 1 : 0) - (was == '\0' ? 1 : 0);
  if (was != now) e.status_hash ^= status_key(c, was) ^ status_key(c, now);
  e.touched.add(c);
  e.outside.put(c, now == '-');
  e.inside.put(c, now == '+');
  e.beginning.put(c, now == 'b');
  e.head_begin_pending.put(c, (code & 0x100u) != 0);
  e.tail_pending.put(c, (code & 0x200u) != 0);
}

// Works out the sets of every state afresh from the statuses and the hierarchy.
void note_all(const Script& script, StateStatuses& statuses);

// Works out again, when a status or countdown has changed since the last time, which
// states a step leaves as they are while the marked-state stack is empty. True when one
// had changed.
bool settle(StateStatuses& statuses);

// The states that a step must visit while the stack is empty: all but those that it would
// leave as they are (no_list: the states whose lists cannot match the line).
inline StateSet unmoved_complement(const StateStatuses& e, const StateSet& no_list) {
  return e.all & ~((no_list & e.unmoved_without_list) | e.unmoved_always);
}

}  // namespace qor
