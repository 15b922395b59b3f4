// The walk of the engine step: every state in ascending number, as the rules of the step
// give it.
#pragma once

#include "engine/engine.h"
#include "engine/state_set.h"

namespace qor {

// What a step knows of its line before it visits a state.
struct StepLine {
  const char* text = nullptr;  // the text the lists are tried on; null: every list is tried
  int first = -1;              // its first byte, or -1
  StateSet no_list;            // the states whose lists cannot match it
  // The plain walk: every state visited in turn, whatever the sets of unmoved states say.
  bool plain = false;
};

// The engine step on the current line, the oldest record of the head buffer, which stays
// where it is.
void walk_step(const EngineRun& run, const StepLine& line);

}  // namespace qor
