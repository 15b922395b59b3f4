// The *INPUT section: rule lines into block lists, keyword rules and variables blocks.
#pragma once

namespace qor {

struct Qor;

// -1 not an accepted rule; 1 accepted and starting a new block with the same command and
// state as the rule before; 0 any other accepted rule.
int compile_input_rule(Qor& q, char* line);

}  // namespace qor
