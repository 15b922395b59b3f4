// FILENAME, DRIVE, DIR, NAME, EXT, N1-N8, E1-E3 and the date and time variables of a log file.
#pragma once

namespace qor {

struct Arena;
struct VarStore;

void set_file_variables(Arena& arena, VarStore& vars, const char* name);

}  // namespace qor
