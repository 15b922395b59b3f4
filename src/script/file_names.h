// File-name templates: output and keyword file names built from literals and variables
// in the DOS name shape.
#pragma once

#include <string>

namespace qor {

struct Qor;

std::string build_file_name(Qor& q, const char* tmpl);

}  // namespace qor
