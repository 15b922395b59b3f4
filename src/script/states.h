// The state table's operations and the *INITIAL section.
#pragma once

#include <cstddef>

namespace qor {

struct Options;
struct Arena;
struct Console;
struct VarStore;
struct Script;
struct ScriptContext;

// Defines the states of a dotted path that are not yet defined and returns the last one's
// number; a script error (reported at script_line) when the states run out or the path
// contradicts an earlier one.
int define_state_path(Arena& arena, Script& script, char* path, unsigned script_line);
// The number of the state of that name, or -1.
int find_state(const Script& script, const char* name);
// 1 when state b is state a or lies below it, else 0.
int is_within(const Script& script, int a, int b);
// The state's dotted path from its outermost state, cut to fit buf of size bytes.
char* state_path_name(const Script& script, char* buf, std::size_t size, int state);
// One line of the *INITIAL section: "state NAME", a "const" definition or an assignment.
// False when the line fits none of these forms nor is a comment (it is ignored).
bool compile_initial_line(const ScriptContext& cx, char* line);

// A constant: stored at its own length, unless the name already has a value (the first
// definition wins). Shown with option dv. True when it took effect.
bool define_constant(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value);
// A variable: set with a capacity of 161 bytes, replacing an earlier value (the room still
// follows the name's first letter). Shown with option dv. False for a fixed-size variable.
bool define_variable(Options& opt, Arena& arena, Console& console, VarStore& vars, const char* name,
                     const char* value);

}  // namespace qor
