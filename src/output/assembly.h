// Output line assembly: folding lines at a width, and rendering text templates into files
// or line areas with column rules.
#pragma once

namespace qor {

struct Arena;
struct VarStore;
struct Collections;
struct TextElement;
struct TmpHandle;

namespace host {
struct File;
}

struct Assembly {
  int column = 0;       // where the last placed text ended
  int line_length = 0;  // the highest column any text reached
  int written = 0;      // bytes of the line already written by an end of line without feed
};

// The text in pieces of at most width bytes, each ending with a line feed; a double-byte
// character is never split. The buffer holds at least width + 3 bytes. 0, or the failing
// write's result.
int fold_write(const char* text, host::File* f, int width, char* fold_buffer);
int fold_append(Collections& collections, const char* text, TmpHandle h, int width,
                char* fold_buffer);
// Renders the template into the area of `width` bytes, writing its lines to f when given;
// returns the area holding the last line, terminated.
char* render_template(Arena& arena, VarStore& vars, Collections& collections, Assembly& assembly,
                      const TextElement* first, host::File* f, char* area, int width);
// The final command rendered into the area as render_template renders a line without a
// file, but with every value of a variable as one word of the command interpreter: in single
// quotes, an embedded single quote as '\'', an empty value as ''. The literal text stays as
// written.
char* render_command(Arena& arena, VarStore& vars, Collections& collections, Assembly& assembly,
                     const TextElement* first, char* area, int width);
void place_by_rule(Assembly& assembly, const char* text, int rule, char* area, int width);
void place_text(Assembly& assembly, const char* text, char* area, int start, int width);

}  // namespace qor
