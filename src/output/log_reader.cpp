// Placeholder until the log reader lands: lines are read raw, without cleanup.
#include "output/log_reader.h"

#include <cstdio>

#include "driver/context.h"
#include "platform/host.h"

namespace qor {

void log_buffer_init(Qor&) {}
void log_buffer_free(Qor&) {}

int log_readline(Qor&, host::File* f, char* buf, int n, std::uint32_t& counter) {
  int k = 0;
  char c;
  while (k < n - 2 && host::file_read_raw(f, &c, 1) == 1) {
    buf[k++] = c;
    if (c == '\n') break;
  }
  if (k == 0) {
    buf[0] = '\n';
    buf[1] = '\0';
    return 1;
  }
  if (buf[k - 1] != '\n') buf[k++] = '\n';
  buf[k] = '\0';
  ++counter;
  return 0;
}

}  // namespace qor
