// The state table and the *INITIAL section.
#include "script/states.h"

#include <cstring>

#include "messages/console.h"
#include "messages/fatal.h"
#include "script/arena_records.h"
#include "script/reader.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/limits.h"
#include "support/options.h"
#include "vars/variables.h"

namespace qor {

// Defines each state of a dotted path, outermost first, and returns the innermost one's number, or
// -1 if the path has no name. The path is cut up in place. In an empty table "LOGIN.!MAIL" makes
// LOGIN state 0 and MAIL state 1 with higher 0 and mark '!', and returns 1.
int define_state_path(Arena& arena, Script& script, char* path, unsigned script_line) {
  int parent = -1;
  char mark = 0;
  char* piece = path;
  while (piece != nullptr) {
    char* dot = std::strchr(piece, '.');
    if (dot != nullptr) *dot = '\0';
    while (*piece == '!' || *piece == '%') mark = *piece++;
    // An empty piece, as in "A..B", is skipped and the parent stays A.
    if (*piece != '\0') {
      int st = find_state(script, piece);
      if (st < 0) {
        if (script.highest_state + 1 >= kMaxStates) {
          script_error(script_line, "number of states must be less than %d\n", kMaxStates + 1);
        }
        const char* name = copy_string(arena, piece);
        // The parent is already in the table, so a new state's number is above its parent's;
        // is_within relies on this.
        st = ++script.highest_state;
        script.states[st].name = name;
        script.states[st].higher = parent;
      } else if (parent != -1 && script.states[st].higher != parent) {
        // A name has one place in the tree: after "A.C", "B.C" is refused, while "C" alone still
        // finds it.
        script_error(script_line, "inconsistent with previous state definition\n");
      }
      // Naming a state again without a mark keeps the mark it had.
      if (mark != 0) script.states[st].mark = mark;
      parent = st;
    }
    piece = dot != nullptr ? dot + 1 : nullptr;
  }
  return parent;
}

int find_state(const Script& script, const char* name) {
  for (int i = 0; i <= script.highest_state; ++i) {
    if (std::strcmp(script.states[i].name, name) == 0) return i;
  }
  return -1;
}

// Climbs from b through the higher states until it meets a; a state is within itself.
int is_within(const Script& script, int a, int b) {
  // A higher state always has a lower number, so the walk ends.
  while (b >= 0 && b <= script.highest_state) {
    if (b == a) return 1;
    b = script.states[b].higher;
  }
  return 0;
}

char* state_path_name(const Script& script, char* buf, std::size_t size, int state) {
  if (size == 0) return buf;
  buf[0] = '\0';
  if (state < 0 || state > script.highest_state) return buf;
  // The chain is gathered from the inside out, then written in reverse.
  int chain[kMaxStates];
  int depth = 0;
  for (int st = state; st >= 0 && depth < kMaxStates; st = script.states[st].higher)
    chain[depth++] = st;
  std::size_t len = 0;
  auto append = [&](const char* text, std::size_t n) {
    // Keeps room for the terminator: "LOGIN.MAIL" in 8 bytes becomes "LOGIN.M".
    if (n > size - 1 - len) n = size - 1 - len;
    std::memcpy(buf + len, text, n);
    len += n;
  };
  for (int i = depth - 1; i >= 0; --i) {
    if (i < depth - 1) append(".", 1);
    const char* part = script.states[chain[i]].name;
    append(part, std::strlen(part));
  }
  buf[len] = '\0';
  return buf;
}

bool define_constant(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value) {
  // The first definition holds, so a later one changes and shows nothing.
  if (variable_value(vars, name) != nullptr) return false;
  const char* stored = set_fixed_variable(arena, vars, name, value, 0);
  if (stored == nullptr) return false;
  show_assignment(opt, arena, console, name, stored);
  return true;
}

bool define_variable(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value) {
  const char* set = set_variable(arena, vars, name, value, kValueRoom, 0);
  if (set == nullptr) return false;
  // Shows the name and value as stored, not as passed in.
  show_assignment(opt, arena, console, set, variable_value(vars, set));
  return true;
}

// False means the line fits no form, which differs from a definition that was refused. The line is
// modified in place.
bool compile_initial_line(const ScriptContext& cx, char* line) {
  Arena& arena = cx.arena;
  if (line[0] == ';' || line[0] == '*') return true;

  if (char* hit = std::strstr(line, "state ")) {
    char* word = next_word(hit);
    std::size_t n = 0;
    while (word[n] != '\0' && !is_blank(word[n])) ++n;
    if (n == 0) return false;
    cx.script.initial_state = copy_text(arena, word, n);
    return true;
  }

  bool constant = false;
  char* name = line;
  if (char* hit = std::strstr(line, "const ")) {
    constant = true;
    name = next_word(hit);
  } else {
    while (is_blank(*name)) ++name;
  }
  char* name_end = name;
  while (*name_end != '\0' && *name_end != '=' && !is_blank(*name_end)) ++name_end;
  char* value = name_end;
  bool assigned = false;
  while (*value == '=' || is_blank(*value)) {
    if (*value == '=') assigned = true;
    ++value;
  }
  // The name is ended only after this check, since the byte after it may be the "=" the scan had
  // to see.
  if (name_end == name || !assigned || *value == '\0') return false;
  *name_end = '\0';

  // A quoted value ends at its closing quote with escapes decoded; an unquoted one runs to the
  // line end.
  if (*value == '"') {
    ++value;
    unescape_in_place(value, '"');
  } else if (char* lf = std::strchr(value, '\n')) {
    *lf = '\0';
  }

  // The results are dropped on purpose of the form: a repeated constant is still a valid line.
  if (constant) {
    define_constant(cx.opt, arena, cx.console, cx.vars, name, value);
  } else {
    define_variable(cx.opt, arena, cx.console, cx.vars, name, value);
  }
  return true;
}

}  // namespace qor
