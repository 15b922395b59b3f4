// The run-time set-up after the script, the log-file loop that drives every line through
// the pipeline (reader, delete buffer, head buffer, engine, overhead buffer, output step),
// the side files, the renaming of processed logs and the normal end of the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "driver/context.h"
#include "driver/driver.h"
#include "driver/records.h"
#include "dump/dump.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "input/log_reader.h"
#include "input/read_ahead.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "messages/progress.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "platform/dos_paths.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "steps/dispatch.h"
#include "steps/variables_step.h"
#include "support/arena.h"
#include "vars/builtin_vars.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

namespace {

// The exit status bit of work the run was asked for and did not do: an output that could not
// be opened, a final command that failed or was not run.
constexpr int kStatusNotDone = kExitLostOutput;

void memory_report(const char* fmt, unsigned left) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, fmt, left);
  host::out_write(buf, static_cast<std::size_t>(n));
}

int state_count(const Qor& q) {
  return q.script.highest_state + 1;
}

StepContext steps_of(Qor& q) {
  return {q.opt,   q.arena, q.console, q.script,   q.vars,     q.keys,
          q.lines, q.tmp,   q.out,     q.assembly, q.dispatch, q.status};
}

// The pipeline of one log file: its records, and what becomes of each. Out of line: the
// registers are shared out over the loop alone, not over the whole of process_log_file.
[[gnu::flatten, gnu::noinline]] void run_pipeline(Qor& q, host::File* log) {
  // What the steps take, each made once for the log. The records are a local that no step
  // is given the address of: their fields stay where they are across the steps.
  const EngineRun engine_run{q.opt, q.script, q.engine, q.lines, q.match};
  const StepContext steps = steps_of(q);
  const VarsStepParts vars_parts{q.opt,   q.arena, q.console, q.script,   q.vars,
                                 q.match, q.lines, q.tmp,     q.assembly, q.vstep};
  LogRecords<Qor&> records(q, engine_run, log);
  LineBuffers& lines = q.lines;
  LineBuffer& ob = lines.buf[kOverheadBuffer];
  const Options& opt = q.opt;
  const Dispatch& dispatch = q.dispatch;
  // The variables step runs on every line when the script has variables blocks.
  const bool vars = q.script.vars_blocks != nullptr;
  Progress& progress = q.progress;
  const bool show_progress = progress.on;  // for the whole run
  // Set for the whole log file, so tested from registers: the modern profile alone keeps
  // the records' whole numbers, the display is on or off, the garbage file open or not.
  const bool numbered = opt.md != 0;
  const bool display = opt.ld >= 0;
  const bool garbage = dispatch.garbage_file != nullptr;
  // Fill the buffers, and drain the overhead buffer while new lines keep coming.
  records.fill();
  // Each turn reads a line (or meets the end of the file) in advance, which looks for an
  // interrupt: that is one look between one line written and the next.
  for (;;) {
    char* r = linebuf_pop(ob);
    if (r == nullptr || is_end_of_file(r)) break;
    bool no_out = r[kMarkColumn] == 'n';
    // The record's whole number, in the modern profile: the oldest of those kept.
    if (numbered && !q.engine.kept_lines.empty()) {
      q.dispatch.record_line = q.engine.kept_lines.pop();
    }
    // display_line marks the header's end, and shows the line when the display is on.
    if (display) {
      display_line(opt, dispatch.charset, q.console, lines, r, dispatch.record_line);
    } else {
      join_header_to_text(lines, r);
    }
    if (vars) variables_step(vars_parts, r);
    write_line(steps, r, overhead_text(lines, r), no_out);
    records.advance();
    state_dispatch(steps, r, no_out);
    // The garbage file is open, or not, for the whole log file.
    if (garbage) garbage_line(steps, r);
    if (show_progress) progress_line(progress, q.run.line_counter);
  }
}

// Opens the deleted or garbage file of one log file: the script's file through its
// template, or the default name appended in the temporary directory.
host::File* open_side_file(Qor& q, const char* spec, const char* default_name, const char* log_name,
                           std::string& opened) {
  // The lines of a side file may be the ones the script keeps out of every output (a
  // password): a file that another user planted or linked at its name never receives them.
  host::File* f;
  std::string tried;
  if (spec != nullptr) {
    bool confined = true;
    tried = build_file_name(q.arena, q.script, q.vars, name_rules(q.opt), spec, confined);
    opened = tried;
    f = !confined ? nullptr
                  : open_make_dirs(tried, "a", [](const std::string& n, const char* mode) {
                      return host::file_open_owned(n, mode, 0666);
                    });
  } else {
    tried = default_name;
    opened = std::string(q.tmp.dir) + default_name;
    f = host::file_open_owned(opened, "a", 0600);
  }
  if (f != nullptr && stream_is_log(q.out.logs, f)) {
    host::file_close(f);  // opened to append, nothing written: the log is as it was
    f = nullptr;
  }
  if (f == nullptr) {
    host::err_printf("can't open output file : %s\n", tried.c_str());
    if (q.opt.bp) beep(q.opt);
    q.status.exit_status |= kExitLostOutput;
    return nullptr;
  }
  f->lf_only = q.opt.nl != 0;
  host::file_printf(f, "\n*** %s ***\n", log_name);
  return f;
}

void close_side_file(host::File*& f, const std::string& name, bool have_time, std::time_t t) {
  if (f == nullptr) return;
  host::file_flush(f);
  // A failed write reported by the close ends the run; the stream is gone by then, so the
  // run forgets it first.
  host::file_close(std::exchange(f, nullptr));
  if (have_time) host::set_file_time(name, t);
}

// The new name of a processed log file: character c at the 1-based position n.
std::string renamed(const std::string& name, unsigned char c, int n) {
  WholePath w = split_path_whole(name);
  if (n >= 1 && n <= 8) {
    if (w.name.size() < static_cast<std::size_t>(n))
      w.name.resize(static_cast<std::size_t>(n), '_');
    w.name[static_cast<std::size_t>(n - 1)] = static_cast<char>(c);
  } else if (n >= 9 && n <= 11) {
    // The extension keeps its dot as its first character; a name without extension fills
    // from the dot's place with "_".
    std::size_t at = static_cast<std::size_t>(n - 8);
    if (w.ext.size() <= at) w.ext.resize(at + 1, '_');
    w.ext[at] = static_cast<char>(c);
  } else if (w.name.empty()) {
    w.name.push_back(static_cast<char>(c));
  } else {
    w.name[0] = static_cast<char>(c);
  }
  return merge_path_whole(w);
}

// Renames the log, trying the following characters a name may hold while the new name
// exists: never one that would make the name a path elsewhere or a pattern.
bool rename_log(const std::string& name, int rn) {
  int c = rn & 0xFF;
  int n = (rn >> 8) & 0xFF;
  for (; c <= 0xFF; ++c) {
    if (!name_character(static_cast<unsigned char>(c))) continue;
    switch (host::rename_noreplace(name, renamed(name, static_cast<unsigned char>(c), n))) {
      case host::RenameResult::Ok:
        return true;
      case host::RenameResult::Refused:
        continue;
      case host::RenameResult::Failed:
        return false;
    }
  }
  return false;
}

// Every log the run is to read, by the file it is, so that no output of the run writes one
// (the same names the log-file loop expands).
void note_logs(Qor& q) {
  for (int i : q.args.plan.logs) {
    host::FileId id;
    if (q.args.argv[i][0] == '-') {
      if (host::file_id(host::file_stdin(), id)) log_to_read(q.out.logs, id);
      continue;
    }
    for (const std::string& name : host::expand_wildcard(q.args.argv[i])) {
      if (host::path_id(name, id)) log_to_read(q.out.logs, id);
    }
  }
  q.tmp.logs = &q.out.logs;
}

}  // namespace

std::string renamed_log_name(const std::string& name, unsigned char c, int n) {
  return renamed(name, c, n);
}

bool name_character(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c != '\0' && std::strchr("_-.~!#$%&'()@^{}", c) != nullptr;
}

void setup_run(Qor& q) {
  if (q.opt.dm) memory_report("%u bytes free. (script)\n", arena_left(q.arena));
  if (q.opt.ds) dump_script(q.opt, q.script);
  // The modern profile's memory is the machine's: the arena and the key buffer grow.
  arena_set_growth(q.arena, q.opt.md != 0);
  // The character rules of the run's text, chosen once for those who cut, search or
  // normalise it.
  const Charset charset{q.opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis};
  key_buffer_init(q.keys, q.opt.bk, charset, q.opt.md != 0);
  q.vars.charset = q.assembly.charset = q.dispatch.charset = charset;
  if (q.opt.lo < 0) q.opt.lo = 0;
  if (q.opt.lo != 0) {
    q.dispatch.fold_buffer =
        static_cast<char*>(arena_calloc(q.arena, 1, fold_buffer_size(charset, q.opt.lo)));
    if (q.dispatch.fold_buffer == nullptr) fatal_error(404);
  }
  auto made = [&q](int buffer) {
    static constexpr const char* kReports[] = {"%u bytes free. (delete buffer)\n",
                                               "%u bytes free. (head buffer)\n",
                                               "%u bytes free. (overhead buffer)\n"};
    if (q.opt.dm) memory_report(kReports[buffer], arena_left(q.arena));
  };
  if (!init_record_buffers(q.arena, q.opt, q.script, q.lines, q.run, made)) fatal_error(404);
  log_buffer_fit_lines(q.reader, static_cast<std::size_t>(q.opt.ll) + 2);
  for (int s = 0; s < state_count(q); ++s) {
    StateRecord& st = q.script.states[static_cast<std::size_t>(s)];
    std::string name = std::string("N") + st.name;
    // Five digits, or in the modern profile as many as the whole number takes.
    st.block_start_line =
        set_fixed_variable(q.arena, q.vars, name.c_str(), "", q.opt.md != 0 ? 11 : 6);
  }
  note_logs(q);
  start_progress(q, false);
  if (q.opt.ds || q.opt.dm) memory_report("%u bytes free.\n", arena_left(q.arena));
}

void process_log_file(Qor& q, const char* name) {
  bool from_stdin = name[0] == '-';
  flush_outputs(q.out);  // the log may be an output of an earlier log of this run
  host::File* log = from_stdin ? host::file_stdin() : host::file_open(name, "rb");
  if (log == nullptr) {
    check_interrupt();  // the open of a FIFO without a writer waits until an interrupt
    host::err_printf("can't open log file : %s\n", name);
    if (q.opt.bp) beep(q.opt);
    q.status.exit_status |= 1;
    return;
  }
  // A fatal error while the log is read unwinds through here: the log is closed on the way,
  // unless it was closed already.
  struct LogCloser {
    host::File*& f;
    ~LogCloser() {
      if (f != nullptr) host::file_close(std::exchange(f, nullptr));
    }
  } closer{log};
  // While it is read, the log is no output: a stream kept on it is closed, and every open
  // of it refused (one that appeared after the run began is a log from now on).
  host::FileId log_id;
  const bool have_id = host::file_id(log, log_id);
  if (have_id) {
    if (!is_log(q.out.logs, log_id)) log_to_read(q.out.logs, log_id);
    close_log_streams(q.out, log_id);
  }
  host::err_printf("reading log file    : %s\n", name);
  // The reader reports a read error by bit 0 of the exit status: watched for this log alone,
  // and given back after it.
  const int missing_before = q.status.exit_status & 1;
  q.status.exit_status &= ~1;
  log_begin_file(q.reader, name);
  log_tell_mismatch({q.reader, log, q.opt, q.match, q.status});
  progress_log(q.progress, name, log);
  LineReadAhead ahead(q.reader, q.opt, written_by_the_run(q.out, log) ? nullptr : log,
                      q.opt.ll + 2);  // reads ahead in a thread where that shows nowhere
  q.run.line_counter = 0;
  for (int b = kDeleteBuffer; b <= kOverheadBuffer; ++b) linebuf_clear(q.lines, b);
  reset_states(q.opt, q.script, q.engine);
  if (q.opt.ld >= 0 && q.opt.dn) legend(steps_of(q));
  set_file_variables(q.arena, q.vars, name);
  std::string deleted_name, garbage_name;
  if (!q.opt.no) {
    if (q.opt.dl != 0)
      q.engine.deleted_file =
          open_side_file(q, q.script.deleted_spec, "deleted.$$$", name, deleted_name);
    if (q.opt.gb != 0)
      q.dispatch.garbage_file =
          open_side_file(q, q.script.garbage_spec, "garbage.$$$", name, garbage_name);
  }
  run_pipeline(q, log);
  std::time_t stamp = 0;
  bool have_time = host::handle_time(log, &stamp);
  close_side_file(q.engine.deleted_file, deleted_name, have_time, stamp);
  close_side_file(q.dispatch.garbage_file, garbage_name, have_time, stamp);
  ahead.finish();
  host::file_close(std::exchange(log, nullptr));
  if (have_id) log_read(q.out.logs, log_id);
  const bool read_whole = (q.status.exit_status & 1) == 0;
  q.status.exit_status |= missing_before;
  // A log read from standard input has no name to change. A log is renamed as done only when
  // it was read whole and what it wrote is in its files: a failed write ends the run here,
  // before the new name says otherwise.
  if ((q.opt.rn & 0xFF) == 0 || q.opt.no || from_stdin || !read_whole) return;
  const auto c = static_cast<unsigned char>(q.opt.rn & 0xFF);
  if (!name_character(c)) {
    char shown[8];
    std::snprintf(shown, sizeof shown, c > 0x20 && c < 0x7F ? "'%c'" : "0x%02X", c);
    host::err_printf("can't rename log file : %s: %s is not allowed in a name\n", name, shown);
    q.status.exit_status |= 2;
    return;
  }
  flush_outputs(q.out);
  if (!rename_log(name, q.opt.rn)) q.status.exit_status |= 2;
}

void start_progress(Qor& q, bool copy) {
  if (q.opt.md == 0 || !host::stderr_is_terminal()) return;
  // Copy mode's text is the display when standard output is the terminal.
  if (host::stdout_is_terminal() && (copy || q.opt.ld >= 0)) return;
  long long total = 0;
  for (int i : q.args.plan.logs) {
    if (q.args.argv[i][0] == '-') continue;
    for (const std::string& name : host::expand_wildcard(q.args.argv[i])) {
      total += std::max(0LL, host::regular_file_size(name));
    }
  }
  progress_start(q.progress, total);
}

void finish_run(Qor& q) {
  progress_stop(q.progress);
  if (q.out.lost != 0 || q.tmp.lost != 0) q.status.exit_status |= kExitLostOutput;
  if (q.opt.ds || q.opt.dm) memory_report("%u bytes were left unused.\n", arena_left(q.arena));
  close_all_outputs(q.out);
  if (q.script.final_command != nullptr && !q.opt.no) {
    // Rendered one column wider than the command area, so that a command that does not
    // fit shows itself: a command cut short (a path losing its end) is never run. Blanks
    // and the line feed at its end do not count.
    char area[kCommandArea + 2];
    render_command(q.arena, q.vars, q.tmp, q.assembly, q.script.final_command, area,
                   kCommandArea + 1);
    std::size_t used = std::strlen(area);
    while (used > 0 && (area[used - 1] == ' ' || area[used - 1] == '\n')) --used;
    if (used >= static_cast<std::size_t>(kCommandArea)) {
      host::err_printf("final command too long, not run\n");
      q.status.exit_status |= kStatusNotDone;
    } else {
      host::err_printf("exec : %s\n", area);
      // The far buffers are given back before the command runs, so it has the memory.
      tmp_free(q.tmp);
      log_buffer_free(q.reader);
      free_key_buffer(q.keys);
      int signal = 0;
      const int status = host::run_command(area, &signal);
      if (status != 0) {
        if (status < 0) {
          host::err_printf("final command not run : %s: %s\n", host::command_interpreter().c_str(),
                           std::strerror(errno));
        } else if (signal != 0) {
          host::err_printf("final command failed : ended by signal %d\n", signal);
        } else {
          host::err_printf("final command failed : exit status %d\n", status);
        }
        q.status.exit_status |= kStatusNotDone;
      }
    }
  }
  if (q.opt.bp) beep(q.opt);
}

}  // namespace qor
