// File-name templates: output and keyword file names built from literals and variables
// in the DOS name shape, or, in the modern profile, as written.
#pragma once

#include <string>

#include "support/charset.h"

namespace qor {

struct Arena;
struct Options;
struct Script;
struct VarStore;

// How names are laid out. Classic (as_written off): DOS names, a name of at most 8 and an
// extension of at most 3 bytes; a character of the charset that does not fit leaves blanks
// (a double-byte character across the dot of a template without "." is split there, as it
// always was; a UTF-8 one leaves blanks).
// As written (the modern profile): nothing is cut; each "/" (or "\") of the literal text
// ends a directory component, so a literal "/" at the start keeps the path absolute; a
// component is its name, with "." and the extension when that holds text; every separator
// is "/". Column rules count in the classic widths (8 name columns, 11 without a ".", 3 of
// extension) and text runs on past them; a right-aligned text longer than its room starts
// at the field's first column. Values keep the rules below in both.
struct NameRules {
  bool as_written = false;
  Charset charset;
};
NameRules name_rules(const Options& opt);

// The path a template yields with the variables' current values. The template is not
// changed. The directory part is not cut; the name as the rules say.
//
// Text from variables cannot choose the directory: in the name and extension its
// separators and control bytes become "_"; in the directory part it may name
// subdirectories, but its control bytes become "_", its leading separators are dropped, a
// drive prefix (a letter and a colon) becomes the letter and "_", and a ".." component
// becomes "__".
// The names of templates met before are looked up in script's memo of them (a run's rules
// do not change once its first name is built).
std::string build_file_name(Arena& arena, const Script& script, VarStore& vars,
                            const NameRules& rules, const char* tmpl);
// The same, telling in `confined` whether the path as the host opens it stays in the
// directories that the template's literal text names: below the leading directories
// written by literal text alone, never climbing above the first component that holds text
// from a variable (a double-byte character cut by a column rule can leave a separator).
// A path that does not is not to be opened.
std::string build_file_name(Arena& arena, const Script& script, VarStore& vars,
                            const NameRules& rules, const char* tmpl, bool& confined);
// True when the template refers to no variable: it yields the same path at every build.
bool file_name_is_constant(const char* tmpl);
// What a template's text alone tells of the paths it yields (a "." outside literals, a
// directory part), worked out once for a template that is built again and again.
struct TemplateShape {
  bool dotted = false;
  bool directory = false;
};
TemplateShape template_shape(const char* tmpl);
// build_file_name of a template whose shape is known, laid out without looking it up.
std::string build_file_name(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                            const TemplateShape& shape);
std::string build_file_name(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                            const TemplateShape& shape, bool& confined);
// Expands the words before the first word that begins with a backslash into `result` (the
// directory, ending in a separator when anything was written) and returns the position just
// past that backslash, or the end of the text.
const char* build_directory_part(Arena& arena, VarStore& vars, const NameRules& rules,
                                 std::string& result, const char* text);

}  // namespace qor
