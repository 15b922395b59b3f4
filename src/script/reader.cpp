// The script file reader: opens each script file, reads it as logical lines, follows the
// section headers, applies the command-line options at *INITIAL and *INPUT, writes the reout
// file and hands every line to its section's compiler.
#include "script/reader.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "messages/console.h"
#include "messages/fatal.h"
#include "platform/dos_paths.h"
#include "platform/host.h"
#include "script/command_line.h"
#include "script/input_rules.h"
#include "script/options.h"
#include "script/output_rules.h"
#include "script/script.h"
#include "script/states.h"
#include "script/templates.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

char* read_script_line(char* buf, int size, host::File* f, bool shift_jis) {
  int start = 0;  // where the next physical line goes
  for (;;) {
    if (size - start <= 1) return nullptr;
    if (host::file_gets(buf + start, size - start, f) == nullptr) return nullptr;
    int len = static_cast<int>(std::strlen(buf));
    if (len < 2) return buf;
    int at = len - 2;  // the character before the last one read
    if (buf[at] != '\\' ||
        (shift_jis && is_second_byte_at(reinterpret_cast<const unsigned char*>(buf),
                                        static_cast<std::size_t>(at)))) {
      return buf;
    }
    if (len >= 3 && buf[at - 1] == '$') {
      // "$\" at the end stands for one final backslash.
      buf[at - 1] = '\\';
      buf[at] = '\n';
      buf[at + 1] = '\0';
      return buf;
    }
    buf[at] = '\0';
    start = at;
  }
}

void echo_script_line(Arena& arena, Console& console, const char* line) {
  std::size_t n = std::strlen(line);
  if (n > 0) console_write(console, line, n - 1);
  console_puts(console, "\r\n");
  arena_report(arena, console);
}

namespace {

bool names_ignored(const ScriptContext& cx) {
  return cx.reader.check || cx.opt.md != 0;
}

bool only_blanks(const char* line) {
  for (const char* p = line; *p != '\0'; ++p) {
    if (!is_blank(*p)) return false;
  }
  return true;
}

// "FILE line N: WHAT TEXT", the text up to its line feed.
void report_line(const ScriptContext& cx, const char* what, const char* text) {
  ++cx.reader.ignored;
  const std::size_t n = std::strcspn(text, "\n");
  host::err_printf("%s line %u: %s%.*s\n", cx.reader.path.c_str(), cx.reader.line & 0xFFFF, what,
                   static_cast<int>(n), text);
}

}  // namespace

void report_ignored_line(const ScriptContext& cx, const char* line) {
  if (!names_ignored(cx) || only_blanks(line)) return;
  report_line(cx, "ignored: ", line);
}

namespace {

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void open_reout(const Options& opt, const CommandLine& args, ScriptReader& reader) {
  const int idx = args.plan.reout;
  if (idx < 0 || reader.reout != nullptr) return;
  const char* name = args.argv[idx];
  host::File* f = host::file_open(name, "w");
  if (f == nullptr) {
    int err = errno;
    host::err_printf("can't open reout file %s %s\n", name, std::strerror(err));
    return;
  }
  f->lf_only = opt.nl != 0;
  host::file_puts(f, "*INPUT\n\n");
  reader.reout = f;
}

void close_reout(ScriptReader& reader) {
  if (reader.reout != nullptr) {
    host::file_close(reader.reout);
    reader.reout = nullptr;
  }
}

// Recognises a section header. True when the line goes no further.
bool take_header(const ScriptContext& cx, const CommandLine& args, const char* line) {
  ScriptReader& reader = cx.reader;
  if (starts_with(line, "*OPTION") && reader.section == Section::None) {
    reader.section = Section::Option;
    return true;
  }
  if (starts_with(line, "*INITIAL") && reader.section < Section::Initial) {
    option_pass(cx, args, 1);
    reader.initial_options_applied = true;
    reader.section = Section::Initial;
    return true;
  }
  if (starts_with(line, "*INPUT") && reader.section < Section::Input) {
    if (!reader.initial_options_applied) {
      option_pass(cx, args, 1);
      reader.initial_options_applied = true;
    }
    option_pass(cx, args, 2);
    reader.section = Section::Input;
    open_reout(cx.opt, args, reader);
    return true;
  }
  if (starts_with(line, "*OUTPUT") && reader.section < Section::Output) {
    reader.section = Section::Output;
  }
  return false;
}

// A rule line, copied to the reout file when it is accepted (after a separating empty line
// when it starts a block like the one before). A line that is no accepted rule is named as
// ignored unless it is a separator (no TAB followed by "//"), one of the section's forms.
void compile_input_line(const ScriptContext& cx, char* line) {
  host::File* reout = cx.reader.reout;
  const bool name = names_ignored(cx);
  if (reout == nullptr && !name) {
    compile_input_rule(cx, line);
    return;
  }
  std::string copy(line);
  int r = compile_input_rule(cx, line);
  if (r == -1 && name && copy.find("\t//") != std::string::npos) {
    report_ignored_line(cx, copy.c_str());
  }
  if (reout == nullptr) return;
  if (r == 1) host::file_puts(reout, "\n");
  if (r != -1) host::file_puts(reout, copy.c_str());
}

// Closes the script file however its reading ends (a section compiler may end the run).
struct ScriptFile {
  host::File* f;
  ~ScriptFile() { host::file_close(f); }
};

// Closes the reout file when the reading of the scripts ends, normally or not, so that it
// keeps what was written.
struct ReoutGuard {
  ScriptReader& reader;
  ~ReoutGuard() { close_reout(reader); }
};

[[noreturn]] void read_error(const ScriptReader& reader, const char* name) {
  host::err_printf("Error at script file. line %d\n", static_cast<int>(reader.line & 0xFFFF));
  host::err_printf("can't read script file %s\n", name);
  abnormal_termination();
}

// The modern lookup: a name without extension as given, then with ".scr", then ".SCR"; each
// in the current directory and then, for a name without drive or directory, in dir.
// Directories are passed over. `path` is the host's path of the file opened, or the name when
// none was.
host::File* open_script_as_given(const std::string& name, const char* dir, std::string& path) {
  const WholePath w = split_path_whole(name);
  std::vector<std::string> names{name};
  if (w.ext.empty()) {
    names.push_back(name + ".scr");
    names.push_back(name + ".SCR");
  }
  std::vector<std::string> prefixes{""};
  if (*dir != '\0' && w.drive.empty() && w.dir.empty()) prefixes.emplace_back(dir);
  for (const std::string& prefix : prefixes) {
    for (const std::string& n : names) {
      path = prefix + n;
      if (host::is_directory(path)) continue;
      if (host::File* f = host::file_open(path, "r")) {
        path = host::resolve_path(path);  // the name as the host has it
        return f;
      }
    }
  }
  path = name;
  return nullptr;
}

// The file's first line without the byte-order mark that may begin a UTF-8 text.
void skip_byte_order_mark(char* buf) {
  if (std::strncmp(buf, "\xEF\xBB\xBF", 3) == 0)
    std::memmove(buf, buf + 3, std::strlen(buf + 3) + 1);
}

void read_one_script(const ScriptContext& cx, const CommandLine& args, const char* name) {
  ScriptReader& reader = cx.reader;
  Options& opt = cx.opt;
  std::string path;
  host::File* f = opt.md ? open_script_as_given(name, reader.script_dir, path)
                         : open_with_default(name, "r", path, ".SCR", reader.script_dir);
  if (f == nullptr) {
    host::err_printf("can't open script file %s\n", path.c_str());
    quiet_exit(kExitUsage);
  }
  ScriptFile guard{f};
  // A Ctrl-Z ends a script only in the classic profile, where editors of the time wrote it.
  f->ctrl_z_ends = opt.md == 0;
  reader.line = 0;
  reader.path = path;
  if (!reader.check) host::err_printf("reading script file : %s\n", path.c_str());

  char buf[kScriptLine];
  while (read_script_line(buf, kScriptLine, f, opt.u8 == 0) != nullptr) {
    if (reader.line == 0 && opt.u8) skip_byte_order_mark(buf);
    if (opt.ds && opt.dm) echo_script_line(cx.arena, cx.console, buf);
    reader.line = (reader.line + 1) & 0xFFFF;
    if (reader.section == Section::None && buf[0] == '=') {
      const std::size_t n = std::strcspn(buf, "\n");
      if (reader.check) continue;
      if (opt.md) {
        // A title goes with the other messages, not into the display's stream.
        host::err_printf("%.*s\n", static_cast<int>(n), buf);
        continue;
      }
      console_write(cx.console, buf, n);
      console_puts(cx.console, "\r\n");
      continue;
    }
    if (buf[0] == '*' && take_header(cx, args, buf)) continue;
    switch (reader.section) {
      case Section::None:
        break;
      case Section::Option:
        // A line beginning with ";" is a comment here as in the other sections.
        if (names_ignored(cx) && buf[0] != ';' && !only_blanks(buf) && !known_option(buf)) {
          report_line(cx, "unknown option ", buf + std::strspn(buf, " \t"));
        }
        if (apply_script_option(opt, cx.arena, reader.line, buf) == 1 && !args.plan.ex_words)
          compile_final_command(cx.arena, cx.script, buf);
        break;
      case Section::Initial:
        if (!compile_initial_line(cx, buf)) report_ignored_line(cx, buf);
        break;
      case Section::Input:
        compile_input_line(cx, buf);
        break;
      case Section::Output:
        compile_output_section(cx, buf, kScriptLine, f);
        break;
    }
    if (reader.section == Section::Output) break;
  }
  if (!host::file_eof(f)) read_error(reader, name);
}

}  // namespace

int read_script(const ScriptContext& cx, const CommandLine& args) {
  const ArgPlan& plan = args.plan;
  if (plan.copy_mode) {
    option_pass(cx, args, 1);
    cx.reader.initial_options_applied = true;
    return 0;
  }
  if (plan.ex_words) {
    // The command line's final command is compiled before any script line is read.
    std::vector<char> text(plan.ex_text.begin(), plan.ex_text.end());
    text.push_back('\0');
    compile_final_command(cx.arena, cx.script, text.data());
  }
  if (plan.scripts.empty()) {
    host::err_printf("usage : qor  Script_file  Log_file  [-options]\n");
    quiet_exit(kExitUsage);
  }
  ReoutGuard reout{cx.reader};
  for (int idx : plan.scripts) read_one_script(cx, args, args.argv[idx]);
  return 1;
}

}  // namespace qor
