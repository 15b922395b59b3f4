// The one way out of a run that cannot go on. Fatal errors, script errors and interrupts
// throw a Termination that unwinds to main, which removes the temporary collections, prints
// the closing message and exits with the status. Tests catch it and look at the status.
#pragma once

#include <cstdarg>

namespace qor {



inline constexpr int kExitUsage = 4;
inline constexpr int kExitInterrupt = 5;
inline constexpr int kExitAbnormal = 6;

struct Termination {
  int status;  // 4 quiet end (usage, script not found), 5 interrupt, 6 abnormal termination
};

// The exit status a run builds up as it goes: bit 0 a log file that could not be read whole,
// and the others as the driver sets them.
struct RunStatus {
  int exit_status = 0;
};

// The message of a fatal error code ("undefined error." for unknown codes).
const char* fatal_message(int code);
// Codes 400 to 900 print "%s\n"; others the message, ": ", the system's error text and a
// newline. Then abnormal termination.
[[noreturn]] void fatal_error(int code);
// Ends the run with status 6; main prints "Abnormal program termination\n".
[[noreturn]] void abnormal_termination();
// "Error at script file. line %d\n" with the logical line of the script file being read
// (16-bit in the message), then the formatted message, then abnormal termination.
[[noreturn]] void script_error(unsigned script_line, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Ends the run with the status and no closing message (usage, script not found).
[[noreturn]] void quiet_exit(int status);
// Acts on a console interrupt that arrived since the last step.
void check_interrupt();

}  // namespace qor
