// A whole run on an arbitrary small script and arbitrary log bytes: "qor s.scr a.log" in a
// scratch directory that holds the outputs and TMP and is removed after each input. The
// first two bytes give the script's length; the rest after the script is the log. Every end
// of the run must come through run_main's exit status; a crash or a sanitizer report is a
// fault, and so is any file the run creates outside the scratch directory.
//
// The log is not restricted: the text it gives variables may hold "/", "\", ":", "..",
// drive prefixes and control bytes, which reach the names of outputs. The script's own
// literal text may name any directory (the script is trusted), so the output headers are kept
// to names whose literal text stays in the scratch directory: no "/" and no ".." there, no
// quoted literal that begins with a separator or a dot or ends with a dot, and a directory
// separator written in the header only after a variable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "scratch.h"
#include "support/lexical.h"

namespace {

// The script's logical lines: a line ending in a backslash goes on with the next.
std::vector<std::string> logical_lines(const std::string& script) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\n') {
      std::string& last = lines.back();
      if (!last.empty() && last.back() == '\\') {
        last.pop_back();
        continue;
      }
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Whether the literal text of an output header keeps the name in the scratch directory.
bool header_stays_in(const std::string& line) {
  if (line.find('/') != std::string::npos || line.find("..") != std::string::npos) return false;
  char last = '\0';  // the last character before this one that is not a blank
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      // The literal as the program decodes it.
      std::string literal(line, i + 1);
      char* end = qor::unescape_in_place(literal.data(), '"');
      const std::size_t used = static_cast<std::size_t>(end - literal.data());
      literal.resize(std::char_traits<char>::length(literal.c_str()));
      if (literal.find('/') != std::string::npos || literal.find("..") != std::string::npos)
        return false;
      if (!literal.empty() &&
          (literal.front() == '\\' || literal.front() == '.' || literal.back() == '.'))
        return false;
      i += used;
      last = '"';
      continue;
    }
    if (c == '\\' && last != ')' && last != ']') return false;
    if (c != ' ' && c != '\t') last = c;
  }
  return true;
}

bool script_stays_in(const std::string& script) {
  for (const std::string& line : logical_lines(script)) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#' && !header_stays_in(line)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  std::size_t n = static_cast<std::size_t>(data[0] | (data[1] << 8)) % (size - 1);
  std::string script(reinterpret_cast<const char*>(data) + 2, n);
  std::string log(reinterpret_cast<const char*>(data) + 2 + n, size - 2 - n);
  if (script.size() > 4096 || !script_stays_in(script)) return 0;

  fuzz::Scratch scratch;
  fuzz::Scratch::write("s.scr", script.data(), script.size());
  fuzz::Scratch::write("a.log", log.data(), log.size());
  char arg0[] = "qor", arg1[] = "s.scr", arg2[] = "a.log";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  qor::run_main(3, argv);
  const std::vector<std::string> strays = fuzz::Jail::get().strays(scratch.dir());
  if (!strays.empty()) {
    for (const std::string& path : strays)
      std::fprintf(stderr, "created outside: %s\n", path.c_str());
    std::abort();
  }
  return 0;
}
