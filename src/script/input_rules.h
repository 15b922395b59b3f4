// The *INPUT section: rule lines into block lists, keyword rules and variables blocks.
#pragma once

namespace qor {

struct ScriptContext;
struct VarsBlock;

// The *INPUT compiler's state, kept between rule lines.
struct InputCompiler {
  bool new_block = true;
  int prev_state = -2;
  char prev_command = 0;
  VarsBlock** vars_tail = nullptr;  // where the next variables block is appended
  VarsBlock* current_vars = nullptr;
};

// Compiles one line of the section into cx.script, keeping its state in cx.reader.in.
// -1 not an accepted rule; 1 accepted and starting a new block with the same command and
// state as the rule before; 0 any other accepted rule.
int compile_input_rule(const ScriptContext& cx, char* line);

}  // namespace qor
