// Output line assembly: folding lines at a width, and rendering text templates into files
// or line areas with column rules.
#pragma once

#include <cstddef>

#include "support/charset.h"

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
  int line_bytes = 0;   // the bytes of the line's first line_length columns
  int written = 0;      // bytes of the line already written by an end of line without feed
  Charset charset;      // the run's text: what a column is
};

// The bytes a fold buffer for `width` takes.
inline std::size_t fold_buffer_size(const Charset& charset, int width) {
  return 2 * charset.most_bytes(static_cast<std::size_t>(width < 1 ? 1 : width) + 2);
}
// The text in pieces of at most width columns, each ending with a line feed; a character is
// never split (nor a mark taken from its character). The buffer holds fold_buffer_size
// bytes. 0, or the failing write's result.
int fold_write(const Charset& charset, const char* text, host::File* f, int width,
               char* fold_buffer);
int fold_append(const Charset& charset, Collections& collections, const char* text, TmpHandle h,
                int width, char* fold_buffer);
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
