// The command line: the scan limit at "-ex", the final-command words, the script files and
// the log files in command-line order.
#include <cstring>

#include "script/command_line.h"
#include "support/sjis.h"

namespace qor {

bool is_option_arg(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

namespace {

bool second_is(const char* arg, char lower) {
  return to_lower(static_cast<unsigned char>(arg[1])) == static_cast<unsigned char>(lower);
}

bool third_is(const char* arg, char lower) {
  return arg[1] != '\0' &&
         to_lower(static_cast<unsigned char>(arg[2])) == static_cast<unsigned char>(lower);
}

}  // namespace

ArgPlan classify_arguments(int argc, char** argv) {
  ArgPlan plan;
  plan.scan_limit = argc;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is_option_arg(a) && second_is(a, 'e') && third_is(a, 'x')) {
      plan.scan_limit = i;
      break;
    }
  }
  if (plan.scan_limit + 1 < argc) {
    plan.ex_words = true;
    plan.ex_text = "ex ";
    for (int i = plan.scan_limit + 1; i < argc; ++i) {
      plan.ex_text += argv[i];
      plan.ex_text += ' ';
    }
  }

  // The reout file: the argument after "-fo".
  for (int i = 1; i + 1 < plan.scan_limit; ++i) {
    const char* a = argv[i];
    if (is_option_arg(a) && second_is(a, 'f') && third_is(a, 'o')) plan.reout = i + 1;
  }

  // The first non-option argument met while no script has been found is the script; it is
  // read in its place among the "-fs" scripts.
  bool found = false;
  std::vector<int> ordered;
  for (int i = 1; i < plan.scan_limit; ++i) {
    const char* a = argv[i];
    if (is_option_arg(a)) {
      if (second_is(a, 'f') || second_is(a, 'i')) {
        if (second_is(a, 'f') && third_is(a, 's') && i + 1 < plan.scan_limit) {
          ordered.push_back(i + 1);
          found = true;
        }
        ++i;
      }
      continue;
    }
    if (!found) {
      found = true;
      if (std::strcmp(a, "-") == 0) {
        plan.copy_mode = true;
        break;
      }
      ordered.push_back(i);
    }
  }
  plan.scripts = ordered;

  // Log files, classified over the same arguments.
  bool script_seen = false;
  for (int i = 1; i < plan.scan_limit; ++i) {
    const char* a = argv[i];
    if (is_option_arg(a)) {
      if (second_is(a, 'i')) {
        ++i;
      } else if (second_is(a, 'f')) {
        if (third_is(a, 's')) script_seen = true;
        ++i;
      }
      continue;
    }
    if (!script_seen) {
      script_seen = true;
      continue;
    }
    plan.logs.push_back(i);
  }
  return plan;
}

}  // namespace qor
