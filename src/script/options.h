// Option texts as the command line and the *OPTION section give them, applied to the run's
// settings.
#pragma once

#include <string>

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

// The profile's defaults for the options it gives them to (cr, ee, es, nl, u8), by option md,
// leaving those an option text has set.
void apply_profile(Options& opt);
// True when the locale's character set is UTF-8: the first of the three values (LC_ALL,
// LC_CTYPE, LANG) that is set and not empty has the codeset "UTF-8" or "utf8", in any case,
// after its dot (an "@modifier" after it aside).
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);
// At start-up, before anything is written: the profile of the machine (modern when
// utf8_machine), then the options md and u8 of the command line.
void choose_profile(Options& opt, const CommandLine& args, bool utf8_machine);
// True when the option text names a code the parser knows.
bool known_option(const char* text);
// Writes "unknown option ARG" to standard error for every command-line option before the
// scan limit whose code is unknown; the number of them.
int warn_unknown_options(const CommandLine& args);
// The table of the option codes, one line each, for --help.
std::string option_table();

// As apply_option for a line of the *OPTION section: a prompt that fails to compile is
// reported with the script line number first.
int apply_script_option(Options& opt, Arena& arena, unsigned script_line, const char* text);

}  // namespace qor
