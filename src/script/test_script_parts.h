// The structs the script reader and the section compilers work on, made fresh for a test:
// an arena of a block less 6000 bytes, and a console as when standard output is not a
// terminal, so that what it writes reaches the captured output unchanged.
#pragma once

#include "messages/console.h"
#include "script/reader.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/options.h"
#include "vars/variables.h"

namespace qor::testing_util {

struct ScriptParts {
  ScriptParts() {
    arena_init(arena, 6000, 65280);
    console.redirected = true;
  }

  ScriptContext cx() { return {opt, arena, console, vars, script, reader}; }

  Options opt;
  Arena arena;
  Console console;
  VarStore vars;
  Script script;
  ScriptReader reader;
};

}  // namespace qor::testing_util
