// The state engine: the delete step on the delete buffer and the engine step that fixes
// every state's status for the oldest line of the head buffer.
//
// The engine step is the walk of the states (walk.cpp); beside it, three ways of doing less
// that must give what the walk gives: the first-byte filters pass over the lists a line
// cannot match (first_bytes.h), the sets of unmoved states over the states a step would
// leave as they are (statuses.h), and a remembered step repeats the changes of an earlier
// one that found the same (remembered_steps.h). The engine's flags turn them off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/first_bytes.h"
#include "engine/state_set.h"
#include "engine/statuses.h"
#include "support/limits.h"

namespace qor {

struct Options;
struct Script;
struct MatchState;
struct LineBuffers;
struct Block;
struct StepMemos;
namespace host {
struct File;
}

struct MarkedEntry {
  int state = -1;
  char mark = 0;
};

// The whole line numbers of the records between the delete buffer and the log-file loop, in
// a ring that grows when it is full: a push and a pop for each line cost a store and a load.
class LineNumberQueue {
 public:
  bool empty() const { return count_ == 0; }
  void clear() { head_ = count_ = 0; }
  void push(std::uint32_t line) {
    if (count_ == ring_.size()) grow();
    ring_[(head_ + count_++) & (ring_.size() - 1)] = line;
  }
  std::uint32_t pop() {
    const std::uint32_t line = ring_[head_];
    head_ = (head_ + 1) & (ring_.size() - 1);
    --count_;
    return line;
  }

 private:
  [[gnu::noinline]] void grow() {
    std::vector<std::uint32_t> bigger(ring_.empty() ? 64 : 2 * ring_.size());
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
    ring_.swap(bigger);
    head_ = 0;
  }
  std::vector<std::uint32_t> ring_;  // a power of two long
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  MarkedEntry stack[kMarkedStack];
  int top = -1;
  // Which states the stack filter lets move under the entry {filter_state, filter_mark},
  // worked out again whenever the top entry differs from it.
  int filter_state = -1;
  char filter_mark = 0;
  bool moves[kMaxStates] = {};
  LineFilters filters;   // worked out by reset_states
  StateStatuses states;  // worked out afresh by reset_states
  // The remembered steps, allocated once by reset_states (none: every step is walked);
  // whether the step being walked is recorded into their scratch.
  std::unique_ptr<StepMemos> memos;
  bool recording = false;
  std::uint64_t repeated = 0;          // steps repeated from remembered ones (tests, benchmarks)
  host::File* deleted_file = nullptr;  // where the delete step writes, or null
  // The modern profile's whole line numbers (option md): the number of the record that left
  // the delete buffer last, and those of the records that left it kept, oldest first, until
  // the log-file loop takes them out of the overhead buffer. Reset by reset_states.
  std::uint32_t last_line = 0;
  std::uint32_t last_low = 0;  // its five digits: last_line modulo 100000
  LineNumberQueue kept_lines;
  // Off, every step is the plain walk: every state visited in turn and every list tried
  // (tests and benchmarks compare the two). With option em it is taken as well. Read by
  // reset_states, which works out `plain` from it.
  bool shortcuts = true;
  bool plain = false;
  bool memo_enabled = true;  // off: no step is repeated from a remembered one
};

// What a step works on: the options and the compiled script it reads, the engine's own
// state, the line buffers whose records it marks and rewrites, and the group table of the
// searches it makes.
struct EngineRun {
  const Options& opt;
  const Script& script;
  EngineState& engine;
  LineBuffers& lines;
  MatchState& match;
};

// The number of block lines of the first block of the list that matches the records of
// the buffer from position start on, its offset stored at *offset; 0 when none matches.
int block_match(const Options& opt, MatchState& match, const LineBuffers& lines, const Block* list,
                int* offset, int buffer, int start);
// Marks the lines of the delete buffer that the delete and no-out blocks match, and
// removes the oldest one.
char* delete_step(const EngineRun& run);
// Fixes every state's status for the oldest line of the head buffer, and removes it.
char* engine_step(const EngineRun& run);
// Prepares the statuses, the stack and the filters for a new log file, and takes the
// engine's flags and the options into account from then on.
void reset_states(const Options& opt, const Script& script, EngineState& engine);

}  // namespace qor
