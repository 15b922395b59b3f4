// The script dump: every compiled table printed so that a script's author can check it.
#pragma once

namespace qor {

struct Qor;

void dump_script(Qor& q);

}  // namespace qor
