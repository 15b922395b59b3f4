// Text templates (literals, bracket expressions and line ends with column rules) and the
// name templates of variables blocks.
#pragma once

namespace qor {

struct Arena;
struct Script;
struct TextElement;
struct NameEntry;

// Appends the elements of text at cell; returns the next-pointer cell of the last element
// appended (the cell itself when nothing was appended). The text is modified in place.
TextElement** compile_text_template(Arena& arena, char* text, TextElement** cell);
// Appends one element of the type (line ends, substates) at cell; returns its next cell.
TextElement** append_element(Arena& arena, TextElement** cell, int type, int rule,
                             const char* text);
// The column rule at "<" or ">"; *after is the position past the number and its blanks.
int read_column_rule(const char* text, const char** after);
void compile_name_template(Arena& arena, NameEntry** cell, char* text);
// Compiles an "ex" option text into the final command.
void compile_final_command(Arena& arena, Script& script, char* text);

}  // namespace qor
