// The far log buffer and the log reader: raw pieces of the log are read into the text area,
// cleaned in place, and handed out as lines of at most n - 2 bytes plus a line feed.
#pragma once

#include <cstdint>
#include <memory>

namespace qor {

struct Qor;

namespace host {
struct File;
}

struct LogReader {
  // Filled in by the reader subsystem.
};

void log_buffer_init(Qor& q);
void log_buffer_free(Qor& q);
// 1 at end of file, else 0. The line in buf ends with a line feed.
int log_readline(Qor& q, host::File* f, char* buf, int n, std::uint32_t& counter);

}  // namespace qor
