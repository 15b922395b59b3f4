// The state engine. The delete step marks the lines of the delete buffer that delete and
// no-out blocks match; the engine step fixes every state's status for the oldest line of the
// head buffer, with the lines behind it as look-ahead and the overhead buffer (lines not yet
// written out) as look-back that negative offsets and overhead blocks may still rewrite.
// Nothing here allocates but reset_states, once, for the remembered steps.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "engine/line_buffers.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "script/script.h"
#include "script/states.h"
#include "support/options.h"

namespace qor {

namespace {

constexpr int kMarkColumn = 6;    // line mark in every record header
constexpr int kStateColumns = 7;  // first state column of an overhead record
constexpr unsigned char kEndOfFile = 0xFF;

bool is_end_of_file(const char* rec) {
  return static_cast<unsigned char>(rec[0]) == kEndOfFile;
}

const char* record_text(const LineBuffers& lines, int buffer, const char* rec) {
  return rec + lines.buf[buffer].text_at;
}

// What status s of state c adds to the hash of the statuses.
inline std::uint64_t status_key(int c, char s) {
  std::uint64_t x = (static_cast<std::uint64_t>(c + 1) << 8) | static_cast<unsigned char>(s);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Brings the engine's sets, and its copy of the statuses, up to date with the record of
// state c; most calls find nothing changed and return at the comparison.
inline void note(EngineState& e, const StateRecord& st, int c) {
  const unsigned status = static_cast<unsigned char>(st.status);
  const unsigned code = status | ((st.head_countdown | st.begin_countdown) != 0 ? 0x100u : 0u) |
                        (st.tail_countdown != 0 ? 0x200u : 0u) | 0x400u;
  if (e.noted[c] == code) return;
  ++e.generation;
  e.noted[c] = static_cast<std::uint16_t>(code);
  e.zero_statuses += (st.status == '\0' ? 1 : 0) - (e.statuses[c] == '\0' ? 1 : 0);
  if (e.statuses[c] != st.status)
    e.status_hash ^= status_key(c, e.statuses[c]) ^ status_key(c, st.status);
  e.statuses[c] = st.status;
  e.touched.add(c);
  e.outside.put(c, st.status == '-');
  e.inside.put(c, st.status == '+');
  e.beginning.put(c, st.status == 'b');
  e.head_begin_pending.put(c, (code & 0x100u) != 0);
  e.tail_pending.put(c, (code & 0x200u) != 0);
}

// Works out the sets of every state from the state records and the hierarchy.
void note_all(Script& script, EngineState& engine) {
  const Script& sc = script;
  EngineState& e = engine;
  e.all = StateSet{};
  e.top_level = StateSet{};
  for (StateSet& s : e.children) s = StateSet{};
  e.zero_statuses = 0;
  for (int c = 0; c <= sc.highest_state; ++c) {
    e.statuses[c] = sc.states[c].status;
    if (e.statuses[c] == '\0') ++e.zero_statuses;
  }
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
    note(e, st, c);
  }
  e.states_known = sc.highest_state + 1;
  e.status_hash = 0;
  for (int c = 0; c <= sc.highest_state; ++c) e.status_hash ^= status_key(c, e.statuses[c]);
  if (e.memos != nullptr) {
    for (auto& ways : e.memos->ways) {
      for (StepMemo& m : ways) {
        m.tag = 0;     // remembered for other statuses or lists
        m.stored = 0;  // no link leads to it
      }
    }
  }
  ++e.generation;
}

// Gives the mark to the first n records of the delete buffer that are not marked "d",
// from position 1 on, and hands each record it marks to on_mark. End-of-file records take
// part in the count but keep their header: they are never deleted or kept out.
template <class OnMark>
void mark_records(LineBuffers& lines, int n, char mark, OnMark on_mark) {
  const LineBuffer& b = lines.buf[kDeleteBuffer];
  for (int pos = 1; pos <= b.count && n > 0; ++pos) {
    char* rec = b.slots[pos];
    if (rec[kMarkColumn] == 'd') continue;
    --n;
    if (is_end_of_file(rec)) continue;
    rec[kMarkColumn] = mark;
    on_mark(rec);
  }
}

// The byte of a literal least likely to be common in log text: blanks are most common,
// then lower-case letters and digits, then the others.
unsigned char rare_byte(const unsigned char* lit, int n) {
  auto rank = [](unsigned char b) {
    if (b == ' ') return 0;
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return 1;
    return 2;
  };
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (rank(lit[i]) > rank(lit[best])) best = i;
  }
  return lit[best];
}

// Whether no pattern of the list sets groups or reads a variable.
bool is_plain(const Block* list) {
  for (const Block* blk = list; blk != nullptr; blk = blk->next) {
    for (const BlockLine* l = blk->lines; l != nullptr; l = l->next) {
      if (pattern_has_groups(l->pattern) || pattern_reads_variables(l->pattern)) return false;
    }
  }
  return true;
}

// Which lines that list can match: their first bytes, and bytes they must hold.
void tell_first_bytes(FirstBytes& f, const Block* list) {
  f = FirstBytes{};
  f.list = list;
  f.any = false;
  for (const Block* blk = list; blk != nullptr; blk = blk->next) {
    const BlockLine* l = blk->lines;
    if (l == nullptr) continue;  // a block without lines matches nothing
    const LeadingLiteral lit = leading_literal(l->pattern);
    bool must = (l->flags & kLineMustNotMatch) == 0;
    if (must && lit.anchored && lit.bytes != nullptr) {
      f.bits[lit.bytes[0] >> 6] |= std::uint64_t{1} << (lit.bytes[0] & 63);
      continue;
    }
    // A match of a pattern led by a literal begins with the whole literal: the line holds
    // each of its bytes. A literal holding a zero byte is left to the matcher.
    if (must && !lit.anchored && lit.bytes != nullptr && f.held < FirstBytes::kHeld &&
        std::memchr(lit.bytes, 0, static_cast<std::size_t>(lit.length)) == nullptr) {
      f.held_bytes[f.held++] = rare_byte(lit.bytes, lit.length);
      continue;
    }
    f = FirstBytes{};
    f.list = list;
    return;
  }
}

void first_bytes_of(FirstBytes& f, const Block* list) {
  tell_first_bytes(f, list);
  f.plain = is_plain(list);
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
    bool p = std::strchr(text, static_cast<char>(b)) != nullptr;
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

// Whether the line matches the pattern, for a pattern that is an anchored literal alone:
// compared in one move, as a record's text is padded with zero bytes to its end (a literal
// that matched past the text's end would end with a zero byte, which no text holds). -1
// when the matcher must tell: another pattern, a literal longer than the room, or option
// em, with which the matcher sees the line without escape sequences.
inline int whole_literal_match(const Options& opt, const unsigned char* form, const char* line,
                               unsigned room) {
  const LeadingLiteral lit = leading_literal(form);
  if (!lit.anchored || lit.bytes == nullptr || !lit.alone || opt.em != 0) return -1;
  const unsigned n = static_cast<unsigned>(lit.length);
  if (n > room) return -1;
  return same_bytes(line, lit.bytes, n) && lit.bytes[n - 1] != 0 ? 1 : 0;
}

// The first block of the list whose lines match the records from start on (records marked
// "d" passed over); its offset goes to *offset. Returns its number of lines, or 0.
inline int match_list(Options& opt, MatchState& match, const LineBuffer& b, const Block* list,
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

// Under a "%" entry for state t only t and the states below it move; under a "!" entry
// also t's higher states. The stack changes seldom, so the answer is kept per state.
void update_filter(Script& script, EngineState& engine, const MarkedEntry& t) {
  const Script& sc = script;
  EngineState& e = engine;
  for (int c = 0; c <= sc.highest_state; ++c) {
    e.moves[c] =
        is_within(sc, t.state, c) != 0 || (t.mark == '!' && is_within(sc, c, t.state) != 0);
  }
  e.filter_state = t.state;
  e.filter_mark = t.mark;
}

void pop_within(Script& script, EngineState& engine, int c) {
  EngineState& e = engine;
  while (e.top >= 0 && is_within(script, c, e.stack[e.top].state)) --e.top;
}

// The overhead record at pos for a retroactive change: only records still held (1 to the
// count) may change; the record at place 0 is being written out.
char* held_overhead(LineBuffers& lines, int pos) {
  if (pos < 1) return nullptr;
  return linebuf_at(lines, kOverheadBuffer, pos);
}

// Column s of the record becomes c; every state that is neither s nor a higher state of s
// becomes "-".
void set_columns(Script& script, char* rec, int s, char c) {
  const Script& sc = script;
  for (int d = 0; d <= sc.highest_state; ++d) {
    if (d != s && !is_within(sc, d, s)) rec[kStateColumns + d] = '-';
  }
  rec[kStateColumns + s] = c;
}

// Rewrites the overhead records from pos on for state s: first, then follow for the later
// ones. False when pos is not a held record (nothing is changed).
bool rewrite_from(Script& script, LineBuffers& lines, int s, int pos, char first, char follow) {
  char* rec = held_overhead(lines, pos);
  if (rec == nullptr) return false;
  set_columns(script, rec, s, first);
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  for (int i = pos + 1; i <= ob.count; ++i) set_columns(script, ob.slots[i], s, follow);
  return true;
}

struct Change {
  bool matched = false;
  bool changed = false;
};

// The pattern of a list of one block of one line at offset 0 that must match, when it is an
// anchored literal alone: the search of the list compares the line with it. Null otherwise.
const unsigned char* sole_literal(const Block* list) {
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

// Status change of state s by its block list of one kind (f: its first bytes) and that
// kind's countdown, with first status x and follow status y.
inline Change status_change(Options& opt, Script& script, MatchState& match, EngineState& engine,
                            LineBuffers& lines, int s, Block* list, const FirstBytes& f,
                            int& countdown, char x, char y) {
  StateRecord& st = script.states[s];
  Change r;
  if (countdown == 1) {
    st.status = x;
    countdown = 0;
    r.changed = true;
    note(engine, st, s);
  }
  if (list == nullptr) return r;
  int k = 0;
  const bool matched = match_list(opt, match, lines.buf[kHeadBuffer], list, 1, &k) != 0;
  if (engine.recording) record_search(engine, f, list, matched, k);
  if (!matched) return r;
  r.matched = true;
  if (k == 0) {
    st.status = x;
    r.changed = true;
  } else if (k > 0) {
    countdown = k + 1;
  } else if ((x == 'b' && st.status == '-') || (x == '-' && st.status != '-')) {
    r.changed = true;
    int pos = lines.buf[kOverheadBuffer].count + 1 + k;
    st.status = rewrite_from(script, lines, s, pos, x, y) ? y : x;
  } else {
    countdown = k + 1;
  }
  note(engine, st, s);
  return r;
}

// Every state that is neither s nor a higher state of s leaves its block.
void leave_all_but(Script& script, EngineState& engine, int s) {
  Script& sc = script;
  for (int d = 0; d <= sc.highest_state; ++d) {
    if (d == s || is_within(sc, d, s)) continue;
    StateRecord& st = sc.states[d];
    st.status = '-';
    st.head_countdown = 0;
    st.begin_countdown = 0;
    note(engine, st, d);
  }
}

// The nearest overhead record where one of s's overhead blocks matches opens s's block
// there (at the block's offset from it); the lines since then become part of it.
void overhead_search(Options& opt, Script& script, MatchState& match, EngineState& engine,
                     LineBuffers& lines, int s) {
  StateRecord& st = script.states[s];
  for (int i = lines.buf[kOverheadBuffer].count; i >= 1; --i) {
    int k = 0;
    if (match_list(opt, match, lines.buf[kOverheadBuffer], st.overhead_blocks, i, &k) == 0)
      continue;
    if (!rewrite_from(script, lines, s, i + k, 'b', '+')) return;
    st.status = '+';
    st.head_countdown = 0;
    st.begin_countdown = 0;
    note(engine, st, s);
    leave_all_but(script, engine, s);
    return;
  }
}

// State s has entered a block: it goes on the marked-state stack when it is marked, and
// its siblings and the states below states that are outside leave theirs.
void entered(Options& opt, Script& script, EngineState& engine, int s) {
  Script& sc = script;
  StateRecord& st = sc.states[s];
  EngineState& e = engine;
  if (st.mark != 0 && e.top + 1 < kMarkedStack && (e.top < 0 || e.stack[e.top].state != s)) {
    ++e.top;
    e.stack[e.top] = MarkedEntry{s, st.mark};
  }
  // Siblings leave, and so does everything below a state that is outside; higher states
  // have lower numbers, so one ascending sweep empties whole subtrees.
  auto sweep = [&](int c) {
    StateRecord& other = sc.states[c];
    bool sibling = c != s && other.higher == st.higher;
    bool orphan = other.higher >= 0 && sc.states[other.higher].status == '-';
    if (!sibling && !orphan) return;
    other.status = '-';
    other.head_countdown = 0;
    other.begin_countdown = 0;
    note(e, other, c);
  };
  if (opt.em != 0) {
    // Every state, as the shortcut below is checked against.
    for (int c = 0; c <= sc.highest_state; ++c) sweep(c);
    return;
  }
  // A state already outside with no head or begin countdown would stay as it is, and its
  // lower states are below one that is outside already: the sweep needs to look at the
  // others only, and it never adds to them.
  const StateSet dirty = e.all & (~e.outside | e.head_begin_pending);
  dirty.each(sweep);
}

// Entering state s by its begin or head blocks (list, first bytes and countdown of that
// kind).
inline void enter(Options& opt, Script& script, MatchState& match, EngineState& engine,
                  LineBuffers& lines, int s, Block* list, const FirstBytes& f, int& countdown) {
  Change r = status_change(opt, script, match, engine, lines, s, list, f, countdown, 'b', '+');
  if (r.matched && script.states[s].overhead_blocks != nullptr) {
    if (engine.recording) engine.memos->scratch.usable = false;  // it may rewrite held records
    overhead_search(opt, script, match, engine, lines, s);
  }
  if (r.changed) entered(opt, script, engine, s);
}

}  // namespace

int block_match(Options& opt, MatchState& match, LineBuffers& lines, Block* list, int* offset,
                int buffer, int start) {
  if (buffer < 0 || buffer > 2 || lines.buf[buffer].slots == nullptr) return 0;
  return match_list(opt, match, lines.buf[buffer], list, start, offset);
}

// The text of the first record from position 1 not marked "d", and its first byte; none
// (-1) when there is none or option em has the matcher see another text.
inline const char* text_from_one(const Options& opt, const LineBuffers& lines, int buffer) {
  const LineBuffer& b = lines.buf[buffer];
  // A buffer holds records only once it is set up.
  if (b.count < 1 || opt.em != 0) return nullptr;
  if (b.slots[1][kMarkColumn] != 'd') return b.slots[1] + b.text_at;
  int at = 2;
  while (at <= b.count && b.slots[at][kMarkColumn] == 'd') ++at;
  if (at > b.count) return nullptr;
  return b.slots[at] + b.text_at;
}

inline bool may_begin(const FirstBytes& f, const Block* list, int first) {
  return first < 0 || f.may_begin(list, static_cast<unsigned char>(first));
}

namespace {

// The delete step on a line that the lists may match (text), or on none (null), in which
// case every list is tried.
[[gnu::noinline]] void delete_by_lists(Options& opt, Script& script, MatchState& match,
                                       EngineState& engine, LineBuffers& lines, const char* text) {
  const Script& sc = script;
  const EngineState& e = engine;
  int offset = 0;
  auto tried = [&](const FirstBytes& f, const Block* list) {
    if (list == nullptr) return false;
    if (text == nullptr) return true;
    HeldLookup found(text);
    return may_match(f, list, text, found);
  };
  if (tried(e.delete_first, sc.delete_blocks)) {
    int n = block_match(opt, match, lines, sc.delete_blocks, &offset, kDeleteBuffer, 1);
    if (n > 0) {
      host::File* f = engine.deleted_file;
      mark_records(lines, n, 'd', [&](const char* rec) {
        if (f == nullptr) return;
        if (opt.dl == 1) host::file_printf(f, "%.6s", rec);
        host::file_puts(f, record_text(lines, kDeleteBuffer, rec));
      });
      // The records just deleted are passed over: the first one may be another now.
      text = text_from_one(opt, lines, kDeleteBuffer);
    }
  }
  if (tried(e.noout_first, sc.noout_blocks)) {
    int n = block_match(opt, match, lines, sc.noout_blocks, &offset, kDeleteBuffer, 1);
    if (n > 0) mark_records(lines, n, 'n', [](const char*) {});
  }
}

}  // namespace

char* delete_step(Options& opt, Script& script, MatchState& match, EngineState& engine,
                  LineBuffers& lines) {
  // The line the lists are tried on; without one, every list is tried.
  const char* text = text_from_one(opt, lines, kDeleteBuffer);
  if (text == nullptr || !engine.no_delete_step[static_cast<unsigned char>(text[0])]) {
    delete_by_lists(opt, script, match, engine, lines, text);
  }
  return linebuf_pop(lines.buf[kDeleteBuffer]);
}

namespace {

// Works out again, when a status or countdown has changed since the last time, which
// states a step leaves as they are while the marked-state stack is empty. A state with no
// countdown running and no block beginning on the previous line stays as it is when it is
// outside below a higher state that is outside (it only becomes "-" again), and when no
// list of it can match the line while it is outside, or inside a block of a higher state
// that goes on (or of none).
bool settle(EngineState& e) {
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

// The states that a step must visit: all but those that it would leave as they are.
// Option em has the matcher see another text: every state is visited then.
inline StateSet unmoved_complement(const EngineState& e, const StateSet& no_list) {
  return e.all & ~((no_list & e.unmoved_without_list) | e.unmoved_always);
}

inline StateSet to_visit(Options& opt, EngineState& engine, const StateSet& no_list) {
  EngineState& e = engine;
  if (e.top >= 0 || opt.em != 0) return e.all;
  if (!e.touched.empty()) settle(e);  // with none touched, nothing can have moved
  return unmoved_complement(e, no_list);
}

// One visit of state c in a pass of the engine step, first the once-per-line steps when it
// is the state's first in this step. True when a repeat pass must start at once.
bool visit(Options& opt, Script& script, MatchState& match_state, EngineState& engine,
           LineBuffers& lines, int c, bool first_visit, int first) {
  Script& sc = script;
  EngineState& e = engine;
  StateRecord& st = sc.states[c];
  if (first_visit) {
    // A countdown above 1 stays above 0: only the status can change what note holds.
    if (st.head_countdown > 1) --st.head_countdown;
    if (st.begin_countdown > 1) --st.begin_countdown;
    if (st.tail_countdown > 1) --st.tail_countdown;
    if (st.status == 'b') {
      st.status = '+';
      note(e, st, c);
    }
  }
  if (e.top >= 0) {
    const MarkedEntry& t = e.stack[e.top];
    if (t.state != e.filter_state || t.mark != e.filter_mark) update_filter(script, engine, t);
    if (!e.moves[c]) return false;
  }
  const StateRecord* higher = st.higher >= 0 ? &sc.states[st.higher] : nullptr;
  if (higher != nullptr && higher->status == '-') {
    st.status = '-';
    note(e, st, c);
    pop_within(script, engine, c);
    return false;
  }
  if (higher != nullptr && higher->status == 'b') {
    st.status = '-';
    note(e, st, c);
    pop_within(script, engine, c);
  } else {
    char before = st.status;
    if (st.tail_countdown == 1 ||
        (st.tail_blocks != nullptr && may_begin(e.tail_first[c], st.tail_blocks, first))) {
      status_change(opt, script, match_state, engine, lines, c, st.tail_blocks, e.tail_first[c],
                    st.tail_countdown, '-', '-');
    }
    if (st.status != before) {
      pop_within(script, engine, c);
      if (st.mark != 0) return true;
    }
  }
  // A list that cannot match this line, with no countdown ending, changes nothing.
  if (st.begin_countdown == 1 ||
      (st.begin_blocks != nullptr && may_begin(e.begin_first[c], st.begin_blocks, first))) {
    enter(opt, script, match_state, engine, lines, c, st.begin_blocks, e.begin_first[c],
          st.begin_countdown);
  }
  if (st.status == '-' &&
      (st.head_countdown == 1 ||
       (st.head_blocks != nullptr && may_begin(e.head_first[c], st.head_blocks, first)))) {
    enter(opt, script, match_state, engine, lines, c, st.head_blocks, e.head_first[c],
          st.head_countdown);
  }
  return false;
}

// The states whose lists cannot match the line of that text: by its first byte, and by
// the bytes it holds for the states whose lists are all told by those.
[[gnu::always_inline]] inline StateSet out_of_reach(Script& script, EngineState& engine,
                                                    LineBuffers& lines, const char* text) {
  const Script& sc = script;
  const EngineState& e = engine;
  const int first = static_cast<unsigned char>(text[0]);
  StateSet no_list = e.no_list_matches[first];
  // A state with a filter has a list led by a held byte, which any first byte may begin:
  // it is never in no_list yet.
  for (const StateFilter* f = e.held_filters; f != e.held_filters + e.held_count; ++f) {
    const StateRecord& st = sc.states[f->state];
    if (((f->bits[first >> 6] >> (first & 63)) & 1) != 0 || f->lists[0] != st.head_blocks ||
        f->lists[1] != st.begin_blocks || f->lists[2] != st.tail_blocks) {
      continue;
    }
    // Few filters share a byte: each byte is looked up on its own. A filter holds one
    // byte at least. The text is a head buffer record's, with its final zero after it.
    const std::size_t readable = lines.buf[kHeadBuffer].text_length + 1;
    bool hit = holds_byte(text, readable, static_cast<char>(f->held_bytes[0]));
    for (int i = 1; !hit && i < f->held; ++i) {
      hit = holds_byte(text, readable, static_cast<char>(f->held_bytes[i]));
    }
    if (!hit) no_list.add(f->state);
  }
  return no_list;
}

// The engine step on the line of that text (null: every list is tried), passing over the
// states of no_list while it may, those whose lists cannot match the line.
[[gnu::noinline]] void walk_step(Options& opt, Script& script, MatchState& match,
                                 EngineState& engine, LineBuffers& lines, const char* text,
                                 const StateSet& no_list) {
  Script& sc = script;
  EngineState& e = engine;
  // States up to `visited` had their once-per-line steps (countdowns, "b" to "+") in an
  // earlier pass of this step; a repeat pass gives them to the states not reached yet.
  // A block that began on the previous line goes on as "+" even for a state that the
  // marked-state stack holds still: left at "b", it would begin again on every line and
  // push its substates out.
  int visited = -1;
  const int first = text != nullptr ? static_cast<unsigned char>(text[0]) : -1;
  bool again = true;
  while (again) {
    again = false;
    if (opt.em != 0) {
      // Every state, one after another, as the sets are checked against.
      for (int c = 0; c <= sc.highest_state; ++c) {
        bool first_visit = c > visited;
        if (first_visit) visited = c;
        if (visit(opt, script, match, engine, lines, c, first_visit, first)) {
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
    StateSet todo = to_visit(opt, engine, no_list);
    bool every_state = e.top >= 0;  // todo holds every state, for the stack in use
    for (int i = 0; i < StateSet::kWords && !again; ++i) {
      std::uint64_t x = todo.w[i];
      while (x != 0) {
        const int at = std::countr_zero(x);
        const int c = i * 64 + at;
        bool first_visit = c > visited;
        if (first_visit) visited = c;
        if (visit(opt, script, match, engine, lines, c, first_visit, first)) {
          again = true;
          break;
        }
        if (e.top >= 0) {
          todo = e.all;
          every_state = true;
          x = at == 63 ? 0 : todo.w[i] & (~std::uint64_t{0} << (at + 1));
        } else if (!e.touched.empty() && (settle(e) || every_state)) {
          todo = unmoved_complement(e, no_list);
          every_state = false;
          x = at == 63 ? 0 : todo.w[i] & (~std::uint64_t{0} << (at + 1));
        } else {
          x &= x - 1;
        }
      }
    }
  }
}

// The tag of a step: the class of the line's first byte, the states its bytes keep out of
// reach of every list and the statuses before it (by their hash).
inline std::uint64_t memo_tag(const EngineState& e, unsigned line_class, const StateSet& held_out) {
  std::uint64_t h = e.status_hash ^ ((line_class + 1) * 0x9E3779B97F4A7C15u);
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

// Repeats a remembered step: when every search it made has the same outcome now, the
// step changes what it changed then. False (and no status changed) when one differs; the
// walk then makes those searches again, with the same outcomes up to that one.
// The line of text is the one the searches look at first.
[[gnu::always_inline]] inline bool replay(Options& opt, Script& script, MatchState& match,
                                          EngineState& engine, LineBuffers& lines,
                                          const StepMemo& m, const char* text) {
  const LineBuffer& hb = lines.buf[kHeadBuffer];
  for (int i = 0; i < m.consulted; ++i) {
    const StepMemo::Consult& c = m.consults[i];
    // A sole anchored literal is compared here as the search would compare it.
    const int whole =
        c.literal != nullptr ? whole_literal_match(opt, c.literal, text, hb.text_length) : -1;
    int k = 0;
    const bool matched = whole >= 0 ? whole == 1 : match_list(opt, match, hb, c.list, 1, &k) != 0;
    if (matched != c.matched || k != 0) return false;
  }
  Script& sc = script;
  EngineState& e = engine;
  for (int i = 0; i < m.changed; ++i) {
    const StepMemo::Change& d = m.changes[i];
    StateRecord& st = sc.states[d.state];
    st.status = d.status;
    note(e, st, d.state);
  }
  // The statuses are the ones the step left: settle would work out the sets it left.
  if (!e.touched.empty()) {
    e.touched.each([&e](int c) { e.settled[c] = e.noted[c]; });
    e.touched = StateSet{};
    e.unmoved_without_list = m.unmoved_without_list;
    e.unmoved_always = m.unmoved_always;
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
  memos.last_at = e.generation;
}

// Whether the step depends on nothing but the statuses, the line's first byte, the states
// out of reach and the outcomes of its searches: with the marked-state stack empty and no
// countdown running.
inline bool may_remember(const EngineState& e) {
  return e.memo_enabled && e.memos != nullptr && e.top < 0 && e.head_begin_pending.empty() &&
         e.tail_pending.empty();
}

// Most lines of a log match no list, and most steps find statuses that an earlier step
// found. A step that depends on nothing but the statuses before it, the class of the line's
// first byte, the states out of reach of the line and the outcomes of the searches it made
// is remembered; a later step that finds the same makes those searches alone, in the same
// order, and when they have the same outcomes it changes what the remembered one changed.
// The walk remains the one that decides: it records what it did.
//
// The step on the line of that text (states of no_list out of reach, held_out those of them
// that the class does not tell) by a remembered one found by its tag, or by the walk, which
// is remembered when it may be. With tried, a remembered one has failed already.
[[gnu::noinline]] void remembered_or_walked(Options& opt, Script& script, MatchState& match,
                                            EngineState& engine, LineBuffers& lines,
                                            const char* text, const StateSet& no_list,
                                            const StateSet& held_out, int line_class, bool tried) {
  Script& sc = script;
  EngineState& e = engine;
  const int states = sc.highest_state + 1;
  const std::uint64_t tag = memo_tag(e, static_cast<unsigned>(line_class), held_out);
  StepMemos& memos = *e.memos;
  const unsigned set = tag % StepMemos::kSets;
  StepMemo* ways = memos.ways[set];
  for (int w = 0; w < 2 && !tried; ++w) {
    StepMemo& way = ways[w];
    if (way.tag == tag && way.line_class == line_class &&
        same_start(way, e.statuses, states, held_out)) {
      const std::uint64_t at = e.generation;
      if (!replay(opt, script, match, engine, lines, way, text))
        break;  // the walk makes the searches again
      repeated(e, way, line_class, at, true);
      return;
    }
  }
  StepMemo& m = e.memos->scratch;
  std::memcpy(m.before, e.statuses, sizeof m.before);
  m.consulted = 0;
  m.changed = 0;
  m.usable = true;
  e.recording = true;
  walk_step(opt, script, match, engine, lines, text, no_list);
  e.recording = false;
  if (!m.usable || !may_remember(e)) return;
  for (int c = 0; c < states; ++c) {
    if (e.statuses[c] == m.before[c]) continue;
    if (m.changed == StepMemo::kChanges) return;
    m.changes[m.changed++] = StepMemo::Change{static_cast<unsigned char>(c), e.statuses[c]};
  }
  if (!e.touched.empty()) settle(e);    // the sets for the statuses the step leaves
  const int w = memos.recent[set] ^ 1;  // the one of the two used less recently
  memos.recent[set] = static_cast<unsigned char>(w);
  StepMemo& slot = ways[w];
  std::memcpy(slot.before, m.before, sizeof slot.before);
  std::copy(m.consults, m.consults + m.consulted, slot.consults);
  std::copy(m.changes, m.changes + m.changed, slot.changes);
  slot.consulted = m.consulted;
  slot.changed = m.changed;
  slot.held_out = held_out;
  slot.unmoved_without_list = e.unmoved_without_list;
  slot.unmoved_always = e.unmoved_always;
  slot.line_class = line_class;
  for (StepMemo::Link& l : slot.links) l = StepMemo::Link{};  // found after the one it held
  slot.tag = tag;
  slot.stored = ++memos.stores;  // links to the one it held no longer lead here
  ++e.generation;                // or one found for some class
  memos.last = &slot;
  memos.last_at = e.generation;
}

}  // namespace

char* engine_step(Options& opt, Script& script, MatchState& match, EngineState& engine,
                  LineBuffers& lines) {
  Script& sc = script;
  EngineState& e = engine;
  if (e.states_known != sc.highest_state + 1) note_all(script, engine);
  // The line the lists are tried on; without one, every list is tried.
  const char* text = text_from_one(opt, lines, kHeadBuffer);
  if (text == nullptr) {
    walk_step(opt, script, match, engine, lines, nullptr, StateSet{});
  } else if (!may_remember(e)) {
    walk_step(opt, script, match, engine, lines, text, out_of_reach(script, engine, lines, text));
  } else {
    const StateSet no_list = out_of_reach(script, engine, lines, text);
    // With no state to visit, the walk would do nothing at all.
    if (!e.touched.empty()) settle(e);
    if (unmoved_complement(e, no_list).empty()) return linebuf_pop(lines.buf[kHeadBuffer]);
    const auto first = static_cast<unsigned char>(text[0]);
    StepMemos& memos = *e.memos;
    const int line_class = memos.first_class[first];
    // The first byte's class tells the rest of no_list.
    const StateSet held_out = no_list & ~e.no_list_matches[first];
    // Found for this class with nothing changed since: the statuses are the same.
    StepMemo* m = nullptr;
    if (memos.found_at[line_class] == e.generation) {
      m = memos.found[line_class];
    } else if (memos.last_at == e.generation) {
      // A step found after the one that made these statuses: its statuses are these.
      const StepMemo::Link& l = memos.last->links[line_class % StepMemo::kLinks];
      if (l.line_class == line_class && l.to->stored == l.stored) m = l.to;
    }
    if (m != nullptr && m->held_out == held_out) {
      const std::uint64_t at = e.generation;
      if (replay(opt, script, match, engine, lines, *m, text)) {
        repeated(e, *m, line_class, at, false);
        return linebuf_pop(lines.buf[kHeadBuffer]);
      }
      remembered_or_walked(opt, script, match, engine, lines, text, no_list, held_out, line_class,
                           true);
    } else {
      remembered_or_walked(opt, script, match, engine, lines, text, no_list, held_out, line_class,
                           false);
    }
  }
  return linebuf_pop(lines.buf[kHeadBuffer]);
}

namespace {

// A state's three block lists (head, begin, tail) with what their first bytes tell.
using ListKind = std::pair<const Block*, const FirstBytes*>;
std::array<ListKind, 3> list_kinds(const EngineState& e, const StateRecord& st, int c) {
  return {{{st.head_blocks, &e.head_first[c]},
           {st.begin_blocks, &e.begin_first[c]},
           {st.tail_blocks, &e.tail_first[c]}}};
}

}  // namespace

void reset_states(Script& script, EngineState& engine) {
  Script& sc = script;
  for (int c = 0; c <= sc.highest_state; ++c) {
    const StateRecord& st = sc.states[c];
    first_bytes_of(engine.head_first[c], st.head_blocks);
    first_bytes_of(engine.begin_first[c], st.begin_blocks);
    first_bytes_of(engine.tail_first[c], st.tail_blocks);
  }
  EngineState& e = engine;
  for (StateSet& row : e.no_list_matches) row = StateSet{};
  for (int c = 0; c <= sc.highest_state; ++c) {
    const StateRecord& st = sc.states[c];
    const std::array<ListKind, 3> kinds = list_kinds(e, st, c);
    for (int x = 0; x < 256; ++x) {
      auto b = static_cast<unsigned char>(x);
      bool may = false;
      for (const auto& [list, f] : kinds) may = may || (list != nullptr && f->may_begin(list, b));
      if (!may) e.no_list_matches[x].add(c);
    }
  }
  if (e.memos == nullptr) e.memos.reset(new (std::nothrow) StepMemos);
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
      const StateRecord& st = sc.states[c];
      const std::array<ListKind, 3> kinds = list_kinds(e, st, c);
      for (int k = 0; k < 3; ++k) {
        if (kinds[k].first == nullptr || !kinds[k].second->may_begin(kinds[k].first, b)) continue;
        const int bit = 3 * c + k;
        sig[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
    }
    int cls = 0;
    while (cls < classes && !std::equal(sig, sig + kSignatureWords, signatures[cls])) ++cls;
    if (cls == classes) ++classes;
    if (e.memos != nullptr) e.memos->first_class[x] = static_cast<unsigned char>(cls);
  }
  e.held_count = 0;
  for (int c = 0; c <= sc.highest_state; ++c) {
    const StateRecord& st = sc.states[c];
    const std::array<ListKind, 3> kinds = list_kinds(e, st, c);
    bool told = true;
    bool by_held = false;
    for (const auto& [list, f] : kinds) {
      if (list == nullptr) continue;
      told = told && !f->any;
      by_held = by_held || f->held > 0;
    }
    if (!told || !by_held) continue;
    StateFilter& sf = e.held_filters[e.held_count++];
    sf = StateFilter{};
    sf.state = c;
    for (int k = 0; k < 3; ++k) sf.lists[k] = kinds[k].first;
    for (const auto& [list, f] : kinds) {
      if (list == nullptr) continue;
      for (int w = 0; w < 4; ++w) sf.bits[w] |= f->bits[w];
      for (int i = 0; i < f->held; ++i) {
        const unsigned char b = f->held_bytes[i];
        if (std::memchr(sf.held_bytes, b, static_cast<std::size_t>(sf.held)) == nullptr) {
          sf.held_bytes[sf.held++] = b;
        }
      }
    }
  }
  first_bytes_of(engine.delete_first, sc.delete_blocks);
  first_bytes_of(engine.noout_first, sc.noout_blocks);
  for (int x = 0; x < 256; ++x) {
    e.no_delete_step[x] = !may_begin(e.delete_first, sc.delete_blocks, x) &&
                          !may_begin(e.noout_first, sc.noout_blocks, x);
  }
  engine.top = -1;
  engine.filter_state = -1;  // the filter is worked out afresh
  int initial = -1;
  if (sc.initial_state != nullptr && sc.initial_state[0] != '\0') {
    initial = find_state(sc, sc.initial_state);
  }
  for (int c = 0; c <= sc.highest_state; ++c) {
    sc.states[c].status = initial >= 0 && is_within(sc, c, initial) ? 'b' : '-';
  }
  note_all(script, engine);
}

}  // namespace qor
