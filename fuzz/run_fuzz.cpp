// A whole run on an arbitrary small script and arbitrary log bytes: "qor s.scr a.log" in a
// scratch directory that holds the outputs and TMP and is removed after each input. The
// first two bytes give the script's length; the rest after the script is the log. Every end
// of the run must come through run_main's exit status; a crash or a sanitizer report is a
// fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  std::size_t n = static_cast<std::size_t>(data[0] | (data[1] << 8)) % (size - 1);
  std::string script(reinterpret_cast<const char*>(data) + 2, n);
  std::string log(reinterpret_cast<const char*>(data) + 2 + n, size - 2 - n);
  if (script.size() > 4096) return 0;
  // Output names (written in the script or built from log text) stay inside the scratch
  // directory as far as text can tell: no drive, no parent, no separator from the log, no
  // name that begins at the root. run_ci.sh also runs this target as an unprivileged user.
  if (script.find(':') != std::string::npos || script.find("..") != std::string::npos) return 0;
  // A slash is kept only as the "//" of a rule command after a blank.
  for (std::size_t i = 0; i < script.size(); ++i) {
    char prev = i == 0 ? '\n' : script[i - 1];
    bool after_blank = prev == ' ' || prev == '\t' || prev == '\n';
    if (script[i] == '\\' && (after_blank || prev == '>' || prev == '"')) return 0;
    if (script[i] == '/' && prev != '/' &&
        !(after_blank && i + 1 < script.size() && script[i + 1] == '/')) {
      return 0;
    }
    if (script[i] == '/' && prev == '/' && i + 1 < script.size() && script[i + 1] == '/') return 0;
  }
  if (log.find_first_of("/\\:") != std::string::npos) return 0;

  fuzz::Scratch scratch;
  fuzz::Scratch::write("s.scr", script.data(), script.size());
  fuzz::Scratch::write("a.log", log.data(), log.size());
  char arg0[] = "qor", arg1[] = "s.scr", arg2[] = "a.log";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  qor::run_main(3, argv);
  return 0;
}
