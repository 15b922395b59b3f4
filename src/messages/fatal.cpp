// The fatal error table and the throwing ends of a run.
#include "messages/fatal.h"

#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace qor {

namespace {

struct FatalEntry {
  int code;
  const char* message;
};

constexpr FatalEntry kFatalTable[] = {
    {102, "can't open temporary file."},
    {400, "memory full."},
    {401, "memory full (exkey)."},
    {402, "memory full (var)."},
    {403, "memory full (key)."},
    {404, "memory full (line buffer)."},
    {405, "memory full (struct alloutfile)."},
    {406, "memory full (value)."},
    {407, "memory full (far log buffer)."},
    {800, "too many temporary files."},
    {801, "too many output files."},
};

}  // namespace

// Searches the table in order; a code that is not in it falls through to a fixed text, so the
// result is never null.
const char* fatal_message(int code) {
  for (const FatalEntry& e : kFatalTable) {
    if (e.code == code) return e.message;
  }
  return "undefined error.";
}

void fatal_error(int code) {
  // Taken first, since the calls below may change errno.
  int saved = errno;
  const char* msg = fatal_message(code);
  // The range decides, not the table: 555 is unknown but prints no system text, while 102 and 999
  // do.
  if (code >= 400 && code <= 900) {
    host::err_printf("%s\n", msg);
  } else {
    host::err_printf("%s: %s\n", msg, std::strerror(saved));
  }
  abnormal_termination();
}

void abnormal_termination() {
  throw Termination{kExitAbnormal};
}

void script_error(unsigned script_line, const char* fmt, ...) {
  host::err_printf("Error at script file. line %d\n", static_cast<int>(script_line));
  va_list ap;
  va_start(ap, fmt);
  host::err_vprintf(fmt, ap);
  // Must come before the next call, which throws and does not return.
  va_end(ap);
  abnormal_termination();
}

void quiet_exit(int status) {
  throw Termination{status};
}

void check_interrupt() {
  // The flag stays set here, so a later call throws again unless something clears it.
  if (host::g_interrupted) throw Termination{kExitInterrupt};
}

}  // namespace qor
