// The run-time set-up after the script, the log-file loop that drives every line through
// the pipeline (reader, delete buffer, head buffer, engine, overhead buffer, output step),
// the side files, the renaming of processed logs and the normal end of the run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "driver/context.h"
#include "driver/driver.h"
#include "dump/dump.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "input/log_reader.h"
#include "input/read_ahead.h"
#include "messages/console.h"
#include "messages/fatal.h"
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

void memory_report(const char* fmt, unsigned left) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, fmt, left);
  host::out_write(buf, static_cast<std::size_t>(n));
}

int state_count(const Qor& q) {
  return q.script.highest_state + 1;
}

// The pipeline of one log file.
class LogPipeline {
 public:
  LogPipeline(Qor& q, host::File* log) : q_(q), log_(log) {}

  [[gnu::flatten]] void run() {
    // Fill the delete buffer to its capacity - 1, then the head buffer, then the overhead
    // buffer, and drain the overhead buffer while new lines keep coming.
    while (read_into_delete_buffer() > 2) {
    }
    for (;;) {
      if (linebuf_move_record(q_.lines.buf[kDeleteBuffer], q_.lines.buf[kHeadBuffer],
                              next_line()) <= 2)
        break;
    }
    while (advance() > 1) {
    }
    // Each turn reads a line (or meets the end of the file) in advance, which looks for an
    // interrupt: that is one look between one line written and the next.
    for (;;) {
      char* r = linebuf_pop(q_.lines.buf[kOverheadBuffer]);
      if (r == nullptr || static_cast<unsigned char>(r[0]) == 0xFF) break;
      bool no_out = r[6] == 'n';
      // display_line marks the header's end, and shows the line when the display is on.
      if (q_.opt.ld >= 0) {
        display_line(q_.opt, q_.console, q_.lines, r);
      } else {
        r[q_.lines.text_pos - 1] = ':';
      }
      if (vars_)
        variables_step(q_.opt, q_.arena, q_.console, q_.script, q_.vars, q_.match, q_.lines, q_.tmp,
                       q_.assembly, q_.vstep, r);
      write_line(q_.opt, q_.script, q_.lines, q_.tmp, q_.dispatch, q_.dispatch, r,
                 r + q_.lines.text_pos, no_out);
      advance();
      state_dispatch(q_.opt, q_.arena, q_.console, q_.script, q_.vars, q_.keys, q_.lines, q_.tmp,
                     q_.out, q_.assembly, q_.dispatch, r, no_out);
      // The garbage file is open, or not, for the whole log file.
      if (q_.dispatch.garbage_file != nullptr) garbage_line(q_.opt, q_.lines, q_.dispatch, r);
    }
  }

 private:
  // Reads the next line and pushes it with its header into the delete buffer; returns the
  // free places before the push.
  int read_into_delete_buffer() {
    // One load of the flag inline for each line; the call only when it is set.
    if (host::g_interrupted != 0) [[unlikely]]
      check_interrupt();
    char* header = q_.run.header_area.data();
    char* line = q_.run.line_buffer;
    LineBuffer& b = q_.lines.buf[kDeleteBuffer];
    const int area = q_.opt.ll + 2;
    // The line goes straight to the text place of the record it is to fill, when there is
    // one that holds it as the line area would.
    char* place = eof_ || !in_place_ ? nullptr : linebuf_next_place(b);
    bool padded = false;
    if (place != nullptr) {
      line = place + b.text_at;
      LineReadAhead* ahead = q_.reader.ahead;
      if (ahead != nullptr) {
        if (ahead->readline_padded(q_.status, q_.reader, line, q_.run.line_counter, padded) != 0)
          eof_ = true;
      } else if (read_line(line, area) != 0) {
        eof_ = true;
      }
    } else if (!eof_ && read_line(line, area) != 0) {
      eof_ = true;
    }
    if (eof_) {
      line = q_.run.line_buffer;
      header[0] = static_cast<char>(0xFF);
      line[0] = '\n';
      line[1] = '\0';
    } else {
      // "%05u: " of the counter modulo 100000, formatted by hand: this runs for every line.
      const std::uint32_t counter = q_.run.line_counter;
      if (std::int64_t{counter} == numbered_ + 1 && header[5] == ':') {
        // The next number: count up the digits already there (99999 turns into 00000). The
        // bytes after them are still those set with the number.
        if (header[4] != '9') {
          ++header[4];
        } else {
          int i = 4;
          while (i >= 0 && header[i] == '9') header[i--] = '0';
          if (i >= 0) ++header[i];
        }
      } else {
        unsigned n = static_cast<unsigned>(counter % 100000u);
        for (int i = 4; i >= 0; --i, n /= 10) header[i] = static_cast<char>('0' + n % 10);
        header[5] = ':';
        header[6] = ' ';
        header[7] = '\0';
      }
      numbered_ = counter;
    }
    if (eof_ || b.header_length != 7) return linebuf_push(b, header, line);
    // Seven bytes, none of them zero.
    if (place != nullptr) {
      // The read-ahead hands the text over as the record holds it, most of the time.
      return padded ? linebuf_push_in_place_padded(b, header) : linebuf_push_in_place(b, header);
    }
    return linebuf_push_whole_header(b, header, line);
  }

  // log_readline, which hands the line over from the reading thread while there is one.
  int read_line(char* line, int area) {
    LineReadAhead* ahead = q_.reader.ahead;
    if (ahead != nullptr)
      return ahead->readline(q_.status, q_.reader, line, area, q_.run.line_counter);
    return log_readline(q_.opt, q_.status, q_.match, q_.reader, log_, line, area,
                        q_.run.line_counter);
  }

  // The next record that survived the delete step, or an end-of-file record.
  char* next_line() {
    for (;;) {
      read_into_delete_buffer();
      char* r = delete_step(q_.opt, q_.script, q_.match, q_.engine, q_.lines);
      if (static_cast<unsigned char>(r[0]) == 0xFF || r[6] != 'd') return r;
    }
  }

  // One pipeline advance: a line into the head buffer, the engine step, and the current
  // line with its state columns into the overhead buffer.
  int advance() {
    LineBuffer& hb = q_.lines.buf[kHeadBuffer];
    linebuf_move_record(q_.lines.buf[kDeleteBuffer], hb, next_line());
    char* c = engine_step(q_.opt, q_.script, q_.match, q_.engine, q_.lines);
    // The record joins the first seven header bytes of c, the statuses as its state columns
    // and c's text. The records of the head buffer keep room for the columns, so c stays
    // where it is; the engine keeps the statuses side by side, the columns of the record.
    LineBuffer& b = q_.lines.buf[kOverheadBuffer];
    const int states = state_count(q_);
    const EngineState& e = q_.engine;
    if (e.states_known == states) {
      // None of the statuses a zero byte, nor one in the header: the columns go in whole.
      const bool whole = e.zero_statuses == 0 && c[6] != '\0';
      return linebuf_move_columns(hb, b, c, e.statuses, whole);
    }
    char columns[kMaxStates];
    for (int s = 0; s < states; ++s)
      columns[s] = q_.script.states[static_cast<std::size_t>(s)].status;
    return linebuf_move_columns(hb, b, c, columns);
  }

  Qor& q_;
  host::File* log_;
  // The variables step runs on every line when the script has variables blocks.
  const bool vars_ = q_.script.vars_blocks != nullptr;
  // The delete buffer's records take a line read into them as the line area holds it.
  const bool in_place_ =
      q_.lines.buf[kDeleteBuffer].header_length == 7 &&
      q_.lines.buf[kDeleteBuffer].text_length == static_cast<unsigned>(q_.opt.ll + 2);
  bool eof_ = false;
  // The line counter the header area was last numbered from, while it holds its number;
  // none (-2) before the first line. The counter goes up by one at most from line to line.
  std::int64_t numbered_ = -2;
};

// Opens the deleted or garbage file of one log file: the script's file through its
// template, or the default name appended in the temporary directory.
host::File* open_side_file(Qor& q, const char* spec, const char* default_name, const char* log_name,
                           std::string& opened) {
  host::File* f;
  std::string tried;
  if (spec != nullptr) {
    tried = build_file_name(q.arena, q.script, q.vars, spec);
    opened = tried;
    f = open_make_dirs(tried, "a");
  } else {
    tried = default_name;
    opened = std::string(q.tmp.dir) + default_name;
    f = open_in_tmpdir(q.tmp, default_name);
  }
  if (f == nullptr) {
    host::err_printf("can't open output file : %s\n", tried.c_str());
    if (q.opt.bp) beep();
    return nullptr;
  }
  host::file_printf(f, "\n*** %s ***\n", log_name);
  return f;
}

void close_side_file(host::File*& f, const std::string& name, bool have_time, std::time_t t) {
  if (f == nullptr) return;
  host::file_flush(f);
  host::file_close(f);
  if (have_time) host::set_file_time(name, t);
  f = nullptr;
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

// Renames the log, trying the following character values while the new name exists.
bool rename_log(const std::string& name, int rn) {
  int c = rn & 0xFF;
  int n = (rn >> 8) & 0xFF;
  for (; c <= 0xFF; ++c) {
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

}  // namespace

std::string renamed_log_name(const std::string& name, unsigned char c, int n) {
  return renamed(name, c, n);
}

void setup_run(Qor& q) {
  if (q.opt.dm) memory_report("%u bytes free. (script)\n", arena_left(q.arena));
  if (q.opt.ds) dump_script(q.opt, q.script);
  key_buffer_init(q.keys, q.opt.bk);
  if (q.opt.lo < 0) q.opt.lo = 0;
  if (q.opt.lo != 0) {
    q.dispatch.fold_buffer =
        static_cast<char*>(arena_calloc(q.arena, 2, static_cast<std::size_t>(q.opt.lo) + 2));
    if (q.dispatch.fold_buffer == nullptr) fatal_error(404);
  }
  q.run.line_buffer =
      static_cast<char*>(arena_calloc(q.arena, 1, static_cast<std::size_t>(q.opt.ll) + 2));
  if (q.run.line_buffer == nullptr) fatal_error(404);
  unsigned text = static_cast<unsigned>(q.opt.ll) + 2;
  unsigned states = static_cast<unsigned>(state_count(q));
  // The delete and head buffers keep room for the state columns in their records, so that
  // a record passes from buffer to buffer without being copied.
  if (!linebuf_init(q.arena, q.lines, kDeleteBuffer, 7, text, static_cast<unsigned>(q.opt.bd),
                    states))
    fatal_error(404);
  if (q.opt.dm) memory_report("%u bytes free. (delete buffer)\n", arena_left(q.arena));
  if (!linebuf_init(q.arena, q.lines, kHeadBuffer, 7, text, static_cast<unsigned>(q.opt.bh),
                    states))
    fatal_error(404);
  if (q.opt.dm) memory_report("%u bytes free. (head buffer)\n", arena_left(q.arena));
  if (!linebuf_init(q.arena, q.lines, kOverheadBuffer, 7 + states, text,
                    static_cast<unsigned>(q.opt.bo)))
    fatal_error(404);
  if (q.opt.dm) memory_report("%u bytes free. (overhead buffer)\n", arena_left(q.arena));
  q.lines.text_pos = 8 + static_cast<int>(states);
  q.run.header_area.assign(8 + states, '\0');
  for (int s = 0; s < state_count(q); ++s) {
    StateRecord& st = q.script.states[static_cast<std::size_t>(s)];
    std::string name = std::string("N") + st.name;
    st.block_start_line = set_fixed_variable(q.arena, q.vars, name.c_str(), "", 6);
  }
  if (q.opt.ds || q.opt.dm) memory_report("%u bytes free.\n", arena_left(q.arena));
}

void process_log_file(Qor& q, const char* name) {
  bool from_stdin = name[0] == '-';
  flush_outputs(q.out);  // the log may be an output of an earlier log of this run
  host::File* log = from_stdin ? host::file_stdin() : host::file_open(name, "rb");
  if (log == nullptr) {
    host::err_printf("can't open log file : %s\n", name);
    if (q.opt.bp) beep();
    q.status.exit_status |= 1;
    return;
  }
  // A fatal error while the log is read unwinds through here: the log is closed on the way.
  struct LogCloser {
    host::File*& f;
    ~LogCloser() {
      if (f != nullptr) host::file_close(f);
    }
  } closer{log};
  host::err_printf("reading log file    : %s\n", name);
  log_begin_file(q.reader, name);
  LineReadAhead ahead(q.reader, q.opt, written_by_the_run(q.out, log) ? nullptr : log,
                      q.opt.ll + 2);  // reads ahead in a thread where that shows nowhere
  q.run.line_counter = 0;
  for (int b = kDeleteBuffer; b <= kOverheadBuffer; ++b) linebuf_clear(q.lines, b);
  reset_states(q.script, q.engine);
  if (q.opt.ld >= 0 && q.opt.dn) legend(q.console, q.script);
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
  LogPipeline(q, log).run();
  std::time_t stamp = 0;
  bool have_time = host::handle_time(log, &stamp);
  close_side_file(q.engine.deleted_file, deleted_name, have_time, stamp);
  close_side_file(q.dispatch.garbage_file, garbage_name, have_time, stamp);
  ahead.finish();
  host::file_close(log);
  log = nullptr;
  // A log read from standard input has no name to change.
  if ((q.opt.rn & 0xFF) != 0 && !q.opt.no && !from_stdin && !rename_log(name, q.opt.rn)) {
    q.status.exit_status |= 2;
  }
}

void finish_run(Qor& q) {
  if (q.opt.ds || q.opt.dm) memory_report("%u bytes were left unused.\n", arena_left(q.arena));
  close_all_outputs(q.out);
  if (q.script.final_command != nullptr && !q.opt.no) {
    // Rendered one column wider than the command area, so that a command that does not
    // fit shows itself: a command cut short (a path losing its end) is never run. Blanks
    // and the line feed at its end do not count.
    char area[kCommandArea + 2];
    render_template(q.arena, q.vars, q.tmp, q.assembly, q.script.final_command, nullptr, area,
                    kCommandArea + 1);
    std::size_t used = std::strlen(area);
    while (used > 0 && (area[used - 1] == ' ' || area[used - 1] == '\n')) --used;
    if (used >= static_cast<std::size_t>(kCommandArea)) {
      host::err_printf("final command too long, not run\n");
    } else {
      host::err_printf("exec : %s\n", area);
      // The far buffers are given back before the command runs, so it has the memory.
      tmp_free(q.tmp);
      log_buffer_free(q.reader);
      free_key_buffer(q.keys);
      host::run_command(area);
    }
  }
  if (q.opt.bp) beep();
}

}  // namespace qor
