// The pattern matcher: a backtracking, greedy walk over the compiled items that knows
// Shift-JIS double-byte characters, or UTF-8 characters with option u8. It runs for every pattern
// line the engine tries on every log line, so it allocates nothing in the steady state: the
// escape-filtered copy and the record of failed places reuse their vectors, and a pattern that
// starts with a literal skips to the candidates with strchr.
//
// At each repetition the walk tries the rest of the pattern after the longest run first,
// then after each shorter one. Without back-references and variable references, whether the
// rest matches at a place (the rest after a repetition, a subject position) does not depend
// on the way the walk came there, yet plain backtracking walks a place again on every way of
// reaching it, a count that grows with the power of the number of repetitions. So once a search has
// failed at as many places as its subject has positions, it starts over with a record of the places
// where the rest failed and fails there at once the next time: each place is then walked
// once. Most searches never fail that often and are walked plainly to their end. The group
// table comes out as the plain walk leaves it (see the replay of a failed search below).
#include <array>
#include <cstdint>
#include <cstring>

#include "messages/fatal.h"
#include "pattern/escape_filter.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/charset.h"
#include "support/options.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

namespace {

constexpr int kRefText = 243;  // the longest reference text a "%" item can hold

struct Search {
  Search(MatchState& match, const unsigned char* text, int length, const unsigned char* compiled)
      : m(match), s(text), len(length), form(compiled) {}

  MatchState& m;
  const unsigned char* s;  // the searched text
  int len;                 // its length, or -1 until something needs it
  const unsigned char* form;
  // The plain walk's failed places still allowed before it gives way to the recorded walk
  // (see spent); the first failure sets it to the subject's positions.
  long long budget = 1;
  bool budget_set = false;
  // The record, set up by start_record. One row of bits per level (the rest after the
  // level-th repetition), one bit per position 0..len: the rest failed there. In m.failures.
  std::uint64_t* failed;
  int words;            // 64-bit words per row
  int levels;           // rows: the repetitions of the form plus one
  int last_mark_level;  // the highest level whose walk holds a group mark
  // A failed place was skipped at a level whose rest holds group marks: the plain walk
  // would have written them again there.
  bool lost;
};

// A compiled form with an item code the matcher does not know: show where, then end.
// pos < 0 when the code was met while stepping over an item rather than matching it.
[[noreturn]] void damaged_form(const Search& c, const unsigned char* item, int pos) {
  host::err_printf("%s\n", "error in match of regular expression ");
  if (pos >= 0) {
    host::err_printf("line    = %s\n", reinterpret_cast<const char*>(c.s));
    host::err_printf("          %*c", pos + 1, '^');
  }
  host::err_printf("pattern = %s\n", reinterpret_cast<const char*>(c.form));
  host::err_printf("          %*c", static_cast<int>(item - c.form), '^');
  abnormal_termination();
}

// A back-reference is 2 bytes; a variable reference holds its size + 10 (13 or more).
int ref_item_size(unsigned char second) {
  return second <= 12 ? 2 : second - 10;
}

int item_size(const Search& c, const unsigned char* item) {
  switch (*item) {
    case '^':
    case '$':
    case '.':
    case ',':
      return 1;
    case '(':
    case ')':
      return 2;
    case '%':
      return ref_item_size(item[1]);
    case '\'':
    case '[':
    case '_':
      return item[1] + 2;
    case '*':
    case '+':
    case '?':
      return 1 + item_size(c, item + 1);
    default:
      // The UTF-8 items are met here, past the cases of the Shift-JIS ones, which are
      // compiled as they were without them.
      if (*item == kUtf8Any) return 1;
      if (*item == kUtf8Class || *item == kUtf8NotClass) return item[1] + 2;
      damaged_form(c, item, -1);
  }
}

int length(Search& c) {
  if (c.len < 0) c.len = static_cast<int>(std::strlen(reinterpret_cast<const char*>(c.s)));
  return c.len;
}

// n bytes at s[p] equal data; the subject's zero byte ends the comparison unmatched, so
// nothing past it is read.
bool same_at(const unsigned char* s, int p, const unsigned char* data, int n) {
  for (int i = 0; i < n; ++i) {
    if (s[p + i] != data[i] || data[i] == 0) return false;
  }
  return true;
}

bool is_double(const unsigned char* s, int p) {
  return is_lead(s[p]) && is_trail(s[p + 1]);
}

// Set entries are read in order: a lead byte followed by a trail byte is one two-byte entry.
bool in_set(const unsigned char* set, int n, unsigned char c0, unsigned char c1, bool dbl) {
  int i = 0;
  while (i < n) {
    unsigned char b = set[i];
    if (i + 1 < n && is_lead(b) && is_trail(set[i + 1])) {
      if (b == c0 && (!dbl || set[i + 1] == c1)) return true;
      i += 2;
      continue;
    }
    ++i;
    switch (b) {
      case 1:
        if (is_digit(c0)) return true;
        break;
      case 2:
        if (is_upper(c0)) return true;
        break;
      case 3:
        if (is_lower(c0)) return true;
        break;
      default:
        // A one-byte entry is one character; it never stands for half of a double-byte one.
        if (b == c0 && !dbl) return true;
        break;
    }
  }
  return false;
}

// Whether the character cp is a member of a UTF-8 set (pattern.h): one of its characters or
// within one of its ranges.
bool in_utf8_set(const unsigned char* set, int n, char32_t cp) {
  const unsigned char* end = set + n;
  for (const unsigned char* e = set; e < end;) {
    if (*e != kUtf8Range) {
      const Utf8Unit m = utf8_decode(e, end);
      if (m.cp == cp) return true;
      e += m.len;
      continue;
    }
    if (e + 1 == end) break;
    const Utf8Unit lo = utf8_decode(e + 1, end);
    if (e + 1 + lo.len == end) break;
    const Utf8Unit hi = utf8_decode(e + 1 + lo.len, end);
    if (cp >= lo.cp && cp <= hi.cp) return true;
    e += 1 + lo.len + hi.len;
  }
  return false;
}

// Whether a UTF-8 class item takes the unit u at s[q] (not the end): a class a character of
// its set, a negated class any other unit but the line feed (an ill-formed part whole).
bool utf8_class_takes(const unsigned char* item, const unsigned char* s, int q, const Utf8Unit& u) {
  const bool in = u.kind == Utf8Kind::kChar && in_utf8_set(item + 2, item[1], u.cp);
  return *item == kUtf8NotClass ? !in && s[q] != '\n' : in;
}

// An item at p (not the end) that is none of the Shift-JIS ones: a UTF-8 item ("." or a
// class), whose result is the position after the character it took or -1, or a damaged
// form. Out of line, as utf8_class_run, so that the Shift-JIS items inlined into the walks
// are compiled as they were without the UTF-8 ones.
[[gnu::noinline]] int match_other_item(const Search& c, const unsigned char* item, int p) {
  const unsigned char* s = c.s;
  if (*item == kUtf8Any) {
    if (s[p] == '\n') return -1;
    return p + utf8_decode(s + p, nullptr).len;
  }
  if (*item != kUtf8Class && *item != kUtf8NotClass) damaged_form(c, item, p);
  const Utf8Unit u = utf8_decode(s + p, nullptr);
  return utf8_class_takes(item, s, p, u) ? p + u.len : -1;
}

// The end of the longest run of "," from q on: the line feed or the end.
[[gnu::noinline]] int any_run(const unsigned char* s, int q) {
  while (s[q] != 0 && s[q] != '\n') ++q;
  return q;
}

// The end of the longest run of a UTF-8 class item from q on.
[[gnu::noinline]] int utf8_class_run(const unsigned char* item, const unsigned char* s, int q) {
  while (s[q] != 0) {
    const Utf8Unit u = utf8_decode(s + q, nullptr);
    if (!utf8_class_takes(item, s, q, u)) break;
    q += u.len;
  }
  return q;
}

int match_reference(Search& c, const unsigned char* item, int p) {
  unsigned char g = item[1];
  if (g <= 9) {
    if (g == 0) return p;  // group 0 is never recorded: it stands for the empty text
    if (g > c.m.highest_closed) return -1;
    int st = c.m.group_start[g];
    int en = c.m.group_end[g];
    if (en < st) return -1;
    // The entries may come from an earlier search of another text.
    if (st < 0 || en > length(c)) return -1;
    int n = en - st;
    if (!same_at(c.s, p, c.s + st, n)) return -1;
    return p + n;
  }
  int k = ref_item_size(g) - 2;
  char ref[kRefText + 1];
  if (k > kRefText) k = kRefText;
  std::memcpy(ref, item + 2, static_cast<std::size_t>(k));
  ref[k] = '\0';
  // The value as it is now: variables change while the log is read.
  char value[kValueRoom];
  value[0] = '\0';
  if (c.m.expand != nullptr) c.m.expand(c.m.expand_owner, ref, value, sizeof value);
  int n = static_cast<int>(std::strlen(value));
  if (!same_at(c.s, p, reinterpret_cast<const unsigned char*>(value), n)) return -1;
  return p + n;
}

// One item at p: the position after what it consumed, or -1. Inlined into the walks, as
// greedy_run: the two are the matcher's inner loop.
// A walk by the Shift-JIS rules meets none of the UTF-8 items (a form compiled for UTF-8 is
// searched with option u8), so its items are compiled as they were before them.
template <class R>
[[gnu::always_inline]] inline int match_single(Search& c, const unsigned char* item, int p) {
  const unsigned char* s = c.s;
  if (s[p] == 0) return -1;
  switch (*item) {
    case '^':
      return p == 0 ? p : -1;
    case '$':
      return s[p] == '\n' ? p : -1;
    case '.':
      if (is_double(s, p)) return p + 2;
      return s[p] != '\n' ? p + 1 : -1;
    case ',':
      return s[p] != '\n' ? p + 1 : -1;
    case '\'': {
      int n = item[1];
      if (!same_at(s, p, item + 2, n)) return -1;
      return p + n;
    }
    case '[':
    case '_': {
      bool dbl = is_double(s, p);
      bool in = in_set(item + 2, item[1], s[p], dbl ? s[p + 1] : 0, dbl);
      if (*item == '_' && (s[p] == '\n' || in)) return -1;
      if (*item == '[' && !in) return -1;
      return p + (dbl ? 2 : 1);
    }
    case '(': {
      unsigned g = item[1];
      if (g >= 1 && g <= kGroups) c.m.group_start[g] = p;
      return p;
    }
    case ')': {
      unsigned g = item[1];
      if (g >= 1 && g <= kGroups) {
        c.m.group_end[g] = p;
        if (c.m.highest_closed < static_cast<int>(g)) c.m.highest_closed = static_cast<int>(g);
      }
      return p;
    }
    case '%':
      return match_reference(c, item, p);
    default:
      if constexpr (R::kEncoding == Encoding::kUtf8) return match_other_item(c, item, p);
      damaged_form(c, item, p);
  }
}

// How a search steps over the characters of its subject, by the rules of the run's text
// (Charset::with_rules picks them once a search): the start offset after o, and one
// character back from pos, never below the floor.
template <class R>
struct Steps;

template <>
struct Steps<SjisRules> {
  // A lead byte takes two, but never past the end of the text.
  static int next_start(const unsigned char* s, int o) {
    return (is_lead(s[o]) && s[o + 1] != 0) ? o + 2 : o + 1;
  }
  // A double-byte character (judged by scanning from the floor) is stepped over whole. The
  // lead bytes right before the last byte decide it: an odd run of them means the last byte
  // is the second of a pair.
  static int step_back(const unsigned char* s, int floor, int pos) {
    int i = pos - 1;
    if (i <= floor || !is_trail(s[i])) return pos - 1;
    int run = 0;
    for (int j = i - 1; j >= floor && is_lead(s[j]); --j) ++run;
    return (run % 2 == 1) ? pos - 2 : pos - 1;
  }
};

template <>
struct Steps<Utf8Rules> {
  // A character, or an ill-formed part, is stepped over whole: no start falls inside one.
  static int next_start(const unsigned char* s, int o) {
    return o + utf8_decode(s + o, nullptr).len;
  }
  static int step_back(const unsigned char* s, int floor, int pos) {
    return static_cast<int>(
        utf8_unit_start(s, static_cast<std::size_t>(floor), static_cast<std::size_t>(pos)));
  }
};

// The end of the longest run of item from q on: greedy, and an iteration that consumed
// nothing ends it. The items most repeated ("." and ",", a one-byte literal and sets) run
// in a loop of their own, stepping as match_single would. A run of "." ends where one of
// "," does, at the line feed or the end: a double-byte character it takes whole has a
// second byte that is neither, and so has a UTF-8 character or ill-formed part.
template <class R>
[[gnu::always_inline]] inline int greedy_run(Search& c, const unsigned char* item, int q) {
  const unsigned char* s = c.s;
  switch (*item) {
    case '.':
    case ',':
      while (s[q] != 0 && s[q] != '\n') ++q;
      return q;
    case '\'':
      if (item[1] == 1 && item[2] != 0) {
        while (s[q] == item[2]) ++q;
        return q;
      }
      break;
    case '[':
    case '_': {
      const bool negated = *item == '_';
      while (s[q] != 0) {
        const bool dbl = is_double(s, q);
        const bool in = in_set(item + 2, item[1], s[q], dbl ? s[q + 1] : 0, dbl);
        if (negated ? (s[q] == '\n' || in) : !in) break;
        q += dbl ? 2 : 1;
      }
      return q;
    }
    default:
      // A run of the UTF-8 "." ends where one of "," does, as a character or an ill-formed
      // part holds neither byte.
      if constexpr (R::kEncoding == Encoding::kUtf8) {
        if (*item == kUtf8Any) return any_run(s, q);
        if (*item == kUtf8Class || *item == kUtf8NotClass) return utf8_class_run(item, s, q);
      }
      break;
  }
  while (s[q] != 0) {
    int r = match_single<R>(c, item, q);
    if (r <= q) break;
    q = r;
  }
  return q;
}

template <class R, bool kRecorded>
int match_here(Search& c, int p, const unsigned char* item, int level);

bool failed_at(const Search& c, int level, int pos) {
  const std::uint64_t w = c.failed[level * c.words + (pos >> 6)];
  return ((w >> (pos & 63)) & 1) != 0;
}

void set_failed(Search& c, int level, int pos) {
  c.failed[level * c.words + (pos >> 6)] |= std::uint64_t{1} << (pos & 63);
}

// Walks the items of the form for the record and the replay: false when the form holds an
// item whose outcome or writes depend on the way a place was reached, or an item the matcher
// does not know (which the walk reports where it meets it). A back-reference reads what the
// walk wrote on its way; a variable reference reads the store, which an expansion may
// change (a name read for the first time is created, and one holding "*" or "+" then covers
// others, so the same reference can give another text the next time); a repeated group mark
// writes in the run of a repetition rather than in the walk of a level. Otherwise the levels
// of the form, and the level of each group mark for f(side, group, level).
template <class F>
bool scan_form(const unsigned char* item, int& levels, F f) {
  int level = 0;
  for (bool repeated = false;;) {
    const unsigned char code = *item;
    if (code == 0) break;
    if (code == '*' || code == '+' || code == '?') {
      if (repeated) return false;
      repeated = true;
      ++item;
      continue;
    }
    switch (code) {
      case '(':
      case ')':
        if (item[1] >= 1 && item[1] <= kGroups) {
          if (repeated) return false;
          f(code == ')' ? 1 : 0, item[1], level);
        }
        item += 2;
        break;
      case '%':
        if (item[1] != 0) return false;  // "%" 0 stands for the empty text
        item += 2;
        break;
      case '^':
      case '$':
      case '.':
      case ',':
      case kUtf8Any:
        item += 1;
        break;
      case '\'':
      case '[':
      case '_':
      case kUtf8Class:
      case kUtf8NotClass:
        item += item[1] + 2;
        break;
      default:
        return false;
    }
    if (repeated) ++level;
    repeated = false;
  }
  levels = level + 1;
  return true;
}

// Thrown by the plain walk of a search that has spent its budget, to start over recorded.
struct GiveUp {};

// The plain walk of a search has failed at as many places as its budget allows. The first
// time, the budget becomes the positions of the subject: a search that fails no more often
// than that is walked plainly to its end, as most are, paying nothing for a record. After
// that the search starts over with the record, unless its form cannot have one.
[[gnu::noinline, gnu::cold]] void spent(Search& c) {
  if (!c.budget_set) {
    c.budget_set = true;
    c.budget = length(c) + 1;
    return;
  }
  int levels = 0;
  if (!scan_form(c.form, levels, [](int, int, int) {})) {
    c.budget = -1;  // never spent again: a walk fails far fewer than 2^63 places
    return;
  }
  throw GiveUp{};
}

// Sets up the record of a search that starts over.
void start_record(Search& c) {
  int last = -1;
  scan_form(c.form, c.levels, [&last](int, int, int level) { last = level; });
  c.words = length(c) / 64 + 1;
  const std::size_t n = static_cast<std::size_t>(c.levels) * static_cast<std::size_t>(c.words);
  std::vector<std::uint64_t>& bits = c.m.failures;
  if (bits.size() < n) bits.resize(n);
  std::memset(bits.data(), 0, n * sizeof bits[0]);
  c.failed = bits.data();
  c.last_mark_level = last;
  c.lost = false;
}

// The rest of the pattern at pos, which follows the repetition of level - 1: as match_here,
// but where it failed before it fails at once.
template <class R>
[[gnu::always_inline]] inline int attempt(Search& c, int level, int pos,
                                          const unsigned char* rest) {
  if (failed_at(c, level, pos)) {
    if (level <= c.last_mark_level) c.lost = true;
    return -1;
  }
  const int r = match_here<R, true>(c, pos, rest, level);
  if (r < 0) set_failed(c, level, pos);
  return r;
}

// The end of the run of the repetition at item (its code, then the repeated item x) from p.
template <class R>
[[gnu::always_inline]] inline int run_end(Search& c, unsigned char code, const unsigned char* x,
                                          int p) {
  if (code != '?') return greedy_run<R>(c, x, p);
  if (c.s[p] != 0) {
    int r = match_single<R>(c, x, p);
    if (r >= 0) return r;
  }
  return p;
}

// The walk of one level from p: its items up to the next repetition, then the rest after
// each run of that repetition, longest first. The end of the match, or -1.
template <class R, bool kRecorded>
int match_here(Search& c, int p, const unsigned char* item, int level) {
  for (;;) {
    unsigned char code = *item;
    if (code == 0) return p;
    if (code != '*' && code != '+' && code != '?') {
      int r = match_single<R>(c, item, p);
      if (r < 0) return -1;
      p = r;
      item += item_size(c, item);
      continue;
    }
    const unsigned char* x = item + 1;
    const int q = run_end<R>(c, code, x, p);
    const unsigned char* rest = x + item_size(c, x);
    int pos = q;
    for (;;) {
      int r;
      if constexpr (kRecorded) {
        r = attempt<R>(c, level + 1, pos, rest);
      } else {
        r = match_here<R, false>(c, pos, rest, level + 1);
        if (r < 0 && --c.budget == 0) spent(c);
      }
      if (r >= 0) {
        if (code == '+' && pos == p) return -1;
        return r;
      }
      if (pos <= p) return -1;
      pos = Steps<R>::step_back(c.s, p, pos);
    }
  }
}

// How common a byte is in log text: blanks most, then lower-case letters and digits, then
// the others.
constexpr auto kRanks = [] {
  std::array<unsigned char, 256> r{};
  for (int b = 0; b < 256; ++b) {
    auto u = static_cast<unsigned char>(b);
    r[u] = u == ' ' ? 0 : (is_lower(u) || is_digit(u)) ? 1 : 2;
  }
  return r;
}();

// The byte of a literal to look for first: the one least likely to be common in log text,
// so that the search stops at few places that then fail the comparison.
int anchor_index(const unsigned char* lit, int n) {
  int best = 0;
  for (int i = 1; i < n && kRanks[lit[best]] < 2; ++i) {
    if (kRanks[lit[i]] > kRanks[lit[best]]) best = i;
  }
  return best;
}

// --- the group table of a failed search ---------------------------------------------------
//
// A search that fails leaves in the group table the last value the plain walk wrote to
// each entry. Skipping a place that failed before skips the writes the plain walk would have
// made there again, so when that happened (Search::lost) the last writes are found again by
// replaying the places in the opposite order of the plain walk: start offsets last first,
// at each repetition the rests after the shortest run first, and a level's own marks after
// all the rests below it. The first value found for an entry is then the plain walk's
// last. A place is replayed once: a second time it could only give values written earlier.
// A search that matches needs none of this: the matching walk passes every mark of the form
// after every other attempt that could write it.

struct Replay {
  Search& c;
  std::uint64_t* seen;             // rows as Search::failed: the place was replayed
  int mark_level[2][kGroups + 1];  // of each group's "(" and ")", -1 when the form has none
  int value[2][kGroups + 1] = {};
  bool found[2][kGroups + 1] = {};
  int missing = 0;  // marks of the form without a value yet
  // UTF-8: a stack of the places a repetition stepped back through, a level's above those of
  // the levels it was reached from; room for a run of the whole subject at every level.
  std::uint64_t* places = nullptr;
  std::size_t top = 0;
};

void note(Replay& r, int side, int g, int pos) {
  if (r.found[side][g]) return;
  r.found[side][g] = true;
  r.value[side][g] = pos;
  --r.missing;
}

template <class R>
bool replay_failed(Replay& r, int level, int p, const unsigned char* item);

// The rest of level at pos, reached from a place that failed. True when every mark has its
// value.
template <class R>
bool replay_rest(Replay& r, int level, int pos, const unsigned char* rest) {
  Search& c = r.c;
  std::uint64_t& w = r.seen[level * c.words + (pos >> 6)];
  const std::uint64_t bit = std::uint64_t{1} << (pos & 63);
  if ((w & bit) != 0) return false;
  w |= bit;
  if (!failed_at(c, level, pos)) {
    // Not recorded as failed: the rest matched here (after no run of a "+", whose loop
    // then fails all the same). Its matching walk wrote the marks of its levels last.
    if (match_here<R, true>(c, pos, rest, level) >= 0) {
      for (int side = 0; side < 2; ++side) {
        for (int g = 1; g <= kGroups; ++g) {
          if (r.mark_level[side][g] >= level) {
            note(r, side, g, side == 0 ? c.m.group_start[g] : c.m.group_end[g]);
          }
        }
      }
      return r.missing == 0;
    }
    set_failed(c, level, pos);
  }
  return replay_failed<R>(r, level, pos, rest);
}

// A place (the walk of level from p) where the rest of the pattern failed.
template <class R>
bool replay_failed(Replay& r, int level, int p, const unsigned char* item) {
  Search& c = r.c;
  const unsigned char* s = c.s;
  struct Mark {
    int side, g, pos;
  } marks[2 * kGroups];
  int n = 0;
  for (;;) {
    const unsigned char code = *item;
    if (code == 0) break;
    if (code == '(' || code == ')') {
      if (s[p] == 0) break;  // as match_single: no item matches at the end
      if (item[1] >= 1 && item[1] <= kGroups) marks[n++] = {code == ')', item[1], p};
      item += 2;
      continue;
    }
    if (code != '*' && code != '+' && code != '?') {
      const int q = match_single<R>(c, item, p);
      if (q < 0) break;
      p = q;
      item += item_size(c, item);
      continue;
    }
    const unsigned char* x = item + 1;
    const int q = run_end<R>(c, code, x, p);
    const unsigned char* rest = x + item_size(c, x);
    if constexpr (R::kEncoding == Encoding::kShiftJis) {
      // The walk stepped back from q by characters counted from p: the same places are p's
      // characters below q, and q.
      for (int pos = p;;) {
        if (replay_rest<R>(r, level + 1, pos, rest)) return true;
        if (pos >= q) break;
        const int next = is_double(s, pos) ? pos + 2 : pos + 1;
        pos = next < q ? next : q;
      }
    } else {
      // The places the walk stepped back through from q, taken from the stack in the
      // opposite order (a nested replay pushes above them and pops its own).
      const std::size_t base = r.top;
      for (int pos = q;; pos = Steps<R>::step_back(s, p, pos)) {
        r.places[r.top++] = static_cast<std::uint64_t>(pos);
        if (pos <= p) break;
      }
      bool done = false;
      for (std::size_t i = r.top; i > base && !done; --i) {
        done = replay_rest<R>(r, level + 1, static_cast<int>(r.places[i - 1]), rest);
      }
      r.top = base;
      if (done) return true;
    }
    break;
  }
  for (int i = 0; i < n; ++i) note(r, marks[i].side, marks[i].g, marks[i].pos);
  return r.missing == 0;
}

// Puts into the group table the values the plain walk would have left after this failed
// search, which tried the form at offset 0 only when anchored, else at every start offset.
template <class R>
void replay_search(Search& c, bool anchored) {
  const std::size_t half = static_cast<std::size_t>(c.levels) * static_cast<std::size_t>(c.words);
  const std::size_t stack =
      R::kEncoding == Encoding::kUtf8
          ? static_cast<std::size_t>(c.levels) * static_cast<std::size_t>(length(c) + 1)
          : 0;
  std::vector<std::uint64_t>& bits = c.m.failures;
  if (bits.size() < 2 * half + stack) bits.resize(2 * half + stack);
  c.failed = bits.data();
  Replay r{c, bits.data() + half, {}};
  r.places = bits.data() + 2 * half;
  std::memset(r.seen, 0, half * sizeof bits[0]);
  for (auto& side : r.mark_level) {
    for (int& l : side) l = -1;
  }
  scan_form(c.form, c.levels, [&r](int side, int g, int level) {
    r.mark_level[side][g] = level;
    ++r.missing;
  });
  // The start offsets, in the row of level 0 (whose places are never met twice).
  std::uint64_t* starts = r.seen;
  int last = 0;
  starts[0] = 1;
  for (int o = 0; c.s[o] != 0 && !anchored; o = Steps<R>::next_start(c.s, o)) {
    starts[o >> 6] |= std::uint64_t{1} << (o & 63);
    last = o;
  }
  for (int o = last; o >= 0; --o) {
    if (((starts[o >> 6] >> (o & 63)) & 1) != 0 && replay_failed<R>(r, 0, o, c.form)) break;
  }
  for (int g = 1; g <= kGroups; ++g) {
    if (r.found[0][g]) c.m.group_start[g] = r.value[0][g];
    if (r.found[1][g]) c.m.group_end[g] = r.value[1][g];
  }
}

// The end of a search that found nothing.
template <class R, bool kRecorded>
int no_match(Search& c, bool anchored) {
  if (kRecorded && c.lost) replay_search<R>(c, anchored);
  return -1;
}

}  // namespace

namespace {

// The copy of the subject without escape sequences, in a buffer that grows to the longest
// subject; its length goes to len.
const unsigned char* filtered_subject(MatchState& m, const char* subject, int& len, EscapeSet set) {
  const auto* s = reinterpret_cast<const unsigned char*>(subject);
  std::size_t full = std::strlen(subject);
  if (m.filtered.size() < full + 1) m.filtered.resize(full + 1);
  auto* out = reinterpret_cast<unsigned char*>(m.filtered.data());
  std::size_t n = 0;
  for (std::size_t i = 0; i < full;) {
    if (s[i] == 0x1B) {
      int skip = escape_sequence_length(s, i + 1, full, set);
      if (skip > 0) {
        i += static_cast<std::size_t>(skip);
        continue;
      }
    }
    out[n++] = s[i++];
  }
  out[n] = 0;
  len = static_cast<int>(n);
  return out;
}

}  // namespace

namespace {

// The start offsets of a form that begins with a literal where the subject holds the whole
// literal: only these can match. The others fail at the first item without touching the
// group table, so skipping them changes nothing. The literal is looked for from its rarest
// byte with strchr; the text holds no zero byte before its end, so a literal with one is
// never found.
template <class R>
class LiteralStarts {
 public:
  [[gnu::always_inline]] void start(const unsigned char* text, const unsigned char* compiled) {
    s_ = text;
    n_ = compiled[1];
    lit_ = compiled + 2;
    k_ = anchor_index(lit_, n_);
    from_ = k_;
    o_ = 0;
    // The anchor byte of a candidate at h is at h + k: the text must reach that far.
    done_ = lit_[k_] == 0;
    for (int i = 0; i < k_; ++i) {
      if (s_[i] == 0) {
        done_ = true;
        break;
      }
    }
  }
  // Whether the form is the literal alone.
  bool whole() const { return lit_[n_] == 0; }
  // The next candidate, or -1.
  [[gnu::always_inline]] int next() {
    if (done_) return -1;
    const char* text = reinterpret_cast<const char*>(s_);
    const char anchor = static_cast<char>(lit_[k_]);
    for (;;) {
      const char* hit = std::strchr(text + from_, anchor);
      if (hit == nullptr) {
        done_ = true;
        return -1;
      }
      int h = static_cast<int>(hit - text) - k_;
      from_ = h + k_ + 1;
      if (h < o_ || !same_at(s_, h, lit_, n_)) continue;
      if constexpr (R::kEncoding == Encoding::kShiftJis) {
        // Starts step two bytes from a lead byte, so h is a start exactly when the run of
        // lead bytes right before it (back to o, a start) is even; otherwise h is covered
        // and h + 1 is a start.
        int run = 0;
        for (int j = h - 1; j >= o_ && is_lead(s_[j]); --j) ++run;
        if (run % 2 == 1) {
          o_ = h + 1;
          continue;
        }
      } else if (is_utf8_continuation(s_[h])) {
        // Every other byte begins a character or an ill-formed part, so h is a start; a
        // continuation byte (a literal compiled for Shift-JIS can begin with one) is one
        // only when the starts from o reach it.
        while (o_ < h) o_ = Steps<R>::next_start(s_, o_);
        if (o_ != h) continue;
      }
      return h;
    }
  }
  // The form did not match at candidate h, a start offset: the next start offset is one at
  // or before every candidate still to come.
  void passed(int h) { o_ = Steps<R>::next_start(s_, h); }

 private:
  const unsigned char* s_;
  const unsigned char* lit_;
  int n_, k_;
  int from_;  // where strchr looks next
  int o_;     // a start offset at or before every candidate still to come
  bool done_;
};

// The walk of the form over the subject: at offset 0 only when the form is anchored, at the
// literal's candidates from first on when starts is given, else at every start offset. The
// offset of the match, or -1.
template <class R, bool kRecorded>
[[gnu::noinline]] int walk_offsets(Search& c, LiteralStarts<R>* starts, int first) {
  const unsigned char* compiled = c.form;
  if (compiled[0] == '^') {
    return match_here<R, kRecorded>(c, 0, compiled, 0) >= 0 ? 0 : no_match<R, kRecorded>(c, true);
  }
  if (starts != nullptr) {
    for (int h = first; h >= 0; h = starts->next()) {
      if (match_here<R, kRecorded>(c, h, compiled, 0) >= 0) return h;
      starts->passed(h);
    }
    return no_match<R, kRecorded>(c, false);
  }
  for (int o = 0; c.s[o] != 0; o = Steps<R>::next_start(c.s, o)) {
    if (match_here<R, kRecorded>(c, o, compiled, 0) >= 0) return o;
  }
  return no_match<R, kRecorded>(c, false);
}

// How a search walks: plainly to its end, with the record from its first failure, or plainly
// until it has failed at as many places as the subject has positions, then recorded.
enum class Walk : unsigned char { kPlain, kRecorded, kPlainFirst };

// The walk of a search past its shortcuts: plainly first unless told otherwise, over again
// with the record when the plain walk gives up. Out of line, so that a search the shortcuts
// decide pays for none of it.
template <class R>
[[gnu::noinline]] int walk_search(MatchState& m, const unsigned char* s, int len,
                                  const unsigned char* compiled, Walk walk,
                                  LiteralStarts<R>* starts, int first) {
  Search c{m, s, len, compiled};
  if (walk == Walk::kRecorded) {
    int levels = 0;
    if (scan_form(compiled, levels, [](int, int, int) {})) {
      start_record(c);
      return walk_offsets<R, true>(c, starts, first);
    }
    walk = Walk::kPlain;
  }
  if (walk == Walk::kPlain) {
    c.budget_set = true;
    c.budget = -1;
  }
  try {
    return walk_offsets<R, false>(c, starts, first);
  } catch (const GiveUp&) {
  }
  // The plain walk wrote what the recorded one writes again, in the same order.
  m.highest_closed = 0;
  start_record(c);
  if (starts != nullptr) {
    starts->start(s, compiled);
    first = starts->next();
  }
  return walk_offsets<R, true>(c, starts, first);
}

// A search by the rules R of the subject's characters.
template <class R>
[[gnu::always_inline]] inline int search(const Options& opt, MatchState& match_state,
                                         const char* subject, const unsigned char* compiled,
                                         Walk walk) {
  MatchState& m = match_state;
  int len = -1;  // measured only when the escape filter, a back-reference or the record needs it
  const auto* s = opt.em ? filtered_subject(m, subject, len, escape_set(opt.ee))
                         : reinterpret_cast<const unsigned char*>(subject);
  m.searched = reinterpret_cast<const char*>(s);
  m.highest_closed = 0;
  if (s[0] == 0) return -1;

  LiteralStarts<R> literal;
  LiteralStarts<R>* starts = nullptr;
  int first = 0;
  if (compiled[0] == '^' && compiled[1] == '\'' && compiled[2] > 0) {
    // An anchored pattern that begins with a literal fails on the first byte for most lines:
    // decided here, before the item walk (which would fail there too, recording nothing). A
    // pattern that is nothing but the literal needs no walk at all.
    if (s[0] != compiled[3]) return -1;
    int n = compiled[2];
    if (compiled[3 + n] == 0) return same_at(s, 0, compiled + 3, n) ? 0 : -1;
  } else if (compiled[0] == '\'' && compiled[1] > 0) {
    literal.start(s, compiled);
    first = literal.next();
    if (first < 0 || literal.whole()) return first;
    starts = &literal;
  }

  return walk_search<R>(m, s, len, compiled, walk, starts, first);
}

// The search by the rules of the run's text, chosen once a search.
[[gnu::always_inline]] inline int search(const Options& opt, MatchState& match_state,
                                         const char* subject, const unsigned char* compiled,
                                         Walk walk) {
  const Charset charset{opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis};
  return charset.with_rules([&](auto rules) {
    return search<decltype(rules)>(opt, match_state, subject, compiled, walk);
  });
}

}  // namespace

int match_pattern(const Options& opt, MatchState& match_state, const char* subject,
                  const unsigned char* compiled) {
  return search(opt, match_state, subject, compiled, Walk::kPlainFirst);
}

int match_pattern_plain(const Options& opt, MatchState& match_state, const char* subject,
                        const unsigned char* compiled) {
  return search(opt, match_state, subject, compiled, Walk::kPlain);
}

int match_pattern_recorded(const Options& opt, MatchState& match_state, const char* subject,
                           const unsigned char* compiled) {
  return search(opt, match_state, subject, compiled, Walk::kRecorded);
}

}  // namespace qor
