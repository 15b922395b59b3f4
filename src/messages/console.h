// Progress text for the user: the line display, names of opened files, echoed script
// lines, assignments and memory reports. It goes to standard output (the terminal or the
// file it is redirected to); the attribute reset of option sm goes only to a terminal. In
// the modern profile (option md) its lines end with a line feed alone.
#pragma once

#include <cstddef>

namespace qor {

struct Arena;
struct Options;
struct Progress;

struct Console {
  bool redirected = false;  // standard output is not a terminal
  // Option sm, read at every write to a terminal: the option passes of the script and of the
  // command line may change it between two writes. Null: no attribute reset.
  const int* attribute_reset = nullptr;
  // Option md, read at every write: in the modern profile a CR LF is written as LF. Null:
  // the bytes as they are.
  const int* line_feeds = nullptr;
  bool silent = false;  // nothing is written (a check of scripts)
  // The run's progress line on standard error, erased before a write to a terminal, which
  // may be the same one. Null: none.
  Progress* progress = nullptr;
};

void console_init(Console& console);
void console_puts(const Console& console, const char* s);
// Writes n bytes of s; in the modern profile each carriage return right before a line feed
// in s is left out.
void console_write(const Console& console, const char* s, std::size_t n);
// Writes "%u" of what is left, then " bytes free.\r\n", through the console.
void arena_report(const Arena& arena, const Console& console);
// One BEL to standard error; in the modern profile only when standard error is a terminal,
// so that no redirected file receives it. Callers check option bp.
void beep(const Options& opt);

}  // namespace qor
