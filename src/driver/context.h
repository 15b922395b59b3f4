// Everything one run owns, in one place: main creates one Qor and passes it by reference;
// a test builds a fresh one. The only true global is the host's interrupt flag.
#pragma once

#include "driver/run.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "input/log_reader.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "messages/progress.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "pattern/pattern.h"
#include "script/command_line.h"
#include "script/options.h"
#include "script/reader.h"
#include "script/script.h"
#include "steps/dispatch.h"
#include "steps/variables_step.h"
#include "support/arena.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

struct Qor {
  Qor() {
    // The console's attribute reset follows option sm as the option passes set it.
    console.attribute_reset = &opt.sm;
    console.line_feeds = &opt.md;
    console.progress = &progress;
    // The patterns' "%" items read the run's variables.
    match.expand_owner = this;
    match.expand = [](void* owner, const char* ref, char* value, std::size_t room) {
      Qor& q = *static_cast<Qor*>(owner);
      return expand_reference(q.arena, q.vars, ref, value, room);
    };
  }
  Qor(const Qor&) = delete;
  Qor& operator=(const Qor&) = delete;

  Options opt;
  Arena arena;
  Console console;
  Script script;
  ScriptReader script_reader;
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
  RunStatus status;
  CommandLine args;
  Run run;
  Progress progress;
};

}  // namespace qor
