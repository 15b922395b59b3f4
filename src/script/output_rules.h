// The *OUTPUT section: output headers, state lines and body templates.
#pragma once

namespace qor {

struct ScriptContext;
struct OutputRecord;
struct TextElement;

namespace host {
struct File;
}

// The *OUTPUT compiler's state: the header in force and the record open for body lines.
struct OutputCompiler {
  char header[256] = {};
  char file_var[256] = {};
  int direct = 1;
  int state = -1;
  OutputRecord* record = nullptr;
  TextElement** body_cell = nullptr;  // null when no record is open for body lines
};

// Reads every further line of the script file through buf (size bytes) and compiles it into
// cx.script; the line in buf when called (the *OUTPUT header) is not looked at.
void compile_output_section(const ScriptContext& cx, char* buf, int size, host::File* f);

// Takes the file-name text and the "-v" variable of a header line ("#...") into the current
// header; returns its direct mode (1 direct, 0 indirect).
int read_output_header(OutputCompiler& out, const char* line);

}  // namespace qor
