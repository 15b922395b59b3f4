// The state table's operations and the *INITIAL section.
#pragma once

#include <cstddef>

namespace qor {

struct Qor;
struct Script;

int define_state_path(Qor& q, char* path);
int find_state(const Script& s, const char* name);
int is_within(const Script& s, int a, int b);
char* state_path_name(const Script& s, char* buf, std::size_t size, int state);
void compile_initial_line(Qor& q, char* line);

}  // namespace qor
