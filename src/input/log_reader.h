// The far log buffer and the log reader: raw pieces of the log are read into the text area,
// cleaned in place, and handed out as lines of at most n - 2 bytes plus a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "input/terminal_line.h"

namespace qor {

struct Options;
struct RunStatus;
struct MatchState;

namespace host {
struct File;
}
class LineReadAhead;

// Attributes of cleaned bytes, one per text byte at the same offset of the attribute area.
inline constexpr unsigned char kAttrPlain = 1;
inline constexpr unsigned char kAttrLead = 2;    // lead byte still waiting for its second
inline constexpr unsigned char kAttrSecond = 6;  // bit 4: second byte of a pair
inline constexpr unsigned char kAttrLineFeed = 9;
inline constexpr unsigned char kAttrEscape = 0x11;  // bit 0x10: kept escape-sequence byte

struct LogReader {
  std::unique_ptr<unsigned char[]> buffer;  // text area, then the attribute area
  unsigned char* text = nullptr;
  unsigned char* attr = nullptr;
  std::size_t size = 0;      // the whole buffer
  std::size_t area = 0;      // bytes of the text area in use (half the buffer, or a test size)
  std::size_t max_read = 0;  // test setting: largest single read, 0 for no limit
  bool byte_steps = false;   // test setting: the cleanup takes every byte by its general step
  // Test setting: the file gives this many bytes, then every read fails (-1: no failing).
  long long fail_after = -1;
  long long bytes_read = 0;  // of this file, while fail_after is set

  // Buffer state: raw bytes lie at [proc, data_end), cleaned bytes before wr, and the
  // incomplete line being cleaned at [pending, wr).
  std::uint32_t proc = 0;
  std::uint32_t data_end = 0;
  std::uint32_t wr = 0;
  std::uint32_t pending = 0;
  int pairing = 0;  // cleanup's double-byte pairing state, carried from refill to refill
  // With cr 4, the pending line as a terminal line with its cursor, carried from refill to
  // refill; made on first use. Its start is `pending` and its end `wr`, and the raw bytes
  // stay at least its budget behind it: compacting leaves that gap.
  std::unique_ptr<TerminalLine> terminal;
  std::uint32_t gap = 0;       // the room compacting left between wr and proc
  bool terminal_utf8 = false;  // the terminal line divides its text as UTF-8
  bool at_start = true;        // no raw byte of the file was cleaned yet
  // Where each line the cleanup finished in the text area ends (the offset just past its
  // line feed), in order: every line feed of the cleaned text is one of them. Cleared with
  // the text area's lines. Every step of the reader leaves next_end at the first of them past
  // the read position.
  std::unique_ptr<std::uint16_t[]> line_ends;
  std::uint32_t end_count = 0;
  std::uint32_t next_end = 0;
  bool eof = false;    // the file gave its last byte (or could not be read further)
  bool ended = false;  // a refill reported the end; the next one repeats it without reading

  // Reader state.
  std::size_t handed = 0;       // cleaned bytes the last refill made available
  std::size_t read_pos = 0;     // how many of them were copied out
  int last_result = 0;          // 1 cut line, 0 whole line, -1 end of file
  int held = -1;                // a lead byte given back after a refill, first of the next piece
  std::string held_text;        // with u8, the same for the bytes of a character or cluster
  std::size_t line_length = 0;  // bytes of the last line delivered, its line feed included

  std::string file_name;  // for the read-error message
  // Bytes read from the start of the file before the first refill, which reads them first.
  std::string preread;
  std::size_t preread_pos = 0;

  // While set, log_readline takes its lines from this reading thread (read_ahead.h).
  LineReadAhead* ahead = nullptr;
  // Set on the reader that such a thread runs: a read error is only noted in read_failed,
  // for the caller to report when it reaches that point, and no interrupt is acted on.
  bool defer_errors = false;
  bool read_failed = false;
};

void log_buffer_init(LogReader& reader);
// Makes the text area hold two lines of a line area of n bytes with the room a refill keeps
// beside them, as far as 16-bit line ends reach (65535 bytes): the far log buffer's 32 KB
// area is enough unless the line length is past 16 KB (the modern profile), and a line
// area as long as the text area would refill the reader for every line. Clears the
// reader state.
void log_buffer_fit_lines(LogReader& reader, std::size_t n);
void log_buffer_free(LogReader& reader);
// Starts a log file: clears the buffer and reader state and keeps the name for messages.
void log_begin_file(LogReader& reader, const char* name);
// Test setting: use only `area` bytes of the text area (at most half the buffer, at least
// 64) and read at most `max_read` bytes at a time (0 for no limit).
void log_buffer_set_test_sizes(LogReader& reader, std::size_t area, std::size_t max_read);

// What a failed read of the log file does: the message, and a run that does not end as a
// success.
void log_report_read_error(RunStatus& status, const LogReader& reader);

// What the reading calls below work with: the reader and the file it reads; the options,
// only read (the cleanup's and lf); the match state, where the search of a prompt pattern
// for a backspace leaves its groups; and the run's status, which a failed read marks.
struct LogInput {
  LogReader& reader;
  host::File* file;
  const Options& opt;
  MatchState& match;
  RunStatus& status;
};

// At the start of a log: when the modern profile is on or standard error is a terminal,
// reads the first 64 KB ahead and tells on standard error, once, when they look like the
// other encoding than option u8 says (UTF-8 with u8 off, Shift-JIS with it on). The run
// reads the log as the option says all the same.
void log_tell_mismatch(const LogInput& in);

// Reads and cleans the next piece of the log; returns the number of cleaned bytes available
// from the start of the text area, 0 at end of file. m is the room the caller asks to keep.
std::size_t log_refill(const LogInput& in, std::size_t m);
// 1 = line cut, 0 = whole line, -1 = end of file. buf (n bytes) receives at most n - 2
// text bytes, a line feed and a terminator.
int log_getline(const LogInput& in, char* buf, int n);
// 1 at end of file, else 0. The line in buf ends with a line feed; the reader's line_length
// gives its length (the text may hold zero bytes). Adds one to `counter` unless the line
// goes on with one the last call cut.
int log_readline(const LogInput& in, char* buf, int n, std::uint32_t& counter);
// Bulk reading for a caller that only joins the lines: the next whole lines straight from
// the text area, exactly as log_readline with a line area of n bytes would deliver them one
// after another (refilling at the same moments), each with its line feed. Sets `lines` and
// returns their length; 0 when the next line needs log_readline (it would be cut, it has
// no line feed, the file has ended, or the last line was a piece of a cut line). The bytes
// stay valid until the next call that reads. Does not count lines.
std::size_t log_take_lines(const LogInput& in, int n, const unsigned char*& lines);

}  // namespace qor
