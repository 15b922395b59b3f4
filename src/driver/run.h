// The state of one run that belongs to the driver: the command line as classified, the
// environment directories, the exit status and the per-log-file side files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

namespace host {
struct File;
}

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

struct Run {
  int argc = 0;
  char** argv = nullptr;
  ArgPlan plan;
  int exit_status = 0;
  const char* tmp_dir = "";
  const char* script_dir = "";

  // Per log file.
  std::uint32_t line_counter = 0;
  host::File* deleted_file = nullptr;
  host::File* garbage_file = nullptr;
  char* line_buffer = nullptr;  // ll + 2 bytes, in the arena
  char* fold_buffer = nullptr;  // 2 * (lo + 2) bytes, or null when lo is 0
  int text_pos = 8;             // text position of overhead records: 8 + number of states
  std::vector<char> header_area;
};

}  // namespace qor
