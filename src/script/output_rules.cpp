// The *OUTPUT section. A header ("#") names an output file; the state lines under it attach
// the file to states; indented body lines under a state line form the output's template. The
// section runs to the end of the script file, so this compiler reads the lines itself.
#include "script/output_rules.h"

#include <cstring>

#include "messages/console.h"
#include "messages/fatal.h"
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

// Copies at most n bytes of s into dst of room bytes, always terminated.
void copy_bounded(char* dst, std::size_t room, const char* s, std::size_t n) {
  // One byte of dst is kept for the terminator, so room must be at least 1; a 300-byte text put
  // into a 256-byte field keeps its first 255 bytes.
  if (n >= room) n = room - 1;
  std::memcpy(dst, s, n);
  dst[n] = '\0';
}

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (to_lower(static_cast<unsigned char>(*a)) != to_lower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  // The loop stops where the shorter string ends, so the two match only if both end there.
  return *a == *b;
}

std::size_t word_length(const char* p) {
  std::size_t n = 0;
  while (p[n] != '\0' && !is_blank(p[n])) ++n;
  return n;
}

bool only_blanks(const char* line) {
  for (const char* p = line; *p != '\0'; ++p) {
    if (!is_blank(*p)) return false;
  }
  return true;
}

// Lists the state among the referenced substates of owner, once.
void add_substate(Arena& arena, Script& script, int owner, int state) {
  SubstateRef** cell = &script.states[owner].substates;
  // The walk goes over the links themselves, so without a match it rests on the null link at the
  // tail. That link takes the new entry, even for an empty list, and keeps the order of first
  // mention.
  for (; *cell != nullptr; cell = &(*cell)->next) {
    if ((*cell)->state == state) return;
  }
  SubstateRef* ref = new_record<SubstateRef>(arena);
  ref->state = state;
  *cell = ref;
}

// The line's last character before its line feed (or before its end without one).
char last_character(const char* line) {
  std::size_t n = std::strcspn(line, "\n");
  return n == 0 ? '\0' : line[n - 1];
}

// Needs an open record: the caller checks body_cell, which is set together with record.
void compile_body_line(const ScriptContext& cx, char* line) {
  Arena& arena = cx.arena;
  Script& script = cx.script;
  OutputCompiler& out = cx.reader.out;
  // A body makes the output indirect even when its header said direct.
  out.record->direct = 0;
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"' || *p == '(' || *p == '[' || *p == '>' || *p == '<') {
    // Only a semicolon right before the line feed counts; with a blank after it the line keeps its
    // feed.
    int end = last_character(line) == ';' ? kElemLineEndNoFeed : kElemLineEnd;
    out.body_cell = compile_text_template(arena, p, out.body_cell);
    out.body_cell = append_element(arena, out.body_cell, end, 0, nullptr);
    return;
  }
  // The name ends at the first blank and the rest of the line is dropped, so messages show the
  // name alone.
  p[word_length(p)] = '\0';
  int named = find_state(script, p);
  if (named < 0) script_error(cx.reader.line, "state %s is undefined\n", p);
  if (!is_within(script, out.state, named)) {
    script_error(cx.reader.line, "state %s isn't a substate of %s\n", p,
                 script.states[out.state].name);
  }
  // The state's index itself is the element type, and no line end is added after it.
  out.body_cell = append_element(arena, out.body_cell, named, 0, nullptr);
  add_substate(arena, script, out.state, named);
}

void compile_state_line(const ScriptContext& cx, char* line) {
  Options& opt = cx.opt;
  Arena& arena = cx.arena;
  Script& script = cx.script;
  OutputCompiler& out = cx.reader.out;
  // The second word must be found before the first is terminated, as the terminator would hide it.
  // Further words are dropped.
  char* var = next_word(line);
  line[word_length(line)] = '\0';
  if (*var != '\0') {
    var[word_length(var)] = '\0';
  } else {
    var = nullptr;
  }

  // The two reserved names are tried before the state lookup, in either case. The first letter
  // picks the mode: "Garbage" gives 1, "gARBAGE" gives 2. No record is opened, so body lines below
  // are ignored.
  if (equals_ignoring_case(line, "garbage")) {
    script.garbage_spec = copy_string(arena, out.header);
    opt.gb = line[0] == 'G' ? 1 : 2;
    return;
  }
  if (equals_ignoring_case(line, "deleted")) {
    script.deleted_spec = copy_string(arena, out.header);
    opt.dl = line[0] == 'D' ? 1 : 2;
    return;
  }

  int state = find_state(script, line);
  if (state < 0) script_error(cx.reader.line, "state %s is undefined\n", line);
  out.state = state;
  OutputRecord* r = new_record<OutputRecord>(arena);
  // The header buffer is overwritten by the next "#" line, so each record gets its own copy.
  r->spec = copy_string(arena, out.header);
  r->direct = out.direct;
  r->line_var = var != nullptr ? copy_string(arena, var) : nullptr;
  r->file_var = out.file_var[0] != '\0' ? copy_string(arena, out.file_var) : nullptr;
  OutputRecord** cell = &script.states[state].outputs;
  while (*cell != nullptr) cell = &(*cell)->next;
  *cell = r;
  out.record = r;
  // The first body element lands in tmpl itself; later ones are chained through the cell each
  // append returns.
  out.body_cell = &r->tmpl;
}

// Closes the record open for body lines; an indirect one without a body gets its own state
// as its template.
void finish_output(Arena& arena, Script& script, OutputCompiler& out) {
  // Must run before state or record changes, since both still describe the output being closed.
  // Without an open record it does nothing.
  if (out.body_cell != nullptr && out.record != nullptr && out.record->tmpl == nullptr &&
      out.record->direct == 0) {
    append_element(arena, &out.record->tmpl, out.state, 0, nullptr);
    add_substate(arena, script, out.state, out.state);
  }
  // The null cell alone marks the record as closed; out.record keeps its old value.
  out.body_cell = nullptr;
}

}  // namespace

int read_output_header(OutputCompiler& out, const char* line) {
  const char* d = std::strstr(line, "-d");
  const char* v = std::strstr(line, "-v");
  int direct =
      d != nullptr || (std::strchr(line, '(') == nullptr && std::strchr(line, '[') == nullptr) ? 1
                                                                                               : 0;

  const char* end;
  if (v != nullptr) {
    copy_bounded(out.file_var, sizeof out.file_var, v + 2, word_length(v + 2));
    // With "-v" the name runs up to the earlier option, blanks included: "#(A) -d -vF" gives "(A)
    // ". Without "-v" it is just the first word, so "#(A) -d" gives "(A)".
    end = d != nullptr && d < v ? d : v;
  } else {
    out.file_var[0] = '\0';
    end = line + 1 + word_length(line + 1);
  }
  const char* text = line + 1;
  copy_bounded(out.header, sizeof out.header, text,
               end > text ? static_cast<std::size_t>(end - text) : 0);
  return direct;
}

void compile_output_section(const ScriptContext& cx, char* buf, int size, host::File* f) {
  Arena& arena = cx.arena;
  OutputCompiler& out = cx.reader.out;
  while (read_script_line(buf, size, f, cx.opt.u8 == 0) != nullptr) {
    if (cx.opt.ds && cx.opt.dm) echo_script_line(arena, cx.console, buf);
    // Counted before any test, so skipped lines count too and errors name the line just read.
    ++cx.reader.line;
    char first = buf[0];
    // These lines leave an open record open, so its body may go on after them.
    if (only_blanks(buf) || first == ';' || first == '*') continue;
    if (first == '#') {
      finish_output(arena, cx.script, out);
      out.direct = read_output_header(out, buf);
      continue;
    }
    // Before the first header, or under an empty one, names are not looked up, so an unknown state
    // is no error here.
    if (out.header[0] == '\0') {
      report_ignored_line(cx, buf);
      continue;
    }
    if (first == ' ' || first == '\t') {
      if (out.body_cell != nullptr) {
        compile_body_line(cx, buf);
      } else {
        report_ignored_line(cx, buf);
      }
      continue;
    }
    finish_output(arena, cx.script, out);
    compile_state_line(cx, buf);
  }
  // The last record has no following line to close it.
  finish_output(arena, cx.script, out);
}

}  // namespace qor
