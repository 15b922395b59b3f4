// The *INPUT section: rule lines into block lists, keyword rules and variables blocks.
#pragma once

namespace qor {

struct Options;
struct Arena;
struct Script;
struct ScriptReader;
struct Block;
struct VarsBlock;

// The *INPUT compiler's state, kept between rule lines.
struct InputCompiler {
  bool new_block = true;
  int prev_state = -2;
  char prev_command = 0;
  VarsBlock** vars_tail = nullptr;  // where the next variables block is appended
  VarsBlock* current_vars = nullptr;
};

// -1 not an accepted rule; 1 accepted and starting a new block with the same command and
// state as the rule before; 0 any other accepted rule.
int compile_input_rule(Options& opt, Arena& arena, Script& script, ScriptReader& reader,
                       char* line);

// Adds the compiled pattern as a line to the last block of *list, or to a new block at the
// end of the list when the list is empty or new_block is set; new_block is cleared. A
// non-zero first or second number becomes the block's offset 1 or offset 2.
Block* add_block_line(Options& opt, Arena& arena, unsigned script_line, bool& new_block,
                      Block** list, const char* pattern, int first, int second, unsigned flags);

// One v, vh or vt line (letter: the character after the v). Returns the new value of the
// new-block flag (0 leaves the variables block open for vh and vt lines, 1 closes it), or -1
// when the line is rejected.
int compile_variables_rule(Options& opt, Arena& arena, Script& script, ScriptReader& reader,
                           char letter, bool new_block, int first, char* pattern, char* names,
                           int state);

}  // namespace qor
