// The console layer over the shared standard-output buffer.
#include "messages/console.h"

#include <cstdio>
#include <cstring>

#include "messages/progress.h"
#include "platform/host.h"
#include "support/arena.h"
#include "support/options.h"

namespace qor {

void console_init(Console& console) {
  // Only this field is set here; the settings pointers, the silent flag and the progress line stay
  // as the caller left them.
  console.redirected = !host::stdout_is_terminal();
}

namespace {

// The bytes with each CR of a CR LF pair left out.
void write_lf_lines(const char* s, std::size_t n) {
  const char* end = s + n;
  while (s < end) {
    const void* cr = std::memchr(s, '\r', static_cast<std::size_t>(end - s));
    if (cr == nullptr) break;
    const char* at = static_cast<const char*>(cr);
    // A CR is dropped only when its LF lies within the same n bytes, so a CR at the very end is
    // written. In "c\r\r\n" the first CR goes out with "c", the second gives an empty write, and
    // the LF opens the next piece.
    const char* upto = at + 1 < end && at[1] == '\n' ? at : at + 1;
    host::out_write(s, static_cast<std::size_t>(upto - s));
    s = at + 1;
  }
  host::out_write(s, static_cast<std::size_t>(end - s));
}

}  // namespace

void console_write(const Console& console, const char* s, std::size_t n) {
  if (console.silent) return;
  if (!console.redirected) {
    if (console.progress != nullptr) progress_erase(*console.progress);
    if (console.attribute_reset != nullptr && *console.attribute_reset != 0) {
      host::out_write("\x1b[0m", 4);
    }
    // A terminal gets the text only up to its first zero byte, while a redirected output gets all
    // n bytes. The cut comes before the line-end step, so both ways of writing below use the
    // shortened length.
    const void* nul = std::memchr(s, '\0', n);
    if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - s);
  }
  if (console.line_feeds != nullptr && *console.line_feeds != 0) {
    write_lf_lines(s, n);
  } else {
    host::out_write(s, n);
  }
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

void beep(const Options& opt) {
  if (opt.md && !host::stderr_is_terminal()) return;
  host::err_write("\a", 1);
}

}  // namespace qor
