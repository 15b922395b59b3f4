// Output files: opening by specification (marks ">", ">>", "+", "=" and a file-name
// template), the two-slot open-file cache, the per-name alloutfile records and their line
// counts, and the files in the temporary directory.
#pragma once

namespace qor {

struct Qor;

namespace host {
struct File;
}

struct OutputFiles {
  // Filled in by the output-files subsystem.
};

host::File* open_output(Qor& q, int state, const char* spec, const char* line_var,
                        const char* file_var);
void close_output(Qor& q, host::File* f);
void close_all_outputs(Qor& q);
host::File* open_in_tmpdir(Qor& q, const char* name);

}  // namespace qor
