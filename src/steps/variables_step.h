// The variables step: the script's variables blocks run on every line leaving the overhead
// buffer and assign values taken from the log through their name templates.
#pragma once

#include <vector>

namespace qor {

struct Options;
struct Arena;
struct Console;
struct Script;
struct VarStore;
struct MatchState;
struct LineBuffers;
struct Collections;
struct Assembly;

// Work area of the variables step: the escape-filtered source line while option em is on.
struct VarsStep {
  std::vector<char> line;
};

// Sets "1v".."9v" (suffix 'v') or "1h".."9h" (suffix 'h') from the groups of the match just
// made; the names above the highest closed group are emptied.
void set_capture_variables(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                           MatchState& match, char suffix);
// What the variables step works on, made once for a log file: a call on every line then
// passes one address instead of ten.
struct VarsStepParts {
  const Options& opt;
  Arena& arena;
  const Console& console;
  const Script& script;
  VarStore& vars;
  MatchState& match;
  LineBuffers& lines;
  Collections& collections;
  Assembly& assembly;
  VarsStep& vstep;
};

// Runs every variables block on the record that just left the overhead buffer.
void variables_step(const VarsStepParts& parts, const char* record);

}  // namespace qor
