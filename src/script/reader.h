// The script file reader: finds and opens the script files, reads logical lines, follows
// the sections and hands each line to its section's compiler.
#pragma once

#include "script/input_rules.h"
#include "script/output_rules.h"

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

enum class Section { None, Option, Initial, Input, Output };

// The reader's working state while the script files are read: where they are looked for,
// the line being compiled, the section it is in, the reout file and what the section
// compilers keep between lines. None of it is needed once the scripts are read.
struct ScriptReader {
  const char* script_dir = "";  // the SCR directory, with its separator
  unsigned line = 0;            // logical lines of the current script file (16-bit in messages)
  Section section = Section::None;
  bool initial_options_applied = false;
  host::File* reout = nullptr;
  InputCompiler in;
  OutputCompiler out;
};

// 1 when the script files were read, 0 in copy mode (the script argument is "-").
int read_script(Options& opt, Arena& arena, Console& console, CommandLine& args, Script& script,
                ScriptReader& reader, VarStore& vars);
// One logical line (backslash continuation joined) into buf of size bytes, or null at end
// of file or on a read error.
char* read_script_line(char* buf, int size, host::File* f);
// The ds+dm echo of a line with the arena report.
void echo_script_line(Options& opt, Arena& arena, Console& console, const char* line);

}  // namespace qor
