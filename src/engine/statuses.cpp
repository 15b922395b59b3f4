// The sets of unmoved states, worked out afresh and after a step's changes.
#include "engine/statuses.h"

#include <bit>

namespace qor {

void note_all(const Script& sc, StateStatuses& e) {
  e.all = StateSet{};
  e.top_level = StateSet{};
  for (StateSet& s : e.children) s = StateSet{};
  for (int c = 0; c <= sc.highest_state; ++c) {
    const StateRecord& st = sc.states[c];
    e.all.add(c);
    if (st.higher < 0) {
      e.top_level.add(c);
    } else {
      e.children[st.higher].add(c);
    }
    e.noted[c] = 0;  // none: the sets are worked out afresh
    e.settled[c] = 0;
    note(e, c);
  }
  e.known = sc.highest_state + 1;
  // What note counted from the codes it cleared, worked out afresh.
  e.zero_statuses = 0;
  e.status_hash = 0;
  for (int c = 0; c <= sc.highest_state; ++c) {
    if (e.status[c] == '\0') ++e.zero_statuses;
    e.status_hash ^= status_key(c, e.status[c]);
  }
}

// A state with no countdown running and no block beginning on the previous line stays as
// it is when it is outside below a higher state that is outside (it only becomes "-"
// again), and when no list of it can match the line while it is outside, or inside a block
// of a higher state that goes on (or of none).
bool settle(StateStatuses& e) {
  bool moved = false;
  for (int i = 0; i < StateSet::kWords && !moved; ++i) {
    for (std::uint64_t x = e.touched.w[i]; x != 0; x &= x - 1) {
      const int c = i * 64 + std::countr_zero(x);
      if (e.noted[c] != e.settled[c]) {
        moved = true;
        break;
      }
    }
  }
  if (moved) {
    e.touched.each([&e](int c) { e.settled[c] = e.noted[c]; });
    StateSet below_inside = e.top_level;  // higher state "+" or none
    StateSet below_open = e.top_level;    // higher state "+", "b" or none
    e.beginning.each([&](int p) { below_open |= e.children[p]; });
    e.inside.each([&](int p) {
      below_open |= e.children[p];
      below_inside |= e.children[p];
    });
    const StateSet steady = ~(e.head_begin_pending | e.tail_pending | e.beginning);
    e.unmoved_without_list = steady & (e.outside | (e.inside & below_inside));
    e.unmoved_always = steady & e.outside & ~below_open;
  }
  e.touched = StateSet{};
  return moved;
}

}  // namespace qor
