// The records of one log file as the log-file loop builds them: each line read is numbered
// ("%05u: " of the line counter) into the delete buffer, passes the delete step into the head
// buffer, and after the engine step goes on into the overhead buffer with one state column
// per state. The loop takes the records out of the overhead buffer for the display and the
// outputs. Inline: the loop's hot path is built with it in one piece.
#pragma once

#include <cstdint>

#include "driver/run.h"
#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "input/log_reader.h"
#include "input/read_ahead.h"
#include "messages/fatal.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"

namespace qor {

// What building the records takes. LogRecords reads the parts by these names from what it is
// given: a RecordParts, or the run's struct itself, whose parts lie at fixed places from one
// address, so that the loop keeps one address in a register in place of one for each part.
struct RecordParts {
  Options& opt;
  Script& script;
  MatchState& match;
  EngineState& engine;
  LineBuffers& lines;
  LogReader& reader;
  RunStatus& status;
  Run& run;
};

// The line areas and the three line buffers for the script's states, in the arena, with
// made(buffer) called after each buffer is made: false when the arena is full. The overhead
// records' text begins at lines.text_pos.
template <class Made>
bool init_record_buffers(Arena& arena, const Options& opt, const Script& script, LineBuffers& lines,
                         Run& run, Made&& made) {
  run.line_buffer =
      static_cast<char*>(arena_calloc(arena, 1, static_cast<std::size_t>(opt.ll) + 2));
  if (run.line_buffer == nullptr) return false;
  const unsigned text = static_cast<unsigned>(opt.ll) + 2;
  const unsigned states = static_cast<unsigned>(script.highest_state + 1);
  // The delete and head buffers keep room for the state columns in their records, so that
  // a record passes from buffer to buffer without being copied.
  if (!linebuf_init(arena, lines, kDeleteBuffer, 7, text, static_cast<unsigned>(opt.bd), states))
    return false;
  made(kDeleteBuffer);
  if (!linebuf_init(arena, lines, kHeadBuffer, 7, text, static_cast<unsigned>(opt.bh), states))
    return false;
  made(kHeadBuffer);
  if (!linebuf_init(arena, lines, kOverheadBuffer, 7 + states, text, static_cast<unsigned>(opt.bo)))
    return false;
  made(kOverheadBuffer);
  lines.text_pos = 8 + static_cast<int>(states);
  run.header_area.assign(8 + states, '\0');
  return true;
}

// Parts: RecordParts, or a reference to a struct with members of the same names.
template <class Parts>
class LogRecords {
 public:
  // `log` is read through the reader's read-ahead thread while there is one. The engine's
  // steps take `run`, made of the same parts: held apart from the records, so that the
  // steps, given its address, cannot reach the records' own fields, which then stay in
  // registers across them.
  LogRecords(Parts parts, const EngineRun& run, host::File* log)
      : p_(parts), engine_run_(run), log_(log) {}

  // Fills the delete buffer to its capacity - 1, then the head buffer, then the overhead
  // buffer. The records then wait in the overhead buffer, the oldest first; the last one of
  // a log is an end-of-file record.
  void fill() {
    while (read_into_delete_buffer() > 2) {
    }
    for (;;) {
      if (linebuf_move_record(p_.lines.buf[kDeleteBuffer], p_.lines.buf[kHeadBuffer],
                              next_line()) <= 2)
        break;
    }
    while (advance() > 1) {
    }
  }

  // One pipeline advance: a line into the head buffer, the engine step, and the current
  // line with its state columns into the overhead buffer. Reading the line looks for an
  // interrupt.
  int advance() {
    // The parts are taken into locals: a member would be read again after every store
    // through a record.
    LineBuffers& lines = p_.lines;
    const EngineState& engine = p_.engine;
    const int states = states_;
    LineBuffer& hb = lines.buf[kHeadBuffer];
    linebuf_move_record(lines.buf[kDeleteBuffer], hb, next_line());
    char* c = engine_step(engine_run_);
    // The record joins the first seven header bytes of c, the statuses as its state columns
    // and c's text. The records of the head buffer keep room for the columns, so c stays
    // where it is; the engine keeps the statuses side by side, the columns of the record.
    LineBuffer& b = lines.buf[kOverheadBuffer];
    const StateStatuses& e = engine.states;
    // None of the statuses a zero byte, nor one in the header: the columns go in whole.
    const bool whole = e.known == states && e.zero_statuses == 0 && c[kMarkColumn] != '\0';
    return linebuf_move_columns(hb, b, c, e.status, whole);
  }

 private:
  // Reads the next line and pushes it with its header into the delete buffer; returns the
  // free places before the push.
  int read_into_delete_buffer() {
    // One load of the flag inline for each line; the call only when it is set.
    if (host::g_interrupted != 0) [[unlikely]]
      check_interrupt();
    Run& run = p_.run;
    char* header = run.header_area.data();
    char* line = run.line_buffer;
    LineBuffer& b = p_.lines.buf[kDeleteBuffer];
    const int area = p_.opt.ll + 2;
    const bool in_place = in_place_;
    bool eof = eof_;
    // The line goes straight to the text place of the record it is to fill, when there is
    // one that holds it as the line area would.
    char* place = eof || !in_place ? nullptr : linebuf_next_text(b);
    bool padded = false;
    if (place != nullptr) {
      line = place;
      LineReadAhead* ahead = p_.reader.ahead;
      if (ahead != nullptr) {
        if (ahead->readline_padded(p_.status, line, run.line_counter, padded) != 0) eof = true;
      } else if (read_line(line, area) != 0) {
        eof = true;
      }
    } else if (!eof && read_line(line, area) != 0) {
      eof = true;
    }
    eof_ = eof;
    if (eof) {
      line = run.line_buffer;
      header[0] = static_cast<char>(kEndOfFileByte);
      line[0] = '\n';
      line[1] = '\0';
    } else {
      // "%05u: " of the counter modulo 100000, formatted by hand: this runs for every line.
      const std::uint32_t counter = run.line_counter;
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
    // The header is seven bytes, none of them zero (told here, they go in with one move).
    if (eof || place == nullptr || b.header_length != 7) return linebuf_push(b, header, line);
    // The read-ahead hands the text over as the record holds it, most of the time.
    return linebuf_push_in_place(b, header, padded);
  }

  // log_readline, which hands the line over from the reading thread while there is one.
  int read_line(char* line, int area) {
    LineReadAhead* ahead = p_.reader.ahead;
    if (ahead != nullptr) return ahead->readline(p_.status, line, p_.run.line_counter);
    return log_readline({p_.reader, log_, p_.opt, p_.match, p_.status}, line, area,
                        p_.run.line_counter);
  }

  // The next record that survived the delete step, or an end-of-file record.
  char* next_line() {
    for (;;) {
      read_into_delete_buffer();
      char* r = delete_step(engine_run_);
      if (is_end_of_file(r) || r[kMarkColumn] != 'd') return r;
    }
  }

  Parts p_;
  const EngineRun& engine_run_;
  host::File* log_;
  // The script's states, the same for the whole log.
  const int states_ = p_.script.highest_state + 1;
  // The delete buffer's records take a line read into them as the line area holds it.
  const bool in_place_ =
      p_.lines.buf[kDeleteBuffer].header_length == 7 &&
      p_.lines.buf[kDeleteBuffer].text_length == static_cast<unsigned>(p_.opt.ll + 2);
  bool eof_ = false;
  // The line counter the header area was last numbered from, while it holds its number;
  // none (-2) before the first line. The counter goes up by one at most from line to line.
  std::int64_t numbered_ = -2;
};

}  // namespace qor
