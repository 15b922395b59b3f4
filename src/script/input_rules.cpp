// Rule lines of the *INPUT section. A rule line is a pattern column, a TAB followed by "//",
// an optional "!", a command word with its numbers, and an argument naming a state path (for
// k and v a path, a dot and a name). Consecutive rules with the same command and state form
// one multi-line block; a separator line or a rejected line ends it.
#include "script/input_rules.h"

#include <cstdint>
#include <cstring>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "script/arena_records.h"
#include "script/reader.h"
#include "script/script.h"
#include "script/states.h"
#include "script/templates.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/options.h"
#include "support/sjis.h"

namespace qor {

namespace {

// The empty pattern field of a variables block that takes a column mask or a fixed value.
constexpr unsigned char kEmptyField[1] = {0};

// A signed number read at a "+" or "-", in the 16 bits the offsets are kept in.
int read_signed_number(const char* p) {
  bool negative = *p == '-';
  ++p;
  std::uint16_t value = 0;
  while (is_digit(static_cast<unsigned char>(*p))) {
    value = static_cast<std::uint16_t>(value * 10 + (*p - '0'));
    ++p;
  }
  if (negative) value = static_cast<std::uint16_t>(-value);
  return static_cast<std::int16_t>(value);
}

const char* find_sign(const char* p) {
  for (; *p != '\0'; ++p) {
    if (*p == '+' || *p == '-') return p;
  }
  return nullptr;
}

// Compiles the pattern into the arena; an illegal pattern ends the run as a script error.
const unsigned char* compile_into_arena(const ScriptContext& cx, const char* pattern) {
  unsigned char work[kPatternMax];
  const Charset charset{cx.opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis};
  if (compile_pattern(pattern, 0, '\0', work, cx.opt.sr != 0, charset) < 0) {
    script_error(cx.reader.line, "illegal regular expression : %s\n", pattern);
  }
  return copy_bytes(cx.arena, work, pattern_length(work));
}

bool is_column_mask(const char* pattern) {
  return pattern[0] == '*' || pattern[0] == '_';
}

// Start column of the first "*" and the length of its run, 0 when the run reaches the end.
void read_column_mask(const char* pattern, int& start, int& width) {
  start = 0;
  width = 0;
  const char* star = std::strchr(pattern, '*');
  if (star == nullptr) return;
  start = static_cast<int>(star - pattern);
  const char* end = star;
  while (*end == '*') ++end;
  width = *end == '\0' ? 0 : static_cast<int>(end - star);
}

// The double-quoted value at pattern, escapes decoded, as an arena string.
const unsigned char* fixed_value(Arena& arena, char* pattern) {
  unescape_in_place(pattern + 1, '"');
  return reinterpret_cast<const unsigned char*>(copy_string(arena, pattern + 1));
}

void compile_keyword_rule(Arena& arena, Script& script, int state, const char* file_template,
                          const char* name) {
  StateRecord& s = script.states[state];
  s.key_file = copy_string(arena, file_template);
  s.key_variable = copy_string(arena, name);
  s.key_file_name = static_cast<char*>(arena_calloc(arena, kKeyFileName, 1));
  if (s.key_file_name == nullptr) fatal_error(401);
}

// Adds the compiled pattern as a line to the last block of *list, or to a new block at the
// end of the list when the list is empty or the compiler's new-block flag is set, which is
// then cleared. A non-zero first or second number becomes the block's offset 1 or offset 2.
void add_block_line(const ScriptContext& cx, Block** list, const char* pattern, int first,
                    int second, unsigned flags) {
  Arena& arena = cx.arena;
  bool& new_block = cx.reader.in.new_block;
  // Compiled first, so that a pattern that fails leaves no block without lines behind.
  const unsigned char* compiled = compile_into_arena(cx, pattern);
  Block** cell = list;
  Block* last = nullptr;
  while (*cell != nullptr) {
    last = *cell;
    cell = &last->next;
  }
  if (last == nullptr || new_block) {
    last = new_record<Block>(arena);
    *cell = last;
  }
  BlockLine* line = new_record<BlockLine>(arena);
  line->pattern = compiled;
  line->flags = flags;
  BlockLine** line_cell = &last->lines;
  while (*line_cell != nullptr) line_cell = &(*line_cell)->next;
  *line_cell = line;
  new_block = false;
  if (first != 0) last->offset1 = first;
  if (second != 0) last->offset2 = second;
}

// A column mask or a double-quoted fixed value where a head pattern would stand: true when
// the pattern is one, and the variables block then takes no further line.
bool take_mask_or_value(Arena& arena, VarsBlock& vb, char* pattern) {
  if (is_column_mask(pattern)) {
    read_column_mask(pattern, vb.head_offset, vb.tail_offset);
    vb.head = kEmptyField;
    return true;
  }
  if (pattern[0] == '"') {
    vb.head = fixed_value(arena, pattern);
    vb.line_offset = -1;
    return true;
  }
  return false;
}

// One v, vh or vt line (letter: the character after the v). Returns the new value of the
// new-block flag (0 leaves the variables block open for vh and vt lines, 1 closes it), or -1
// when the line is rejected.
int compile_variables_rule(const ScriptContext& cx, char letter, int first, char* pattern,
                           char* names, int state) {
  Arena& arena = cx.arena;
  InputCompiler& in = cx.reader.in;
  if (letter == 't' || letter == 'h') {
    VarsBlock* vb = in.current_vars;
    if (in.new_block || vb == nullptr) return -1;
    if (letter == 't') {
      vb->tail = compile_into_arena(cx, pattern);
      vb->tail_offset = first;
      return 0;
    }
    if (take_mask_or_value(arena, *vb, pattern)) return 1;
    vb->head = compile_into_arena(cx, pattern);
    vb->head_offset = first;
    return 0;
  }

  if (first < 0) return -1;
  if (in.vars_tail == nullptr) in.vars_tail = &cx.script.vars_blocks;
  while (*in.vars_tail != nullptr) in.vars_tail = &(*in.vars_tail)->next;
  VarsBlock* vb = new_record<VarsBlock>(arena);
  *in.vars_tail = vb;
  in.vars_tail = &vb->next;
  in.current_vars = vb;
  compile_name_template(arena, &vb->names, names);
  vb->state = state;
  vb->line_offset = first;
  vb->tail = kEmptyField;
  if (take_mask_or_value(arena, *vb, pattern)) {
    vb->line_pattern = kEmptyField;
    return 1;
  }
  vb->line_pattern = compile_into_arena(cx, pattern);
  vb->head = kEmptyField;
  return 0;
}

}  // namespace

int compile_input_rule(const ScriptContext& cx, char* line) {
  Arena& arena = cx.arena;
  Script& script = cx.script;
  InputCompiler& in = cx.reader.in;

  // The pattern column ends at the first TAB followed by "//".
  char* sep = std::strstr(line, "\t//");
  if (sep == nullptr) {
    in.new_block = true;
    return -1;
  }
  *sep = '\0';
  strip_trailing_tabs(line);
  char* pattern = line;

  char* p = sep + 3;
  unsigned flags = 0;
  if (*p == '!') {
    flags |= kLineMustNotMatch;
    ++p;
  }
  char command = *p;
  if (!is_alpha(static_cast<unsigned char>(command))) {
    in.new_block = true;
    return -1;
  }
  char second_letter = p[1];

  // Both numbers are searched for to the end of the line, the argument included.
  int first = 0;
  int second = 0;
  if (const char* sign = find_sign(p)) {
    first = read_signed_number(sign);
    if (const char* next = find_sign(sign + 1)) second = read_signed_number(next);
  }

  int state = -1;
  char* name = nullptr;
  char* arg = next_word(p);
  if (*arg != '\0') {
    if (command == 'k' || command == 'v') {
      char* dot = last_unquoted_dot(arg);
      if (dot != nullptr) {
        *dot = '\0';
        state = define_state_path(arena, script, arg, cx.reader.line);
        name = dot + 1;
      } else {
        name = arg;
      }
    } else {
      arg[std::strcspn(arg, "\t\n")] = '\0';
      state = define_state_path(arena, script, arg, cx.reader.line);
    }
  }
  char empty_name[1] = {'\0'};
  if (name == nullptr) name = empty_name;

  // Block boundary: another command, or another state for anything but v lines.
  if (command != in.prev_command || (state != in.prev_state && command != 'v')) {
    in.new_block = true;
  }
  bool continues = command == in.prev_command && state == in.prev_state && in.prev_command != 'v' &&
                   in.prev_command != 'k';
  in.prev_command = command;
  in.prev_state = state;
  bool started_new = in.new_block;

  auto reject = [&in]() {
    in.new_block = true;
    return -1;
  };

  switch (command) {
    case 'o':
    case 'h':
    case 'b':
    case 't': {
      if (state < 0) return reject();
      StateRecord& s = script.states[state];
      Block** list = command == 'o'   ? &s.overhead_blocks
                     : command == 'h' ? &s.head_blocks
                     : command == 'b' ? &s.begin_blocks
                                      : &s.tail_blocks;
      add_block_line(cx, list, pattern, first, 0, flags);
      break;
    }
    case 'n':
    case 'd': {
      if (first < 0 || second < 0 || (second != 0 && second < first)) return reject();
      Block** list = command == 'n' ? &script.noout_blocks : &script.delete_blocks;
      add_block_line(cx, list, pattern, first, second, flags);
      break;
    }
    case 'k':
      if (pattern[0] == '\0' || name[0] == '\0' || state < 0) return reject();
      compile_keyword_rule(arena, script, state, pattern, name);
      break;
    case 'v': {
      int result = compile_variables_rule(cx, second_letter, first, pattern, name, state);
      if (result < 0) return reject();
      in.new_block = result != 0;
      break;
    }
    default:
      return reject();
  }
  return started_new && continues ? 1 : 0;
}

}  // namespace qor
