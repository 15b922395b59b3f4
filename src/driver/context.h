// Everything one run owns, in one place: main creates one Qor and passes it by reference;
// a test builds a fresh one. The only true global is the host's interrupt flag.
#pragma once

#include "driver/options.h"
#include "driver/run.h"
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/log_reader.h"
#include "output/output_files.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/console.h"
#include "vars/keywords.h"
#include "vars/variables.h"
#include "vars/variables_step.h"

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
