// The state engine: the delete step on the delete buffer and the engine step that fixes
// every state's status for the oldest line of the head buffer.
#pragma once

namespace qor {

struct Qor;
struct Block;

struct MarkedEntry {
  int state = -1;
  char mark = 0;
};

struct EngineState {
  MarkedEntry stack[10];
  int top = -1;
};

int block_match(Qor& q, Block* list, int* offset, int buffer, int start);
char* delete_step(Qor& q);
char* engine_step(Qor& q);
void reset_states(Qor& q);

}  // namespace qor
