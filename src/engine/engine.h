// The state engine: the delete step on the delete buffer and the engine step that fixes
// every state's status for the oldest line of the head buffer.
#pragma once

#include "support/limits.h"

namespace qor {

struct Qor;
struct Block;

struct MarkedEntry {
  int state = -1;
  char mark = 0;
};

struct EngineState {
  MarkedEntry stack[kMarkedStack];
  int top = -1;
  // Which states the stack filter lets move under the entry {filter_state, filter_mark},
  // worked out again whenever the top entry differs from it.
  int filter_state = -1;
  char filter_mark = 0;
  bool moves[kMaxStates] = {};
};

int block_match(Qor& q, Block* list, int* offset, int buffer, int start);
char* delete_step(Qor& q);
char* engine_step(Qor& q);
void reset_states(Qor& q);

}  // namespace qor
