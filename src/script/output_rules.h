// The *OUTPUT section: output headers, state lines and body templates.
#pragma once

namespace qor {

struct Qor;

namespace host {
struct File;
}

void compile_output_section(Qor& q, char* buf, int size, host::File* f);

}  // namespace qor
