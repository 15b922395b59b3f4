// The *OUTPUT section: output headers, state lines and body templates.
#pragma once

namespace qor {

struct Options;
struct Arena;
struct Console;
struct Script;

namespace host {
struct File;
}

// Reads every further line of the script file through buf (size bytes) and compiles it; the
// line in buf when called (the *OUTPUT header) is not looked at.
void compile_output_section(Options& opt, Arena& arena, Console& console, Script& script, char* buf,
                            int size, host::File* f);

// Takes the file-name text and the "-v" variable of a header line ("#...") into the current
// header; returns its direct mode (1 direct, 0 indirect).
int read_output_header(Script& script, const char* line);

// Closes the record open for body lines; an indirect one without a body gets its own state
// as its template.
void finish_output(Arena& arena, Script& script);

}  // namespace qor
