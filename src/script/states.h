// The state table's operations and the *INITIAL section.
#pragma once

#include <cstddef>

namespace qor {

struct Options;
struct Arena;
struct Console;
struct VarStore;
struct Script;

// Defines the states of a dotted path that are not yet defined and returns the last one's
// number; a script error (reported at script_line) when the states run out or the path
// contradicts an earlier one.
int define_state_path(Arena& arena, Script& script, char* path, unsigned script_line);
int find_state(const Script& s, const char* name);
int is_within(const Script& s, int a, int b);
char* state_path_name(const Script& s, char* buf, std::size_t size, int state);
void compile_initial_line(Options& opt, Arena& arena, Console& console, Script& script,
                          VarStore& vars, char* line);

// A constant: stored at its own length, unless the name already has a value (the first
// definition wins). Shown with option dv. True when it took effect.
bool define_constant(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value);
// A variable: set with a capacity of 161 bytes, replacing an earlier value (the room still
// follows the name's first letter). Shown with option dv. False for a fixed-size variable.
bool define_variable(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value);

}  // namespace qor
