// The variables named after a log file and its modification time.
#include "vars/builtin_vars.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/dos_paths.h"
#include "platform/host.h"
#include "support/arena.h"
#include "vars/variables.h"

namespace qor {

namespace {

// N1..N8 or E1..E3: one byte of part each, empty past its end. Refused values stay.
void set_letter_variables(Arena& arena, VarStore& vars, char prefix, const char* part,
                          unsigned count) {
  char name[3] = {prefix, '0', '\0'};
  bool ended = false;
  for (unsigned k = 1; k <= count; ++k) {
    name[1] = static_cast<char>('0' + k);
    char letter[2] = {'\0', '\0'};
    if (!ended && part[k - 1] != '\0') {
      letter[0] = part[k - 1];
    } else {
      ended = true;
    }
    set_fixed_variable(arena, vars, name, letter, 2);
  }
}

void set_number(Arena& arena, VarStore& vars, const char* name, const char* fmt, unsigned value,
                int min_room) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, value);
  set_fixed_variable(arena, vars, name, buf, min_room);
}

}  // namespace

void set_file_variables(Arena& arena, VarStore& vars, const char* name) {
  PathParts parts;
  split_path(name, parts);
  const char* ext = parts.ext[0] == '.' ? parts.ext + 1 : parts.ext;

  // Every result is ignored: a value refused by a smaller room leaves the variable as it was.
  set_fixed_variable(arena, vars, "FILENAME", name, 80);
  set_fixed_variable(arena, vars, "DRIVE", parts.drive, 3);
  set_fixed_variable(arena, vars, "DIR", parts.dir, 66);
  set_fixed_variable(arena, vars, "NAME", parts.name, 9);
  set_fixed_variable(arena, vars, "EXT", ext, 4);
  set_letter_variables(arena, vars, 'N', parts.name, 8);
  set_letter_variables(arena, vars, 'E', ext, 3);

  std::tm tm{};
  if (!host::file_mtime(name, &tm)) return;
  unsigned sec = static_cast<unsigned>(tm.tm_sec);
  unsigned min = static_cast<unsigned>(tm.tm_min);
  unsigned hour = static_cast<unsigned>(tm.tm_hour);
  unsigned day = static_cast<unsigned>(tm.tm_mday);
  unsigned month = static_cast<unsigned>(tm.tm_mon + 1);
  // Two year digits keep YEAR and DATE at the width names of the 8.3 form are built for,
  // in this century as in the last.
  unsigned year = static_cast<unsigned>(tm.tm_year + 1900) % 100;

  set_number(arena, vars, "SEC", "%02u", sec, 3);
  set_number(arena, vars, "MIN", "%02u", min, 3);
  set_number(arena, vars, "HOUR", "%02u", hour, 3);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u", hour, min);
  set_fixed_variable(arena, vars, "TIME", buf, 6);
  set_number(arena, vars, "DAY", "%02u", day, 3);
  set_number(arena, vars, "DAY10", "%1u", day / 10, 3);
  set_number(arena, vars, "DAY1", "%1u", day % 10, 3);
  set_number(arena, vars, "MONTH", "%02u", month, 3);
  set_number(arena, vars, "HMONTH", "%1X", month, 2);
  set_number(arena, vars, "YEAR", "%02u", year, 3);
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u", year, month, day);
  set_fixed_variable(arena, vars, "DATE", buf, 9);
}

}  // namespace qor
