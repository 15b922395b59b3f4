// The remembered steps: finding one for the statuses and the line, repeating it, and
// storing a walked step that may be repeated.
#include "engine/remembered_steps.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qor {

namespace {

// The tag of a step: the class of the line's first byte, the states its bytes keep out of
// reach of every list and the statuses before it (by their hash).
inline std::uint64_t memo_tag(const StateStatuses& ss, unsigned line_class,
                              const StateSet& held_out) {
  std::uint64_t h = ss.status_hash ^ ((line_class + 1) * 0x9E3779B97F4A7C15u);
  for (std::uint64_t w : held_out.w) h = (h ^ w) * 0xFF51AFD7ED558CCDu;
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 32;
  return h | 1;
}

// Whether the remembered step is one for these statuses (both zero past the last state)
// and the same states out of reach.
inline bool same_start(const StepMemo& m, const char* statuses, int states,
                       const StateSet& held_out) {
  std::uint64_t diff = 0;
  for (int i = 0; i < StateSet::kWords; ++i) diff |= m.held_out.w[i] ^ held_out.w[i];
  for (int i = 0; i < states; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, m.before + i, 8);
    std::memcpy(&y, statuses + i, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

}  // namespace

bool repeat_remembered_step_by_tag(const EngineRun& run, const StepLine& line, StepKey& key) {
  EngineState& e = run.engine;
  StepMemos& memos = *e.memos;
  const StateStatuses& ss = e.states;
  key.tag = memo_tag(ss, static_cast<unsigned>(key.line_class), key.held_out);
  if (key.tried) return false;
  StepMemo* ways = memos.ways[key.tag % StepMemos::kSets];
  for (int w = 0; w < 2; ++w) {
    StepMemo& way = ways[w];
    if (way.tag == key.tag && way.line_class == key.line_class &&
        same_start(way, ss.status, run.script.highest_state + 1, key.held_out)) {
      const std::uint64_t at = ss.generation;
      if (!replay(run, way, line.text)) return false;  // the walk makes the searches again
      repeated(e, way, key.line_class, at, true);
      return true;
    }
  }
  return false;
}

void walk_and_remember(const EngineRun& run, const StepLine& line, StepKey& key) {
  EngineState& e = run.engine;
  StateStatuses& ss = e.states;
  StepMemos& memos = *e.memos;
  const int states = run.script.highest_state + 1;
  StepMemo& m = memos.scratch;
  std::memcpy(m.before, ss.status, sizeof m.before);
  m.consulted = 0;
  m.changed = 0;
  m.usable = true;
  e.recording = true;
  walk_step(run, line);
  e.recording = false;
  if (!m.usable || !may_remember(e)) return;
  for (int c = 0; c < states; ++c) {
    if (ss.status[c] == m.before[c]) continue;
    if (m.changed == StepMemo::kChanges) return;
    m.changes[m.changed++] = StepMemo::Change{static_cast<unsigned char>(c), ss.status[c]};
  }
  if (!ss.touched.empty()) settle(ss);  // the sets for the statuses the step leaves
  const unsigned set = key.tag % StepMemos::kSets;
  const int w = memos.recent[set] ^ 1;  // the one of the two used less recently
  memos.recent[set] = static_cast<unsigned char>(w);
  StepMemo& slot = memos.ways[set][w];
  std::memcpy(slot.before, m.before, sizeof slot.before);
  std::copy(m.consults, m.consults + m.consulted, slot.consults);
  std::copy(m.changes, m.changes + m.changed, slot.changes);
  slot.consulted = m.consulted;
  slot.changed = m.changed;
  slot.held_out = key.held_out;
  slot.unmoved_without_list = ss.unmoved_without_list;
  slot.unmoved_always = ss.unmoved_always;
  slot.line_class = key.line_class;
  for (StepMemo::Link& l : slot.links) l = StepMemo::Link{};  // found after the one it held
  slot.tag = key.tag;
  slot.stored = ++memos.stores;  // links to the one it held no longer lead here
  ++ss.generation;               // or one found for some class
  memos.last = &slot;
  memos.last_at = ss.generation;
}

void prepare_remembered_steps(const Script& sc, EngineState& e) {
  if (e.memos == nullptr) e.memos.reset(new (std::nothrow) StepMemos);
  if (e.memos == nullptr) return;
  // Two first bytes fall in one class when every list of every state may begin with both
  // or with neither of them: a step cannot tell them apart by the first byte.
  constexpr int kSignatureWords = (3 * kMaxStates + 63) / 64;
  std::uint64_t signatures[256][kSignatureWords] = {};
  int classes = 0;
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<unsigned char>(x);
    std::uint64_t* sig = signatures[classes];
    std::fill(sig, sig + kSignatureWords, std::uint64_t{0});
    for (int c = 0; c <= sc.highest_state; ++c) {
      const std::array<ListKind, 3> kinds = list_kinds(e.filters, sc.states[c], c);
      for (int k = 0; k < 3; ++k) {
        if (kinds[k].first == nullptr || !kinds[k].second->may_begin(kinds[k].first, b)) continue;
        const int bit = 3 * c + k;
        sig[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
    }
    int cls = 0;
    while (cls < classes && !std::equal(sig, sig + kSignatureWords, signatures[cls])) ++cls;
    if (cls == classes) ++classes;
    e.memos->first_class[x] = static_cast<unsigned char>(cls);
  }
}

void forget_remembered_steps(EngineState& e) {
  if (e.memos == nullptr) return;
  for (auto& ways : e.memos->ways) {
    for (StepMemo& m : ways) {
      m.tag = 0;     // remembered for other statuses or lists
      m.stored = 0;  // no link leads to it
    }
  }
}

}  // namespace qor
