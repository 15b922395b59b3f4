// Start-up in its order, the choice between copy mode and a script, and the one place that
// turns a Termination into the closing message and the exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/context.h"
#include "driver/driver.h"
#include "input/log_reader.h"
#include "messages/fatal.h"
#include "output/collections.h"
#include "platform/dos_paths.h"
#include "platform/host.h"
#include "script/command_line.h"
#include "script/options.h"
#include "script/reader.h"
#include "support/limits.h"

namespace qor {

namespace {

constexpr char kBanner[] = "qor  ver.1.20  editor for captured terminal-session logs\n";
constexpr char kVersion[] = "qor 1.20\n";
constexpr char kUsage[] = "usage : qor  Script_file  Log_file  [-options]\n";
// The status of a run that ends because the reader of standard output has gone: it cleans up
// as an interrupt does and then ends the process by SIGPIPE, as a filter ends.
constexpr int kExitBrokenPipe = 128 + SIGPIPE;

// The machine's profile, by the locale's character set.
bool utf8_machine() {
  return utf8_locale(host::env("LC_ALL"), host::env("LC_CTYPE"), host::env("LANG"));
}

void start_up(Qor& q, int argc, char** argv) {
  q.args.argc = argc;
  q.args.argv = argv;
  q.args.plan = classify_arguments(argc, argv);
  // The profile is chosen before anything is written.
  choose_profile(q.opt, q.args, utf8_machine());
  host::set_exact_names(q.opt.md != 0);
  if (q.opt.md == 0 || host::stderr_is_terminal()) host::err_write("\x1b[0m\n", 5);
  host::err_write(kBanner, sizeof kBanner - 1);
  if (argc < 3) {
    host::err_write(kUsage, sizeof kUsage - 1);
    quiet_exit(kExitUsage);
  }
  arena_init(q.arena, kHeapReserve, kArenaBlock);
  arena_set_growth(q.arena, q.opt.md != 0);
  host::install_interrupt_handler();
  console_init(q.console);
  const char* tmp = env_dir(q.arena, "TMP");
  q.tmp.dir = tmp != nullptr ? tmp : "";
  const char* scr = env_dir(q.arena, "QORSCR");
  q.script_reader.script_dir = scr != nullptr ? scr : "";
  tmp_init(q.tmp, kMemoryCollection);
  log_buffer_init(q.reader);
  if (q.opt.md) warn_unknown_options(q.args);
}

constexpr char kHelpUsage[] =
    "usage : qor  Script_file  Log_file...  [-options]\n"
    "        qor  --check  Script_file...  [-options]\n"
    "        qor  --help | --version\n"
    "\n"
    "A script file \"-\" cleans the log files to standard output. Options are two-letter codes\n"
    "as on an *OPTION line (-es, -es-, -ll120); -fs NAME another script, -fo NAME the reout\n"
    "file, -is STATE, -icNAME VALUE, -ivNAME VALUE, -ex WORDS... the final command.\n"
    "The modern profile (md) is the default in a UTF-8 locale; -md- chooses the classic one.\n"
    "\n";

void print_help() {
  host::out_write(kHelpUsage, sizeof kHelpUsage - 1);
  const std::string table = option_table();
  host::out_write(table.data(), table.size());
}

// --check: each script compiled on its own, with the options of the command line, naming
// every ignored line and unknown option and nothing else. 6 when a script has an error, 4
// when one cannot be opened, 1 when something was ignored, else 0.
int check_scripts(int argc, char** argv) {
  std::vector<char*> options;
  std::vector<char*> scripts;
  for (int i = 2; i < argc; ++i) {
    char* a = argv[i];
    if (!is_option_arg(a)) {
      scripts.push_back(a);
      continue;
    }
    options.push_back(a);
    const char second = a[1];
    if ((second == 'e' || second == 'E') && (a[2] == 'x' || a[2] == 'X')) {
      for (++i; i < argc; ++i) options.push_back(argv[i]);
      break;
    }
    if ((second == 'i' || second == 'I' || second == 'f' || second == 'F') && i + 1 < argc) {
      options.push_back(argv[++i]);
    }
  }
  if (scripts.empty()) {
    host::err_write(kUsage, sizeof kUsage - 1);
    return kExitUsage;
  }
  int status = 0;
  unsigned ignored = 0;
  bool warned = false;
  for (char* name : scripts) {
    std::vector<char*> words{argv[0], name};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(nullptr);
    auto q = std::make_unique<Qor>();
    q->args.argc = static_cast<int>(words.size()) - 1;
    q->args.argv = words.data();
    q->args.plan = classify_arguments(q->args.argc, q->args.argv);
    q->args.plan.reout = -1;  // a check writes no file
    choose_profile(q->opt, q->args, utf8_machine());
    host::set_exact_names(q->opt.md != 0);
    if (!warned) {
      ignored += static_cast<unsigned>(warn_unknown_options(q->args));
      warned = true;
    }
    arena_init(q->arena, kHeapReserve, kArenaBlock);
    arena_set_growth(q->arena, q->opt.md != 0);
    const char* scr = env_dir(q->arena, "QORSCR");
    q->script_reader.script_dir = scr != nullptr ? scr : "";
    q->script_reader.check = true;
    q->console.redirected = true;
    q->console.silent = true;
    const ScriptContext cx{q->opt, q->arena, q->console, q->vars, q->script, q->script_reader};
    try {
      read_script(cx, q->args);
    } catch (const Termination& t) {
      if (t.status == kExitInterrupt) return t.status;
      if (t.status == kExitAbnormal || status == 0) status = t.status;
    }
    ignored += q->script_reader.ignored;
  }
  if (status != 0) return status;
  return ignored > 0 ? 1 : 0;
}

// A write that fails on an output file ends the run, so that no partial output passes for a
// complete one.
void on_write_error(const host::File& f, int err) {
  host::err_printf("can't write output file : %s: %s\n", f.name.c_str(), std::strerror(err));
  abnormal_termination();
}

void on_broken_pipe() {
  quiet_exit(kExitBrokenPipe);
}

bool removes_temporary_files(int status) {
  return status == kExitAbnormal || status == kExitInterrupt || status == kExitBrokenPipe;
}

}  // namespace

int run_main(int argc, char** argv) {
  host::open_missing_standard_streams();
  // Full buffers of the output files are written by a second thread; it outlives every
  // stream of the run.
  host::FileWriter file_writer;
  auto q = std::make_unique<Qor>();
  int status = 0;
  host::set_write_error_handler(on_write_error);
  host::set_broken_pipe_handler(on_broken_pipe);
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    print_help();
    host::out_flush();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    host::out_write(kVersion, sizeof kVersion - 1);
    host::out_flush();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    host::install_interrupt_handler();
    const int check_status = check_scripts(argc, argv);
    host::out_flush();
    return check_status;
  }
  try {
    start_up(*q, argc, argv);
    const ScriptContext script_context{q->opt,  q->arena,  q->console,
                                       q->vars, q->script, q->script_reader};
    const int script_read = read_script(script_context, q->args);
    // An *OPTION line may have chosen the profile: the names of the run follow it, the TMP
    // directory's separator among them.
    if (host::exact_names() != (q->opt.md != 0)) {
      host::set_exact_names(q->opt.md != 0);
      if (const char* tmp = env_dir(q->arena, "TMP")) q->tmp.dir = tmp;
    }
    if (script_read == 0) {
      copy_logs(*q);
    } else {
      setup_run(*q);
      for (int i : q->args.plan.logs) {
        for (const std::string& name : host::expand_wildcard(argv[i])) {
          process_log_file(*q, name.c_str());
        }
      }
      finish_run(*q);
    }
    status = q->status.exit_status;
  } catch (const Termination& t) {
    // The closing steps report nothing more.
    host::set_write_error_handler(nullptr);
    host::set_broken_pipe_handler(nullptr);
    status = t.status;
    // The side files of the log being read are still open when the run ends inside it;
    // closing them keeps what was written and frees their records.
    host::file_close(q->engine.deleted_file);
    host::file_close(q->dispatch.garbage_file);
    q->engine.deleted_file = nullptr;
    q->dispatch.garbage_file = nullptr;
    if (removes_temporary_files(status)) tmp_release_all(q->tmp);
    if (status == kExitAbnormal || status == kExitInterrupt) {
      host::err_printf(status == kExitAbnormal ? "Abnormal program termination\n"
                                               : "Abort by ^C\n");
    }
  }
  host::set_write_error_handler(nullptr);
  host::set_broken_pipe_handler(nullptr);
  progress_stop(q->progress);
  host::out_flush();
  int out_error = host::out_error();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || out_error != 0) {
    if (out_error != 0) errno = out_error;
    if (errno == EPIPE) {
      // The reader went away after the last write the run made.
      if (!removes_temporary_files(status)) tmp_release_all(q->tmp);
      status = kExitBrokenPipe;
    } else if (!removes_temporary_files(status)) {
      // A run that ended by its closing message has said what went wrong (a failed write
      // of "CON." among it).
      host::err_printf("can't write output file : standard output: %s\n", std::strerror(errno));
      tmp_release_all(q->tmp);
      host::err_printf("Abnormal program termination\n");
      status = kExitAbnormal;
    }
  }
  std::fflush(nullptr);
  if (status == kExitBrokenPipe) host::end_by_broken_pipe();
  return status;
}

}  // namespace qor
