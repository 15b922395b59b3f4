// The keyword step: the keys of a state's keyword file found in the line at overhead position 0
// are collected into the state's keyword variable.
#pragma once

namespace qor {

struct Options;
struct Arena;
struct Console;
struct VarStore;
struct Keywords;
struct LineBuffers;
struct OutputFiles;

// The keyword step of state `state` for the line at overhead position 0. False when the
// keyword file could not be opened at the block's start (that is reported).
bool keyword_step(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                  Keywords& keys, LineBuffers& lines, OutputFiles& outputs, int state,
                  const char* key_file_name, const char* key_variable);

}  // namespace qor
