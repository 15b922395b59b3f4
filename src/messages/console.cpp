// The console layer over the shared standard-output buffer.
#include "messages/console.h"

#include <cstdio>
#include <cstring>

#include "driver/context.h"
#include "platform/host.h"

namespace qor {

void console_init(Qor& q) {
  q.console.redirected = !host::stdout_is_terminal();
}

void console_write(Qor& q, const char* s, std::size_t n) {
  if (q.console.redirected) {
    host::out_write(s, n);
    return;
  }
  if (q.opt.sm) host::out_write("\x1b[0m", 4);
  const void* nul = std::memchr(s, '\0', n);
  if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - s);
  host::out_write(s, n);
}

void arena_report(Qor& q) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", q.arena.left);
  console_puts(q, buf);
  console_puts(q, " bytes free.\r\n");
}

void console_puts(Qor& q, const char* s) {
  console_write(q, s, std::strlen(s));
}

void beep() {
  host::err_write("\a", 1);
}

}  // namespace qor
