// The state engine: the delete step on the delete buffer and the engine step that fixes
// every state's status for the oldest line of the head buffer.
#pragma once

#include <cstdint>

#include "support/limits.h"

namespace qor {

struct Qor;
struct Block;

struct MarkedEntry {
  int state = -1;
  char mark = 0;
};

// The first bytes of the lines a block list can match, for lists whose every block begins
// with an anchored literal: a line beginning with another byte matches none of them.
struct FirstBytes {
  const Block* list = nullptr;  // the list they were worked out for
  bool any = true;              // lines with any first byte may match
  std::uint64_t bits[4] = {};

  bool may_begin(const Block* l, unsigned char first) const {
    return l != list || any || ((bits[first >> 6] >> (first & 63)) & 1) != 0;
  }
};

struct EngineState {
  MarkedEntry stack[kMarkedStack];
  int top = -1;
  // Which states the stack filter lets move under the entry {filter_state, filter_mark},
  // worked out again whenever the top entry differs from it.
  int filter_state = -1;
  char filter_mark = 0;
  bool moves[kMaxStates] = {};
  // Per state, for its head, begin and tail lists: worked out by reset_states.
  FirstBytes head_first[kMaxStates];
  FirstBytes begin_first[kMaxStates];
  FirstBytes tail_first[kMaxStates];
  FirstBytes delete_first;  // of the delete and no-out blocks
  FirstBytes noout_first;
  // For each first byte of a line, the states none of whose lists can match it (a bit per
  // state); all clear until reset_states works them out from the lists it finds.
  std::uint64_t no_list_matches[256][(kMaxStates + 63) / 64] = {};
};

int block_match(Qor& q, Block* list, int* offset, int buffer, int start);
char* delete_step(Qor& q);
char* engine_step(Qor& q);
void reset_states(Qor& q);

}  // namespace qor
