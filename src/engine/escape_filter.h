// The recogniser of terminal escape sequences, shared by the log cleanup and the matcher.
#pragma once

#include <cstddef>

namespace qor {

// The length, escape character included, of the sequence whose escape character stands just
// before text[pos]; 0 when none is recognised. Never reads at or past text[end].
int escape_sequence_length(const unsigned char* text, std::size_t pos, std::size_t end);

}  // namespace qor
