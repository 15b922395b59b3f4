// The pattern matcher: a backtracking, greedy walk over the compiled items that knows
// Shift-JIS double-byte characters. It runs for every pattern line the engine tries on every
// log line, so it allocates nothing in the steady state: the escape-filtered copy reuses its
// vector, and a pattern that starts with a literal skips to the candidates with strchr.
#include <array>
#include <cstring>

#include "messages/fatal.h"
#include "pattern/escape_filter.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/options.h"
#include "support/sjis.h"

namespace qor {

namespace {

constexpr int kRefText = 243;  // the longest reference text a "%" item can hold

struct Search {
  MatchState& m;
  const unsigned char* s;  // the searched text
  int len;                 // its length, or -1 until something needs it
  const unsigned char* form;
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

// One item at p: the position after what it consumed, or -1.
int match_single(Search& c, const unsigned char* item, int p) {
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
      damaged_form(c, item, p);
  }
}

// One character back from pos, never below the floor; a double-byte character (judged by
// scanning from the floor) is stepped over whole. The lead bytes right before the last byte
// decide it: an odd run of them means the last byte is the second of a pair.
int step_back(const unsigned char* s, int floor, int pos) {
  int i = pos - 1;
  if (i <= floor || !is_trail(s[i])) return pos - 1;
  int run = 0;
  for (int j = i - 1; j >= floor && is_lead(s[j]); --j) ++run;
  return (run % 2 == 1) ? pos - 2 : pos - 1;
}

// The end of the longest run of item from q on: greedy, and an iteration that consumed
// nothing ends it. The items most repeated ("." and ",", a one-byte literal and sets) run
// in a loop of their own, stepping as match_single would. A run of "." ends where one of
// "," does, at the line feed or the end: a double-byte character it takes whole has a
// second byte that is neither.
int greedy_run(Search& c, const unsigned char* item, int q) {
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
      break;
  }
  while (s[q] != 0) {
    int r = match_single(c, item, q);
    if (r <= q) break;
    q = r;
  }
  return q;
}

int match_here(Search& c, int p, const unsigned char* item) {
  for (;;) {
    unsigned char code = *item;
    if (code == 0) return p;
    if (code != '*' && code != '+' && code != '?') {
      int r = match_single(c, item, p);
      if (r < 0) return -1;
      p = r;
      item += item_size(c, item);
      continue;
    }
    const unsigned char* x = item + 1;
    int q = p;
    if (code == '?') {
      if (c.s[q] != 0) {
        int r = match_single(c, x, q);
        if (r >= 0) q = r;
      }
    } else {
      q = greedy_run(c, x, q);
    }
    const unsigned char* rest = x + item_size(c, x);
    int pos = q;
    for (;;) {
      int r = match_here(c, pos, rest);
      if (r >= 0) {
        if (code == '+' && pos == p) return -1;
        return r;
      }
      if (pos <= p) return -1;
      pos = step_back(c.s, p, pos);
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

// The next start offset: a lead byte takes two, but never past the end of the text.
int next_start(const Search& c, int o) {
  return (is_lead(c.s[o]) && c.s[o + 1] != 0) ? o + 2 : o + 1;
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

int match_pattern(const Options& opt, MatchState& match_state, const char* subject,
                  const unsigned char* compiled) {
  MatchState& m = match_state;
  int len = -1;  // measured only when the escape filter or a back-reference needs it
  const auto* s = opt.em ? filtered_subject(m, subject, len, escape_set(opt.ee))
                         : reinterpret_cast<const unsigned char*>(subject);
  m.searched = reinterpret_cast<const char*>(s);
  m.highest_closed = 0;
  if (s[0] == 0) return -1;

  if (compiled[0] == '^') {
    if (compiled[1] == '\'' && compiled[2] > 0) {
      // An anchored pattern that begins with a literal fails on the first byte for most
      // lines: decided here, before the item walk (which would fail there too, recording
      // nothing). A pattern that is nothing but the literal needs no walk at all.
      if (s[0] != compiled[3]) return -1;
      int n = compiled[2];
      if (compiled[3 + n] == 0) return same_at(s, 0, compiled + 3, n) ? 0 : -1;
    }
    Search c{m, s, len, compiled};
    return match_here(c, 0, compiled) >= 0 ? 0 : -1;
  }

  if (compiled[0] == '\'' && compiled[1] > 0) {
    // Only offsets holding the whole leading literal can match; the others fail at the
    // first item without touching the group table, so skipping them changes nothing. The
    // text holds no zero byte before its end, so a literal with one is never found.
    const int n = compiled[1];
    const unsigned char* lit = compiled + 2;
    const bool whole = lit[n] == 0;  // the pattern is the literal alone
    const int k = anchor_index(lit, n);
    if (lit[k] == 0) return -1;
    // The anchor byte of a candidate at h is at h + k: the text must reach that far.
    for (int i = 0; i < k; ++i) {
      if (s[i] == 0) return -1;
    }
    const char* text = reinterpret_cast<const char*>(s);
    const char anchor = static_cast<char>(lit[k]);
    int o = 0;  // a start offset at or before every candidate still to come
    int from = k;
    for (;;) {
      const char* hit = std::strchr(text + from, anchor);
      if (hit == nullptr) return -1;
      int h = static_cast<int>(hit - text) - k;
      from = h + k + 1;
      if (h < o || !same_at(s, h, lit, n)) continue;
      // Starts step two bytes from a lead byte, so h is a start exactly when the run of
      // lead bytes right before it (back to o, a start) is even; otherwise h is covered
      // and h + 1 is a start.
      int run = 0;
      for (int j = h - 1; j >= o && is_lead(s[j]); --j) ++run;
      if (run % 2 == 1) {
        o = h + 1;
        continue;
      }
      if (whole) return h;
      Search c{m, s, len, compiled};
      if (match_here(c, h, compiled) >= 0) return h;
      len = c.len;  // kept for the next candidate: measured once
      o = next_start(c, h);
    }
    return -1;
  }

  Search c{m, s, len, compiled};
  for (int o = 0; s[o] != 0; o = next_start(c, o)) {
    if (match_here(c, o, compiled) >= 0) return o;
  }
  return -1;
}

}  // namespace qor
