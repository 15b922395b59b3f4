// Output line assembly: folding lines at a width, and rendering text templates into files
// or line areas with column rules.
#pragma once

namespace qor {

struct Qor;
struct TextElement;
struct TmpHandle;

namespace host {
struct File;
}

struct Assembly {
  int column = 0;       // where the last placed text ended
  int line_length = 0;  // the highest column any text reached
};

int fold_write(Qor& q, const char* text, host::File* f, int width, char* fold_buffer);
int fold_append(Qor& q, const char* text, TmpHandle h, int width, char* fold_buffer);
char* render_template(Qor& q, const TextElement* first, host::File* f, char* area, int width);
void place_by_rule(Qor& q, const char* text, int rule, char* area, int width);
void place_text(Qor& q, const char* text, char* area, int start, int width);

}  // namespace qor
