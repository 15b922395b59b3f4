// The keyword step: the keyword window that carries a block's text from line to line, and
// the loading of the state's keyword file when the block asks for another one.
#include "steps/keyword_step.h"

#include <array>
#include <cstring>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "support/arena.h"
#include "support/charset.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

namespace {

enum ByteKind : unsigned char { kSingle = 0, kFirst = 1, kSecond = 2 };

// Bit 0 for a lead byte, bit 1 for a trail byte.
constexpr std::array<unsigned char, 256> kRoles = [] {
  std::array<unsigned char, 256> roles{};
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    roles[static_cast<std::size_t>(c)] =
        static_cast<unsigned char>((is_lead(u) ? 1 : 0) | (is_trail(u) ? 2 : 0));
  }
  return roles;
}();

// Whether a double-byte character begins at s[i], by two look-ups.
inline bool is_pair(const unsigned char* s, std::size_t i) {
  return (kRoles[s[i]] & 1) != 0 && (kRoles[s[i + 1]] & 2) != 0;
}

void compute_kinds(const unsigned char* s, int n, std::vector<unsigned char>& kinds) {
  kinds.resize(static_cast<std::size_t>(n) + 1);
  int i = 0;
  while (i < n) {
    if (is_pair(s, static_cast<std::size_t>(i))) {
      kinds[static_cast<std::size_t>(i)] = kFirst;
      kinds[static_cast<std::size_t>(i) + 1] = kSecond;
      i += 2;
    } else {
      kinds[static_cast<std::size_t>(i)] = kSingle;
      ++i;
    }
  }
  kinds[static_cast<std::size_t>(n)] = kSingle;
}

[[gnu::always_inline]] inline KeyWindow& window_of(Keywords& keys, int state) {
  auto& w = keys.windows;
  if (w.size() <= static_cast<std::size_t>(state)) w.resize(static_cast<std::size_t>(state) + 1);
  return w[static_cast<std::size_t>(state)];
}

// The window of state j for the line record r: started again, and the variable emptied, at
// the block's first line.
[[gnu::always_inline]] inline KeyWindow& open_window(Arena& arena, VarStore& vars, Keywords& keys,
                                                     const char* r, int j, const char* var) {
  KeyWindow& w = window_of(keys, j);
  if (r[kFirstStateColumn + j] == 'b' || w.length == 0) {
    if (w.text.size() < kKeyWindow) w.text.resize(kKeyWindow);
    w.text[0] = ' ';
    w.text[1] = ' ';
    w.length = 2;
    w.context = 2;
    set_variable_named(arena, vars, var, "", 0, 0);
    w.held = variable_for_edit(arena, vars, var, w.edit);
    if (w.held) w.edit_name = var;
  }
  return w;
}

// Whether the block of state j ends with the line at overhead position 0.
[[gnu::always_inline]] inline bool block_ends(LineBuffers& line_buffers, int j) {
  const char* next = linebuf_at(line_buffers, kOverheadBuffer, 1);
  return next == nullptr || is_end_of_file(next) || next[kFirstStateColumn + j] == 'b' ||
         next[kFirstStateColumn + j] == '-';
}

// The keyword window for state j: append the line at overhead position 0, search what can be
// searched, keep the rest.
void search_window(SjisRules rules, const Options& opt, Arena& arena, const Console& console,
                   VarStore& vars, Keywords& keys, LineBuffers& line_buffers, int j,
                   const char* var) {
  const char* r = linebuf_at(line_buffers, kOverheadBuffer, 0);
  if (r == nullptr) return;
  KeyWindow& w = open_window(arena, vars, keys, r, j, var);

  const auto* line = reinterpret_cast<const unsigned char*>(r + line_buffers.text_pos);
  std::size_t i = 0;
  for (;;) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == 0x81 && line[i + 1] == 0x40) {
      i += 2;
    } else {
      break;
    }
  }
  // Normalizing can turn a half-width byte into two; the window grows for long lines. The
  // normalized text is measured by the normalizing, and its room by the record's text area.
  const std::size_t area = line_buffers.buf[kOverheadBuffer].text_length;
  const bool bounded = opt.ki && area != 0;
  const std::size_t n = bounded ? area : std::strlen(reinterpret_cast<const char*>(line + i));
  std::size_t need = static_cast<std::size_t>(w.length) + 1 + 2 * n + 1;
  if (w.text.size() < need) w.text.resize(need);
  unsigned char* t = w.text.data();
  int len = w.length;
  if (opt.kf == 0) t[len++] = '\r';
  if (opt.ki) {
    len += static_cast<int>(normalize_key_text(line + i, t + len));
  } else {
    std::memcpy(t + len, line + i, n);
    len += static_cast<int>(n);
  }
  t[len] = '\0';
  const int total = len;

  // Searched up to d: everything when the block ends with this line, else all but the last
  // bytes, which a key starting there could run past.
  int d = block_ends(line_buffers, j) ? total : total - kKeyCarry;
  // A plain variable name is looked up once for the block, and its value edited in place
  // while the name stays the same and no name covers others.
  const bool in_place = w.held && !vars.wild && w.edit_name == var;
  // The characters are taken from position 2 on, where the carried bytes end. When a
  // character begins there in a scan from the window's start (the first two bytes are not
  // one character and the second does not begin one), both scans find the same characters
  // from there on.
  const bool aligned = is_pair(t, 0) || !is_pair(t, 1);
  if (aligned && in_place && !keys.word_roles.empty()) {
    // The found keys judge their word boundaries by scanning from where they begin. One
    // look-up of the two bytes at s tells whether they are one character and whether keys
    // begin with them (as key_may_start tells: the window holds no zero byte before its end).
    bool second = is_pair(t, 0);
    const unsigned char* roles = keys.word_roles.data();
    for (int s = 2; s < d;) {
      const unsigned word = t[s] | static_cast<unsigned>(t[s + 1]) << 8;
      const unsigned role = roles[word];
      const bool pair = (role & kWordPair) != 0;
      if (pair && s == d - 1) {  // a pair that begins at d - 1 would be cut
        --d;
        break;
      }
      if ((role & kWordKeys) != 0 && key_first_of(keys, word, t[s + 2]) != 0)
        collect_keywords_in_place(rules, opt, arena, console, keys, t, nullptr, s, second, w.edit);
      second = pair;
      s += pair ? 2 : 1;
    }
  } else {
    compute_kinds(t, total, keys.kinds);
    const unsigned char* kinds = keys.kinds.data();
    if (d - 1 >= 2) {
      if (aligned) {
        if (kinds[d - 1] == kFirst) --d;
      } else {
        int k = 2;
        while (k < d - 1) k += is_pair(t, static_cast<std::size_t>(k)) ? 2 : 1;
        if (k == d - 1 && is_pair(t, static_cast<std::size_t>(k))) --d;
      }
    }
    auto collect = [&](int s) {
      if (in_place) {
        collect_keywords_in_place(rules, opt, arena, console, keys, t, kinds, s, false, w.edit);
      } else {
        collect_keywords_at(rules, opt, arena, console, vars, keys, t, kinds, s, var);
      }
    };
    if (aligned) {
      for (int s = 2; s < d; s += kinds[s] == kFirst ? 2 : 1) {
        if (key_may_start(keys, t + s)) collect(s);
      }
    } else {
      for (int s = 2; s < d; s += is_pair(t, static_cast<std::size_t>(s)) ? 2 : 1) {
        if (key_may_start(keys, t + s)) collect(s);
      }
    }
  }
  if (d <= 2) d = 2;

  int keep = total - d + 2;
  std::memmove(t, t + d - 2, static_cast<std::size_t>(keep));
  if (t[keep - 1] == '\n') --keep;
  t[keep] = '\0';
  w.length = keep;
}

// The same for UTF-8 text: the leading blanks include the ideographic space, the search
// steps from character to character, the window is cut only between characters, and the
// context kept is the whole character before the unsearched text with its marks.
void search_window(Utf8Rules rules, const Options& opt, Arena& arena, const Console& console,
                   VarStore& vars, Keywords& keys, LineBuffers& line_buffers, int j,
                   const char* var) {
  const char* r = linebuf_at(line_buffers, kOverheadBuffer, 0);
  if (r == nullptr) return;
  KeyWindow& w = open_window(arena, vars, keys, r, j, var);

  const auto* line = reinterpret_cast<const unsigned char*>(r + line_buffers.text_pos);
  std::size_t i = 0;
  for (;;) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == 0xE3 && line[i + 1] == 0x80 && line[i + 2] == 0x80) {  // U+3000
      i += 3;
    } else {
      break;
    }
  }
  std::size_t n = std::strlen(reinterpret_cast<const char*>(line + i));
  // No character grows when it is normalized.
  std::size_t need = static_cast<std::size_t>(w.length) + 1 + n + 1;
  if (w.text.size() < need) w.text.resize(need);
  unsigned char* t = w.text.data();
  int len = w.length;
  if (opt.kf == 0) t[len++] = '\r';
  if (opt.ki) {
    len += static_cast<int>(utf8_normalize_key_text(line + i, t + len));
  } else {
    std::memcpy(t + len, line + i, n);
    len += static_cast<int>(n);
  }
  t[len] = '\0';
  const int total = len;
  const int from = w.context;

  // Searched up to d: the characters that end by the limit, everything when the block ends
  // with this line, else all but the last bytes, which a key starting there could run past.
  const int limit = block_ends(line_buffers, j) ? total : total - kKeyCarry;
  const bool in_place = w.held && !vars.wild && w.edit_name == var;
  int d = from;
  while (d < limit) {
    const int step = utf8_decode(t + d, nullptr).len;
    if (d + step > limit) break;
    if (key_may_start(keys, t + d)) {
      if (in_place) {
        collect_keywords_in_place(rules, opt, arena, console, keys, t, nullptr, d, false, w.edit);
      } else {
        collect_keywords_at(rules, opt, arena, console, vars, keys, t, nullptr, d, var);
      }
    }
    d += step;
  }

  // The context: the cluster that ends at d, unless a long run of marks makes it long.
  constexpr int kMostContext = 32;
  int c = static_cast<int>(utf8_cluster_start(t, 0, static_cast<std::size_t>(d)));
  if (d - c > kMostContext)
    c = static_cast<int>(utf8_unit_start(t, 0, static_cast<std::size_t>(d)));
  int keep = total - c;
  std::memmove(t, t + c, static_cast<std::size_t>(keep));
  w.context = d - c;
  if (keep > w.context && t[keep - 1] == '\n') --keep;
  t[keep] = '\0';
  w.length = keep;
}

bool same_name(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (to_upper(static_cast<unsigned char>(a[i])) != to_upper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return a[i] == '\0' && i == b.size();
}

}  // namespace

bool keyword_step(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                  Keywords& keys, LineBuffers& lines, OutputFiles& outputs, int state,
                  const char* key_file_name, const char* key_variable) {
  if (state < 0 || state >= kMaxStates || key_file_name == nullptr || key_variable == nullptr) {
    return true;
  }
  Keywords& k = keys;
  if (k.loaded != key_file_name && !same_name(key_file_name, k.loaded)) {
    // A keyword file this run writes is read with every line handed to it so far.
    flush_outputs(outputs);
    if (load_keyword_file(opt, console, keys, key_file_name) == nullptr) {
      set_variable_named(arena, vars, key_variable, "", 0, 0);
      const char* r = linebuf_at(lines, kOverheadBuffer, 0);
      const bool reported = r != nullptr && r[kFirstStateColumn + state] == 'b';
      if (reported) {
        host::err_printf("can't open keyword file %s\n", key_file_name);
        if (opt.bp) beep(opt);
      }
      // A file that appears later in the block starts a fresh window.
      window_of(keys, state).length = 0;
      return !reported;
    }
    k.loaded = key_file_name;
    if (opt.ds) dump_keys(console, keys);
  }
  keys.charset.with_rules([&](auto rules) {
    search_window(rules, opt, arena, console, vars, keys, lines, state, key_variable);
  });
  return true;
}

}  // namespace qor
