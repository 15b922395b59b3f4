// The state of one run that belongs to the driver alone: the line counter and the line areas
// of the log file being read.
#pragma once

#include <cstdint>
#include <vector>

namespace qor {

struct Run {
  // Per log file.
  std::uint32_t line_counter = 0;
  char* line_buffer = nullptr;  // ll + 2 bytes, in the arena
  std::vector<char> header_area;
};

}  // namespace qor
