// The command line: the arguments as the program received them and as it classifies them
// into scripts, log files, options and the final command.
#pragma once

#include <string>
#include <vector>

namespace qor {

// The command line as the program reads it. Argument 0 is the program's own path and is
// never a file or an option.
struct ArgPlan {
  int scan_limit = 0;        // first argument "-ex..."; the arguments after it form the command
  std::vector<int> scripts;  // script arguments, in the order they are read
  std::vector<int> logs;     // log-file arguments, in command-line order
  int reout = -1;            // the argument after "-fo"
  bool copy_mode = false;    // the script argument is "-"
  bool ex_words = false;     // at least one word follows "-ex"
  std::string ex_text;       // "ex " and each following word with a blank after it
};

// True for an argument that begins with "-" and has at least one more character.
bool is_option_arg(const char* arg);
ArgPlan classify_arguments(int argc, char** argv);

struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
  ArgPlan plan;
};

}  // namespace qor
