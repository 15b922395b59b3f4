// The variables step: each variables block finds its line, cuts its value out of it (or
// takes its fixed value) and assigns it through the block's name template.
#include "steps/variables_step.h"

#include <cstring>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "pattern/escape_filter.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/charset.h"
#include "support/limits.h"
#include "support/options.h"
#include "vars/variables.h"

namespace qor {

namespace {

constexpr int kValueMax = kValueRoom - 1;  // 160 bytes of a value

// An empty compiled form (an empty pattern column, "@" alone) is no pattern.
bool has_pattern(const unsigned char* p) {
  return p != nullptr && p[0] != 0;
}

// Copies at most max bytes of text[0..n) into out and ends it, never part of a character:
// in Shift-JIS a double-byte character that would not fit whole leaves a blank in its
// place. Returns the bytes written.
int copy_chars(const Charset& charset, const char* text, std::size_t n, char* out, int max) {
  if (n <= static_cast<std::size_t>(max > 0 ? max : 0)) {
    // Everything fits: a pair begins at most at n - 2, where its two bytes still do.
    if (n != 0) std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n);
  }
  bool blank = false;
  std::size_t k = charset.room_cut(reinterpret_cast<const unsigned char*>(text), n,
                                   static_cast<std::size_t>(max > 0 ? max : 0), &blank);
  std::memcpy(out, text, k);
  if (blank) out[k++] = ' ';
  out[k] = '\0';
  return static_cast<int>(k);
}

// The line without escape sequences, as the matcher sees it with option em.
void filter_into(std::vector<char>& out, const char* text, EscapeSet set) {
  std::size_t len = std::strlen(text);
  out.resize(len + 1);
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  std::size_t k = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (u[i] == 0x1B) {
      int n = escape_sequence_length(u, i + 1, len, set);
      if (n > 0) {
        i += static_cast<std::size_t>(n) - 1;
        continue;
      }
    }
    out[k++] = text[i];
  }
  out[k] = '\0';
}

// With option em a match's offsets count in the matcher's filtered copy of its subject;
// the work line takes that copy from `from` on, so the offsets fit the text they cut.
void adopt_searched(const Options& opt, MatchState& match, std::vector<char>& line,
                    std::size_t from) {
  const char* searched = match.searched;
  if (!opt.em || searched == nullptr || searched == line.data() + from) return;
  std::size_t n = std::strlen(searched);
  if (from + n + 1 > line.size()) line.resize(from + n + 1);
  std::memmove(line.data() + from, searched, n + 1);
}

// The text of the source record at line offset n: r itself for 0, the later lines of the
// overhead buffer, then those of the head buffer. Null when there is no such record.
const char* source_text(const Options& opt, LineBuffers& lines, const char* record, int n) {
  if (n == 0) return record + lines.text_pos;
  if (n < opt.bo) {
    const char* rec = linebuf_at(lines, kOverheadBuffer, n);
    return rec != nullptr ? rec + lines.text_pos : nullptr;
  }
  const char* rec = linebuf_at(lines, kHeadBuffer, n - opt.bo + 1);
  if (rec == nullptr) return nullptr;
  return rec + lines.buf[kHeadBuffer].text_at;
}

// Cuts the value out of the source line. False when the block is skipped for this line.
bool extract(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
             MatchState& match, LineBuffers& lines, VarsStep& vstep, const VarsBlock& vb,
             const char* record, int m, bool matched, char* value) {
  std::vector<char>& work = vstep.line;
  const char* src = source_text(opt, lines, record, vb.line_offset);
  if (src == nullptr) return false;
  if (opt.em) {
    if (vb.line_offset == 0 && matched && match.searched != nullptr) {
      // The line pattern's offset counts in the matcher's filtered copy: cut from that.
      work.assign(1, '\0');
      adopt_searched(opt, match, work, 0);
    } else {
      filter_into(work, src, escape_set(opt.ee));
    }
    src = work.data();
  }
  const bool own = opt.em != 0;  // src lives in the work line
  const int base_off = vb.line_offset == 0 ? m : 0;

  int s = vb.head_offset;
  if (has_pattern(vb.head)) {
    int h = match_pattern(opt, match, src + base_off, vb.head);
    if (h < 0) return false;
    if (own) {
      adopt_searched(opt, match, work, static_cast<std::size_t>(base_off));
      src = work.data();
    }
    set_capture_variables(opt, arena, console, vars, match, 'h');
    s += h;
    if (s < 0) s = 0;
  } else if (s < -base_off) {
    s = -base_off;  // a negative head offset reaches back to the line's start, not before
  }

  const char* base = src + base_off;
  int len = static_cast<int>(std::strlen(base));
  int t = vb.tail_offset;
  int e;
  if (has_pattern(vb.tail)) {
    int from = s < len ? s : len;
    int tm = match_pattern(opt, match, base + from, vb.tail);
    if (tm < 0) return false;
    if (own) {
      adopt_searched(opt, match, work, static_cast<std::size_t>(base_off + from));
      src = work.data();
      base = src + base_off;
      len = static_cast<int>(std::strlen(base));
    }
    e = s + tm + t;
  } else {
    e = t > 0 ? s + t : len + t - 1;
  }

  // Cut to the line; columns past its end become blanks.
  int last = len - 1;
  int pad = 0;
  if (e > last) {
    pad = s < last ? e - last : e - s;
    if (pad < 0) pad = 0;
    e = last;
  }
  int c = e < s ? 0 : e - s;
  if (c > kValueMax) c = kValueMax;
  if (pad > kValueMax - c) pad = kValueMax - c;

  int k = 0;
  if (c > 0) {
    // Judged from the line's start, so that the character boundaries are the line's own.
    const auto* line = reinterpret_cast<const unsigned char*>(src);
    const std::size_t from = static_cast<std::size_t>(base_off + s);
    bool blank = false;
    const std::size_t line_len = static_cast<std::size_t>(base_off + len);
    const std::size_t i = vars.charset.start_cut(line, line_len, from, &blank);
    if (blank) value[k++] = ' ';  // the value starts on a second byte
    // The value ends where it would have, at from + c; that stops short of the line's end,
    // so the cut sees the character after it.
    const std::size_t end = from + static_cast<std::size_t>(c);
    if (i < end)
      k += copy_chars(vars.charset, src + i, line_len - i, value + k, static_cast<int>(end - i));
  }
  while (pad-- > 0) value[k++] = ' ';
  value[k] = '\0';
  return true;
}

// Assigns the value through the block's name template.
void assign_names(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                  Collections& collections, Assembly& assembly, const VarsBlock& vb,
                  const char* value) {
  char area[kLineArea];
  const char* v = value;
  for (const NameEntry* ne = vb.names; ne != nullptr; ne = ne->next) {
    if (ne->tmpl != nullptr) {
      const char* rendered =
          render_template(arena, vars, collections, assembly, ne->tmpl, nullptr, area, kLineArea);
      v = rendered != nullptr ? rendered : "";
    }
    const char* name = ne->name;
    if (name == nullptr) continue;
    int mode = 0;
    if (name[0] == '+') {
      ++name;
      mode = 1;
    }
    const char* set =
        set_variable_named(arena, vars, name, v, static_cast<int>(std::strlen(v)), mode);
    if (set != nullptr && opt.dv) {
      char shown[kValueRoom];
      expand_reference(arena, vars, name, shown, sizeof shown);
      show_assignment(opt, arena, console, set, shown);
    }
  }
}

// Whether the block has nothing to do on this line, on what the line's state column and
// its first byte tell: most lines are passed over here, without the block's work area.
inline bool passes_over(const Options& opt, const VarsBlock& vb, const char* record,
                        const char* text) {
  const bool line_pattern = has_pattern(vb.line_pattern);
  if (vb.state >= 0) {
    char column = record[kFirstStateColumn + vb.state];
    if (column == '-') return true;
    if (!line_pattern && column != 'b') return true;
  } else if (!line_pattern) {
    return true;  // no state column: never the line where a block begins
  }
  // A failed search leaves nothing that is read, so it is left out where the first byte
  // tells; with option em the matcher sees the line without escape sequences.
  return line_pattern && opt.em == 0 && misses_at_first_byte(vb.line_pattern, text);
}

// The block on a line that passes_over did not pass over.
__attribute__((noinline)) void run_block(const Options& opt, Arena& arena, const Console& console,
                                         VarStore& vars, MatchState& match, LineBuffers& lines,
                                         Collections& collections, Assembly& assembly,
                                         VarsStep& vstep, const VarsBlock& vb, const char* record,
                                         const char* text) {
  const bool line_pattern = has_pattern(vb.line_pattern);
  int m = 0;
  if (line_pattern) {
    m = match_pattern(opt, match, text, vb.line_pattern);
    if (m < 0) return;
    set_capture_variables(opt, arena, console, vars, match, 'v');
  }

  char value[kValueRoom];
  if (vb.line_offset == -1) {
    const char* fixed = vb.head != nullptr ? reinterpret_cast<const char*>(vb.head) : "";
    copy_chars(vars.charset, fixed, std::strlen(fixed), value, kValueMax);
  } else if (vb.line_offset < 0 || !extract(opt, arena, console, vars, match, lines, vstep, vb,
                                            record, m, line_pattern, value)) {
    return;
  }
  set_fixed_variable_at(arena, vars, vars.group_nodes[1][0], "0v", value, kValueRoom);
  assign_names(opt, arena, console, vars, collections, assembly, vb, value);
}

}  // namespace

void set_capture_variables(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                           MatchState& match, char suffix) {
  const char* searched = match.searched;
  int len = searched != nullptr ? static_cast<int>(std::strlen(searched)) : 0;
  int highest = match.highest_closed;
  if (highest < 0) highest = 0;
  if (highest > kGroups) highest = kGroups;
  char name[3] = {'0', suffix, '\0'};
  VarNode* scratch[kGroups + 1] = {};
  VarNode** nodes = suffix == 'h'   ? vars.group_nodes[0]
                    : suffix == 'v' ? vars.group_nodes[1]
                                    : scratch;
  for (int g = 1; g <= kGroups; ++g) {
    name[0] = static_cast<char>('0' + g);
    if (g > highest) {
      set_fixed_variable_at(arena, vars, nodes[g], name, "", kValueRoom);
      continue;
    }
    // Entries survive from earlier searches; keep them inside this text.
    int start = match.group_start[g];
    int end = match.group_end[g];
    if (start < 0) start = 0;
    if (start > len) start = len;
    if (end > len) end = len;
    char text[kValueRoom];
    std::size_t n = end > start ? static_cast<std::size_t>(end - start) : 0;
    copy_chars(vars.charset, n > 0 ? searched + start : "", n, text, kValueMax);
    const char* stored = set_fixed_variable_at(arena, vars, nodes[g], name, text, kValueRoom);
    if (stored != nullptr && opt.dv) show_assignment(opt, arena, console, name, stored);
  }
}

namespace {

// Runs block vb, which passes_over did not pass over, and the blocks after it that it does
// not pass over. Out of line: the scan of a line on which no block runs needs none of the
// parts a block works on, nor the registers that would keep them.
__attribute__((noinline)) void run_blocks_from(const VarsStepParts& p, const VarsBlock* vb,
                                               const char* record, const char* text) {
  run_block(p.opt, p.arena, p.console, p.vars, p.match, p.lines, p.collections, p.assembly, p.vstep,
            *vb, record, text);
  for (vb = vb->next; vb != nullptr; vb = vb->next) {
    if (!passes_over(p.opt, *vb, record, text))
      run_block(p.opt, p.arena, p.console, p.vars, p.match, p.lines, p.collections, p.assembly,
                p.vstep, *vb, record, text);
  }
}

}  // namespace

void variables_step(const VarsStepParts& parts, const char* record) {
  if (record == nullptr) return;
  const Options& opt = parts.opt;
  const char* text = record + parts.lines.text_pos;
  for (const VarsBlock* vb = parts.script.vars_blocks; vb != nullptr; vb = vb->next) {
    if (!passes_over(opt, *vb, record, text)) {
      run_blocks_from(parts, vb, record, text);
      return;
    }
  }
}

}  // namespace qor
