// The variables step: the script's variables blocks run on every line leaving the overhead
// buffer and assign values taken from the log through their name templates.
#pragma once

namespace qor {

struct Qor;

void set_capture_variables(Qor& q, char suffix);
void variables_step(Qor& q, const char* record);

}  // namespace qor
