// The script dump.
#include "dump/dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "script/script.h"
#include "support/options.h"

namespace qor {

namespace {

// Writes up to the first zero byte, so s must not be null and text holding a zero byte is cut
// there.
void put(const char* s) {
  host::out_write(s, std::strlen(s));
}

// Formats in two passes: the first measures the text, the second fills a string of that size, so
// no length limit applies to names or specs. The attribute lets the compiler check the arguments
// against the format.
void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the
  // second pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n > 0) {
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    host::out_write(out.data(), static_cast<std::size_t>(n));
  }
  va_end(ap);
}

// A compiled pattern as text: its bytes up to the first zero byte.
void put_pattern(const unsigned char* p) {
  if (p != nullptr) put(reinterpret_cast<const char*>(p));
}

void put_repeated(char c, std::size_t n) {
  put(std::string(n, c).c_str());
}

// Passing null to %s is undefined, so a missing name or text becomes an empty string first.
const char* text_or_empty(const char* s) {
  return s != nullptr ? s : "";
}

}  // namespace

void dump_blocks(const Block* list) {
  for (const Block* b = list; b != nullptr; b = b->next) {
    print("offset1 = %d\n", b->offset1);
    int n = 1;
    for (const BlockLine* l = b->lines; l != nullptr; l = l->next, ++n) {
      print("line%d = ", n);
      put_pattern(l->pattern);
      put("\n");
    }
    put("\n");
  }
}

void dump_template(const Script& script, const TextElement* first) {
  for (const TextElement* e = first; e != nullptr; e = e->next) {
    // A type from 0 to kMaxStates - 1 is itself the number of the substate, so it can index the
    // states directly.
    if (e->type >= 0 && e->type < kMaxStates) {
      const char* name = text_or_empty(script.states[e->type].name);
      // The middle line has 13 characters before the name and 2 after it, hence name + 15: MAIL
      // gives a border of 19 characters.
      std::string line(std::strlen(name) + 15, '-');
      line.front() = '+';
      line.back() = '+';
      line.push_back('\n');
      put(line.c_str());
      print("| substate : %s |\n", name);
      put(line.c_str());
    } else if (e->type == kElemLiteral || e->type == kElemExpression) {
      put(text_or_empty(e->text));
      // Zero stands for no rule; a negative one is printed with its sign, as in (tab -41).
      if (e->rule != 0) print("(tab %d)", e->rule);
    } else if (e->type == kElemLineEnd) {
      put("\n");
    }
  }
}

void dump_outputs(const Script& script, const OutputRecord* first) {
  for (const OutputRecord* o = first; o != nullptr; o = o->next) {
    print("## OUTPUT FILENAME : %s <%s> ##\n", text_or_empty(o->spec),
          o->direct ? "direct" : "indirect");
    if (o->line_var != nullptr) print("line number => %s\n", o->line_var);
    if (o->file_var != nullptr) print("file name   => %s\n", o->file_var);
    // Both rules come to 78 characters: 32 + 14 + 32 here and 33 + 12 + 33 at the end.
    put_repeated('-', 32);
    put(" output begin ");
    put_repeated('-', 32);
    put("\n");
    dump_template(script, o->tmpl);
    put_repeated('-', 33);
    put(" output end ");
    put_repeated('-', 33);
    put("\n\n");
  }
}

void dump_variables_blocks(const Script& script) {
  for (const VarsBlock* v = script.vars_blocks; v != nullptr; v = v->next) {
    print("state = %d\n", v->state);
    print("line : offset = %d, line = ", v->line_offset);
    put_pattern(v->line_pattern);
    print("\nhead : offset = %d, line = ", v->head_offset);
    put_pattern(v->head);
    print("\ntail : offset = %d, line = ", v->tail_offset);
    put_pattern(v->tail);
    put("\n");
    for (const NameEntry* n = v->names; n != nullptr; n = n->next) {
      print("variable name:%s", text_or_empty(n->name));
      if (n->tmpl != nullptr) {
        put(" = ");
        // The line break comes from the template's own kElemLineEnd element, whereas a name
        // without a template gets it from the branch below.
        dump_template(script, n->tmpl);
      } else {
        put("\n");
      }
    }
    put("\n");
  }
}

void dump_prompts(const Options& opt) {
  if (!opt.prompts.empty()) {
    put("\n### Prompts ###\n");
    for (const PromptEntry& p : opt.prompts) {
      print("prompt (%c) : ", p.kind);
      put_pattern(p.pattern);
      put("\n");
    }
  }
  // Printed even without prompts, so the dump ends in a blank line either way.
  put("\n");
}

void dump_script(const Options& opt, const Script& script) {
  // highest_state is inclusive: 1 prints states 0 and 1, and a negative value prints none.
  for (int n = 0; n <= script.highest_state && n < kMaxStates; ++n) {
    const StateRecord& st = script.states[static_cast<std::size_t>(n)];
    print("\n### State number:%d, State name:%s %c, Higher-state number:%d ###\n", n,
          text_or_empty(st.name), st.mark != 0 ? 'p' : ' ', st.higher);
    put("<overhead blocks>\n");
    dump_blocks(st.overhead_blocks);
    put("<head blocks>\n");
    dump_blocks(st.head_blocks);
    put("<begin blocks>\n");
    dump_blocks(st.begin_blocks);
    put("<tail blocks>\n");
    dump_blocks(st.tail_blocks);
    if (st.key_variable != nullptr) {
      print("KEY file : %s => variable : %s\n", text_or_empty(st.key_file), st.key_variable);
    }
    if (st.outputs != nullptr) {
      put("<outputs>\n");
      dump_outputs(script, st.outputs);
    }
  }
  put("\n### Delete Blocks ###\n");
  dump_blocks(script.delete_blocks);
  put("\n### No-out Blocks ###\n");
  dump_blocks(script.noout_blocks);
  put("\n### Variables Blocks ###\n");
  dump_variables_blocks(script);
  dump_prompts(opt);
  host::out_flush();
}

}  // namespace qor
