// Everything one run owns, in one place: main creates one Qor and passes it by reference;
// a test builds a fresh one. The only true global is the host's interrupt flag.
#pragma once

#include "script/options.h"
#include "driver/run.h"
#include "steps/dispatch.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "input/log_reader.h"
#include "output/output_files.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/arena.h"
#include "messages/console.h"
#include "vars/keywords.h"
#include "vars/variables.h"
#include "steps/variables_step.h"

namespace qor {

struct Qor {
  Options opt;
  Arena arena;
  Console console;
  Script script;
  VarStore vars;
  MatchState match;
  EngineState engine;
  LineBuffers lines;
  Dispatch dispatch;
  Collections tmp;
  OutputFiles out;
  Assembly assembly;
  LogReader reader;
  Keywords keys;
  VarsStep vstep;
  Run run;
};

}  // namespace qor
