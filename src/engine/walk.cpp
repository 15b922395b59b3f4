// The walk of the engine step. A pass visits the states in ascending number; for each
// state c:
//   1. on its first visit in this step, its countdowns above 1 count down and a status
//      "b" (a block began on the previous line) becomes "+";
//   2. with the marked-state stack in use, c is passed over unless the top entry lets it
//      move;
//   3. a higher state that is outside takes c out ("-"), and nothing more is done;
//   4. a higher state whose block begins on this line takes c out, and the begin and head
//      lists are tried; otherwise c's tail list is tried, and when that ends c's block and
//      c is marked, a repeat pass begins at state 0 at once;
//   5. the begin list is tried, and the head list while c is outside.
// Beside the rules, the walk passes over the lists that the line's first byte and held
// bytes cannot match, and the states that the sets of unmoved states say it would leave
// as they are, unless the walk is the plain one.
#include "engine/walk.h"

#include <bit>
#include <cstdint>

#include "engine/line_buffers.h"
#include "engine/list_search.h"
#include "engine/remembered_steps.h"
#include "script/script.h"
#include "script/states.h"

namespace qor {

namespace {

// Under a "%" entry for state t only t and the states below it move; under a "!" entry
// also t's higher states. The stack changes seldom, so the answer is kept per state.
void update_filter(const Script& sc, EngineState& e, const MarkedEntry& t) {
  for (int c = 0; c <= sc.highest_state; ++c) {
    e.moves[c] =
        is_within(sc, t.state, c) != 0 || (t.mark == '!' && is_within(sc, c, t.state) != 0);
  }
  e.filter_state = t.state;
  e.filter_mark = t.mark;
}

void pop_within(const Script& sc, EngineState& e, int c) {
  while (e.top >= 0 && is_within(sc, c, e.stack[e.top].state)) --e.top;
}

// The overhead record at pos for a retroactive change: only records still held (1 to the
// count) may change; the record at place 0 is being written out.
char* held_overhead(LineBuffers& lines, int pos) {
  if (pos < 1) return nullptr;
  return linebuf_at(lines, kOverheadBuffer, pos);
}

// Column s of the record becomes c; every state that is neither s nor a higher state of s
// becomes "-".
void set_columns(const Script& sc, char* rec, int s, char c) {
  for (int d = 0; d <= sc.highest_state; ++d) {
    if (d != s && !is_within(sc, d, s)) rec[kFirstStateColumn + d] = '-';
  }
  rec[kFirstStateColumn + s] = c;
}

// Rewrites the overhead records from pos on for state s: first, then follow for the later
// ones. False when pos is not a held record (nothing is changed).
bool rewrite_from(const Script& sc, LineBuffers& lines, int s, int pos, char first, char follow) {
  char* rec = held_overhead(lines, pos);
  if (rec == nullptr) return false;
  set_columns(sc, rec, s, first);
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  for (int i = pos + 1; i <= ob.count; ++i) set_columns(sc, ob.slots[i], s, follow);
  return true;
}

struct Change {
  bool matched = false;
  bool changed = false;
};

// Status change of state s by its block list of one kind (f: its first bytes) and that
// kind's countdown, with first status x and follow status y: a countdown at 1 fires; a
// block that matches at offset 0 changes the status now, at a later line sets the
// countdown, and at an earlier line rewrites the held lines since then.
inline Change status_change(const EngineRun& run, int s, const Block* list, const FirstBytes& f,
                            int& countdown, char x, char y) {
  EngineState& e = run.engine;
  StateStatuses& ss = e.states;
  char& status = ss.status[s];
  Change r;
  if (countdown == 1) {
    status = x;
    countdown = 0;
    r.changed = true;
    note(ss, s);
  }
  if (list == nullptr) return r;
  int k = 0;
  const bool matched = match_list(run.opt, run.match, run.lines.buf[kHeadBuffer], list, 1, &k) != 0;
  if (e.recording) record_search(e, f, list, matched, k);
  if (!matched) return r;
  r.matched = true;
  if (k == 0) {
    status = x;
    r.changed = true;
  } else if (k > 0) {
    countdown = k + 1;
  } else if ((x == 'b' && status == '-') || (x == '-' && status != '-')) {
    r.changed = true;
    int pos = run.lines.buf[kOverheadBuffer].count + 1 + k;
    status = rewrite_from(run.script, run.lines, s, pos, x, y) ? y : x;
  } else {
    countdown = k + 1;
  }
  note(ss, s);
  return r;
}

// State d leaves its block, and its head and begin countdowns stop.
void leave(StateStatuses& ss, int d) {
  ss.status[d] = '-';
  ss.countdown[d].head = 0;
  ss.countdown[d].begin = 0;
  note(ss, d);
}

// Every state that is neither s nor a higher state of s leaves its block.
void leave_all_but(const EngineRun& run, int s) {
  const Script& sc = run.script;
  for (int d = 0; d <= sc.highest_state; ++d) {
    if (d != s && !is_within(sc, d, s)) leave(run.engine.states, d);
  }
}

// The nearest overhead record where one of s's overhead blocks matches opens s's block
// there (at the block's offset from it); the lines since then become part of it.
void overhead_search(const EngineRun& run, int s) {
  StateStatuses& ss = run.engine.states;
  const LineBuffer& ob = run.lines.buf[kOverheadBuffer];
  for (int i = ob.count; i >= 1; --i) {
    int k = 0;
    if (match_list(run.opt, run.match, ob, run.script.states[s].overhead_blocks, i, &k) == 0)
      continue;
    if (!rewrite_from(run.script, run.lines, s, i + k, 'b', '+')) return;
    ss.status[s] = '+';
    ss.countdown[s].head = 0;
    ss.countdown[s].begin = 0;
    note(ss, s);
    leave_all_but(run, s);
    return;
  }
}

// State s has entered a block: it goes on the marked-state stack when it is marked, and
// its siblings and the states below states that are outside leave theirs.
void entered(const EngineRun& run, int s, bool plain) {
  const Script& sc = run.script;
  EngineState& e = run.engine;
  StateStatuses& ss = e.states;
  const StateRecord& st = sc.states[s];
  if (st.mark != 0 && e.top + 1 < kMarkedStack && (e.top < 0 || e.stack[e.top].state != s)) {
    ++e.top;
    e.stack[e.top] = MarkedEntry{s, st.mark};
  }
  // Siblings leave, and so does everything below a state that is outside; higher states
  // have lower numbers, so one ascending sweep empties whole subtrees.
  auto sweep = [&](int c) {
    const int higher = sc.states[c].higher;
    bool sibling = c != s && higher == st.higher;
    bool orphan = higher >= 0 && ss.status[higher] == '-';
    if (sibling || orphan) leave(ss, c);
  };
  if (plain) {
    for (int c = 0; c <= sc.highest_state; ++c) sweep(c);
    return;
  }
  // A state already outside with no head or begin countdown would stay as it is, and its
  // lower states are below one that is outside already: the sweep needs to look at the
  // others only, and it never adds to them.
  const StateSet dirty = ss.all & (~ss.outside | ss.head_begin_pending);
  dirty.each(sweep);
}

// Entering state s by its begin or head blocks (list, first bytes and countdown of that
// kind).
inline void enter(const EngineRun& run, int s, const Block* list, const FirstBytes& f,
                  int& countdown, bool plain) {
  Change r = status_change(run, s, list, f, countdown, 'b', '+');
  if (r.matched && run.script.states[s].overhead_blocks != nullptr) {
    if (run.engine.recording) rule_out_recording(run.engine);  // it may rewrite held records
    overhead_search(run, s);
  }
  if (r.changed) entered(run, s, plain);
}

// One visit of state c in a pass, first the once-per-line steps when it is the state's
// first in this step. True when a repeat pass must start at once.
bool visit(const EngineRun& run, int c, bool first_visit, const StepLine& line) {
  const Script& sc = run.script;
  EngineState& e = run.engine;
  StateStatuses& ss = e.states;
  const LineFilters& lf = e.filters;
  const StateRecord& st = sc.states[c];
  char& status = ss.status[c];
  Countdowns& count = ss.countdown[c];
  if (first_visit) {
    // A countdown above 1 stays above 0: only the status can change what note holds.
    if (count.head > 1) --count.head;
    if (count.begin > 1) --count.begin;
    if (count.tail > 1) --count.tail;
    if (status == 'b') {
      status = '+';
      note(ss, c);
    }
  }
  if (e.top >= 0) {
    const MarkedEntry& t = e.stack[e.top];
    if (t.state != e.filter_state || t.mark != e.filter_mark) update_filter(sc, e, t);
    if (!e.moves[c]) return false;
  }
  const char higher = st.higher >= 0 ? ss.status[st.higher] : '\0';
  if (higher == '-') {
    status = '-';
    note(ss, c);
    pop_within(sc, e, c);
    return false;
  }
  const int first = line.first;
  if (higher == 'b') {
    status = '-';
    note(ss, c);
    pop_within(sc, e, c);
  } else {
    char before = status;
    if (count.tail == 1 ||
        (st.tail_blocks != nullptr && may_begin(lf.tail_first[c], st.tail_blocks, first))) {
      status_change(run, c, st.tail_blocks, lf.tail_first[c], count.tail, '-', '-');
    }
    if (status != before) {
      pop_within(sc, e, c);
      if (st.mark != 0) return true;
    }
  }
  // A list that cannot match this line, with no countdown ending, changes nothing.
  if (count.begin == 1 ||
      (st.begin_blocks != nullptr && may_begin(lf.begin_first[c], st.begin_blocks, first))) {
    enter(run, c, st.begin_blocks, lf.begin_first[c], count.begin, line.plain);
  }
  if (status == '-' && (count.head == 1 || (st.head_blocks != nullptr &&
                                            may_begin(lf.head_first[c], st.head_blocks, first)))) {
    enter(run, c, st.head_blocks, lf.head_first[c], count.head, line.plain);
  }
  return false;
}

// The states that a pass must visit: all while the stack is in use, else all but those
// that it would leave as they are.
inline StateSet to_visit(EngineState& e, const StateSet& no_list) {
  if (e.top >= 0) return e.states.all;
  if (!e.states.touched.empty()) settle(e.states);  // with none touched, nothing has moved
  return unmoved_complement(e.states, no_list);
}

}  // namespace

[[gnu::noinline]] void walk_step(const EngineRun& run, const StepLine& line) {
  EngineState& e = run.engine;
  // States up to `visited` had their once-per-line steps (countdowns, "b" to "+") in an
  // earlier pass of this step; a repeat pass gives them to the states not reached yet.
  // A block that began on the previous line goes on as "+" even for a state that the
  // marked-state stack holds still: left at "b", it would begin again on every line and
  // push its substates out.
  int visited = -1;
  bool again = true;
  while (again) {
    again = false;
    if (line.plain) {
      for (int c = 0; c <= run.script.highest_state; ++c) {
        bool first_visit = c > visited;
        if (first_visit) visited = c;
        if (visit(run, c, first_visit, line)) {
          again = true;
          break;
        }
      }
      continue;
    }
    // A visit may change what the later states must do: the set is worked out again after
    // a visit that changed a status or countdown or left the stack in use, and the walk
    // goes on with its members above the state just visited. While the stack is empty, the
    // set stays as it was when settle finds the sets it is worked out from unchanged.
    StateSet todo = to_visit(e, line.no_list);
    bool every_state = e.top >= 0;  // todo holds every state, for the stack in use
    for (int i = 0; i < StateSet::kWords && !again; ++i) {
      std::uint64_t x = todo.w[i];
      while (x != 0) {
        const int at = std::countr_zero(x);
        const int c = i * 64 + at;
        bool first_visit = c > visited;
        if (first_visit) visited = c;
        if (visit(run, c, first_visit, line)) {
          again = true;
          break;
        }
        if (e.top >= 0) {
          todo = e.states.all;
          every_state = true;
          x = at == 63 ? 0 : todo.w[i] & (~std::uint64_t{0} << (at + 1));
        } else if (!e.states.touched.empty() && (settle(e.states) || every_state)) {
          todo = unmoved_complement(e.states, line.no_list);
          every_state = false;
          x = at == 63 ? 0 : todo.w[i] & (~std::uint64_t{0} << (at + 1));
        } else {
          x &= x - 1;
        }
      }
    }
  }
}

}  // namespace qor
