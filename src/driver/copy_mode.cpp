// Copy mode: with "-" as the script, every log file is cleaned to standard output.
#include <cstring>
#include <string>

#include "driver/context.h"
#include "driver/driver.h"
#include "output/log_reader.h"
#include "platform/host.h"
#include "support/fatal.h"
#include "support/limits.h"

namespace qor {

void copy_logs(Qor& q) {
  char line[kCopyLine];
  for (int i : q.run.plan.logs) {
    for (const std::string& name : host::expand_wildcard(q.run.argv[i])) {
      host::File* f = name[0] == '-' ? host::file_stdin() : host::file_open(name, "rb");
      if (f == nullptr) {
        host::err_printf("can't open log file : %s\n", name.c_str());
        if (q.opt.bp) beep();
        q.run.exit_status |= 1;
        continue;
      }
      std::uint32_t counter = 0;
      for (;;) {
        check_interrupt();
        if (log_readline(q, f, line, kCopyLine, counter) != 0) break;
        // A line ends at its line feed; a zero byte kept with er off is data.
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', kCopyLine));
        std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - line) + 1 : std::strlen(line);
        host::out_write(line, n);
      }
      host::file_close(f);
    }
  }
}

}  // namespace qor
