// The console layer over the shared standard-output buffer.
#include "messages/console.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "support/arena.h"

namespace qor {

void console_init(Console& console) {
  console.redirected = !host::stdout_is_terminal();
}

void console_write(const Console& console, const char* s, std::size_t n) {
  if (console.redirected) {
    host::out_write(s, n);
    return;
  }
  if (console.attribute_reset != nullptr && *console.attribute_reset != 0) {
    host::out_write("\x1b[0m", 4);
  }
  const void* nul = std::memchr(s, '\0', n);
  if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - s);
  host::out_write(s, n);
}

void arena_report(const Arena& arena, const Console& console) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", arena.left);
  console_puts(console, buf);
  console_puts(console, " bytes free.\r\n");
}

void console_puts(const Console& console, const char* s) {
  console_write(console, s, std::strlen(s));
}

void beep() {
  host::err_write("\a", 1);
}

}  // namespace qor
