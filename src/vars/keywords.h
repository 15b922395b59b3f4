// Keyword files (the key buffer and key tree) and the keyword search that collects the
// canonical keywords of a block into the state's key variable.
#pragma once

#include <cstddef>
#include <memory>

namespace qor {

struct Qor;

struct Keywords {
  // Filled in by the keyword subsystem.
};

void key_buffer_init(Qor& q, int kilobytes);
const char* load_keyword_file(Qor& q, const char* name);
void keyword_step(Qor& q, int state, const char* key_file_name, const char* key_variable);
void free_key_buffer(Qor& q);

}  // namespace qor
