// Progress text for the user: the line display, names of opened files, echoed script
// lines, assignments and memory reports. It goes to standard output (the terminal or the
// file it is redirected to); the attribute reset of option sm goes only to a terminal.
#pragma once

#include <cstddef>

namespace qor {

struct Qor;

struct Console {
  bool redirected = false;  // standard output is not a terminal
};

void console_init(Qor& q);
void console_puts(Qor& q, const char* s);
void console_write(Qor& q, const char* s, std::size_t n);
// Writes "%u" of what is left, then " bytes free.\r\n", through the console.
void arena_report(Qor& q);
// One BEL to standard error. Callers check option bp.
void beep();

}  // namespace qor
