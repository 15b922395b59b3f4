// The program's entry: start-up, the script, the log files and the end of the run.
#pragma once

#include <string>

namespace qor {

struct Qor;

// The whole program; returns the exit status.
int run_main(int argc, char** argv);
// Copy mode: every log file cleaned to standard output.
void copy_logs(Qor& q);
// Run-time set-up after the script: dump, keyword buffer, line buffers, "N" variables.
void setup_run(Qor& q);
// Processes one log-file argument through the whole pipeline.
void process_log_file(Qor& q, const char* name);
// The name a processed log file is renamed to: character c at the 1-based position n.
std::string renamed_log_name(const std::string& name, unsigned char c, int n);
// Whether a renamed log's name may take c at the replaced place: letters, digits and
// _ - . ~ ! # $ % & ' ( ) @ ^ { } (no separator, drive colon, wildcard, quote, redirection,
// blank or control byte).
bool name_character(unsigned char c);
// Turns on the progress line of a run in the modern profile when standard error is a
// terminal and nothing else shows the run going on: standard output is not a terminal, or,
// reading a script, the line display is off.
void start_progress(Qor& q, bool copy);
// The end of a normal run: reports, close_all_outputs, final command, beep.
void finish_run(Qor& q);

}  // namespace qor
