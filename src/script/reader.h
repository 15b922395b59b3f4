// The script file reader: finds and opens the script files, reads logical lines, follows
// the sections and hands each line to its section's compiler.
#pragma once

namespace qor {

struct Options;
struct Arena;
struct Console;
struct CommandLine;
struct Script;
struct VarStore;

namespace host {
struct File;
}

// 1 when the script files were read, 0 in copy mode (the script argument is "-").
int read_script(Options& opt, Arena& arena, Console& console, CommandLine& args, Script& compiled,
                VarStore& vars);
// One logical line (backslash continuation joined) into buf of size bytes, or null at end
// of file or on a read error.
char* read_script_line(char* buf, int size, host::File* f);
// The ds+dm echo of a line with the arena report.
void echo_script_line(Arena& arena, Console& console, const char* line);

}  // namespace qor
