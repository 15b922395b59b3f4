// Progress text for the user: the line display, names of opened files, echoed script
// lines, assignments and memory reports. It goes to standard output (the terminal or the
// file it is redirected to); the attribute reset of option sm goes only to a terminal.
#pragma once

#include <cstddef>

namespace qor {

struct Arena;

struct Console {
  bool redirected = false;  // standard output is not a terminal
  // Option sm, read at every write to a terminal: the option passes of the script and of the
  // command line may change it between two writes. Null: no attribute reset.
  const int* attribute_reset = nullptr;
};

void console_init(Console& console);
void console_puts(const Console& console, const char* s);
void console_write(const Console& console, const char* s, std::size_t n);
// Writes "%u" of what is left, then " bytes free.\r\n", through the console.
void arena_report(const Arena& arena, const Console& console);
// One BEL to standard error. Callers check option bp.
void beep();

}  // namespace qor
