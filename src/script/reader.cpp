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
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

char* read_script_line(char* buf, int size, host::File* f) {
  int start = 0;  // where the next physical line goes
  for (;;) {
    if (size - start <= 1) return nullptr;
    if (host::file_gets(buf + start, size - start, f) == nullptr) return nullptr;
    int len = static_cast<int>(std::strlen(buf));
    if (len < 2) return buf;
    int at = len - 2;  // the character before the last one read
    if (buf[at] != '\\' || is_second_byte_at(reinterpret_cast<const unsigned char*>(buf),
                                             static_cast<std::size_t>(at))) {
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

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void open_reout(CommandLine& args, Script& script) {
  const int idx = args.plan.reout;
  if (idx < 0 || script.reout != nullptr) return;
  const char* name = args.argv[idx];
  host::File* f = host::file_open(name, "w");
  if (f == nullptr) {
    int err = errno;
    host::err_printf("can't open reout file %s %s\n", name, std::strerror(err));
    return;
  }
  host::file_puts(f, "*INPUT\n\n");
  script.reout = f;
}

void close_reout(Script& script) {
  if (script.reout != nullptr) {
    host::file_close(script.reout);
    script.reout = nullptr;
  }
}

// Recognises a section header. True when the line goes no further.
bool take_header(Options& opt, Arena& arena, Console& console, CommandLine& args, Script& script,
                 VarStore& vars, const char* line) {
  Script& s = script;
  if (starts_with(line, "*OPTION") && s.section == Section::None) {
    s.section = Section::Option;
    return true;
  }
  if (starts_with(line, "*INITIAL") && s.section < Section::Initial) {
    option_pass(opt, arena, console, args, script, vars, 1);
    s.initial_options_applied = true;
    s.section = Section::Initial;
    return true;
  }
  if (starts_with(line, "*INPUT") && s.section < Section::Input) {
    if (!s.initial_options_applied) {
      option_pass(opt, arena, console, args, script, vars, 1);
      s.initial_options_applied = true;
    }
    option_pass(opt, arena, console, args, script, vars, 2);
    s.section = Section::Input;
    open_reout(args, script);
    return true;
  }
  if (starts_with(line, "*OUTPUT") && s.section < Section::Output) {
    s.section = Section::Output;
  }
  return false;
}

void compile_input_line(Options& opt, Arena& arena, Script& script, char* line) {
  if (script.reout == nullptr) {
    compile_input_rule(opt, arena, script, line);
    return;
  }
  std::string copy(line);
  int r = compile_input_rule(opt, arena, script, line);
  if (r == 1) host::file_puts(script.reout, "\n");
  if (r != -1) host::file_puts(script.reout, copy.c_str());
}

// Closes the script file however its reading ends (a section compiler may end the run).
struct ScriptFile {
  host::File* f;
  ~ScriptFile() { host::file_close(f); }
};

// Closes the reout file when the reading of the scripts ends, normally or not, so that it
// keeps what was written.
struct ReoutGuard {
  Script& script;
  ~ReoutGuard() { close_reout(script); }
};

[[noreturn]] void read_error(Script& compiled, const char* name) {
  host::err_printf("Error at script file. line %d\n",
                   static_cast<int>(compiled.script_line & 0xFFFF));
  host::err_printf("can't read script file %s\n", name);
  abnormal_termination();
}

void read_one_script(Options& opt, Arena& arena, Console& console, CommandLine& args,
                     Script& compiled, VarStore& vars, const char* name) {
  std::string path;
  host::File* f = open_with_default(name, "r", path, ".SCR", compiled.script_dir);
  if (f == nullptr) {
    host::err_printf("can't open script file %s\n", path.c_str());
    quiet_exit(kExitUsage);
  }
  ScriptFile guard{f};
  Script& s = compiled;
  s.script_line = 0;
  host::err_printf("reading script file : %s\n", path.c_str());

  char buf[kScriptLine];
  while (read_script_line(buf, kScriptLine, f) != nullptr) {
    if (opt.ds && opt.dm) echo_script_line(arena, console, buf);
    s.script_line = (s.script_line + 1) & 0xFFFF;
    if (s.section == Section::None && buf[0] == '=') {
      const char* nl = std::strchr(buf, '\n');
      console_write(console, buf,
                    nl != nullptr ? static_cast<std::size_t>(nl - buf) : std::strlen(buf));
      console_puts(console, "\r\n");
      continue;
    }
    if (buf[0] == '*' && take_header(opt, arena, console, args, compiled, vars, buf)) continue;
    switch (s.section) {
      case Section::None:
        break;
      case Section::Option:
        if (apply_script_option(opt, arena, compiled, buf) == 1 && !args.plan.ex_words)
          compile_final_command(arena, compiled, buf);
        break;
      case Section::Initial:
        compile_initial_line(opt, arena, console, compiled, vars, buf);
        break;
      case Section::Input:
        compile_input_line(opt, arena, compiled, buf);
        break;
      case Section::Output:
        compile_output_section(opt, arena, console, compiled, buf, kScriptLine, f);
        break;
    }
    if (s.section == Section::Output) break;
  }
  if (!host::file_eof(f)) read_error(compiled, name);
}

}  // namespace

int read_script(Options& opt, Arena& arena, Console& console, CommandLine& args, Script& compiled,
                VarStore& vars) {
  const ArgPlan& plan = args.plan;
  if (plan.copy_mode) {
    option_pass(opt, arena, console, args, compiled, vars, 1);
    compiled.initial_options_applied = true;
    return 0;
  }
  if (plan.ex_words) {
    // The command line's final command is compiled before any script line is read.
    std::vector<char> text(plan.ex_text.begin(), plan.ex_text.end());
    text.push_back('\0');
    compile_final_command(arena, compiled, text.data());
  }
  if (plan.scripts.empty()) {
    host::err_printf("usage : qor  Script_file  Log_file  [-options]\n");
    quiet_exit(kExitUsage);
  }
  ReoutGuard reout{compiled};
  for (int idx : plan.scripts)
    read_one_script(opt, arena, console, args, compiled, vars, args.argv[idx]);
  return 1;
}

}  // namespace qor
