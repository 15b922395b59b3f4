// The script file reader: finds and opens the script files, reads logical lines, follows
// the sections and hands each line to its section's compiler.
#pragma once

#include <string>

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
  std::string path;             // the current script file as it was opened
  unsigned line = 0;            // logical lines of the current script file (16-bit in messages)
  bool check = false;           // a check of scripts: lines ignored are named, nothing else shown
  unsigned ignored = 0;         // lines and options named as ignored
  Section section = Section::None;
  bool initial_options_applied = false;
  host::File* reout = nullptr;
  InputCompiler in;
  OutputCompiler out;
};

// What the reader and the section compilers work on: the settings the options change, the
// arena the compiled records live in, the console of the echoes and the assignments shown,
// the variables that *INITIAL and the command line define, the compiled script being built
// and the reader's own state.
struct ScriptContext {
  Options& opt;
  Arena& arena;
  Console& console;
  VarStore& vars;
  Script& script;
  ScriptReader& reader;
};

// Reads the script files of the command line into cx.script; 1 when they were read, 0 in
// copy mode (the script argument is "-"), where only the first option pass is applied.
int read_script(const ScriptContext& cx, const CommandLine& args);
// One logical line (backslash continuation joined) into buf of size bytes, or null at end
// of file or on a read error. In Shift-JIS text a backslash that is the second byte of a
// double-byte character continues nothing; in UTF-8 (shift_jis false) every one does.
char* read_script_line(char* buf, int size, host::File* f, bool shift_jis = true);
// A line its section ignores as fitting none of its forms: in the modern profile and in a
// check of scripts, "FILE line N: ignored: LINE" on standard error (lines of blanks aside).
void report_ignored_line(const ScriptContext& cx, const char* line);
// The ds+dm echo of a line with the arena report.
void echo_script_line(Arena& arena, Console& console, const char* line);

}  // namespace qor
