// Option texts as the command line and the *OPTION section give them, applied to the run's
// settings.
#pragma once

#include "support/options.h"

namespace qor {

struct Arena;
struct CommandLine;
struct ScriptContext;

// Applies one option text ("-ll120", "ds", ...). Returns 1 when the code was "ex", else 0.
int apply_option(Options& opt, Arena& arena, const char* text);
// Applies the command-line options of pass 1 (ordinary options, -ic) or pass 2 (-is, -iv),
// over the arguments before the scan limit, argument 0 excepted.
void option_pass(const ScriptContext& cx, const CommandLine& args, int pass);

// As apply_option for a line of the *OPTION section: a prompt that fails to compile is
// reported with the script line number first.
int apply_script_option(Options& opt, Arena& arena, unsigned script_line, const char* text);

}  // namespace qor
