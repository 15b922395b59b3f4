// The progress line of a long run in the modern profile: one line on standard error, when
// that is a terminal and nothing else shows the run going on (the line display is off, or
// standard output is not a terminal), rewritten in place at most ten times a second with the
// log file, the bytes and lines read, the part of the run's logs done (by size, where the
// sizes are known), the rate and the time left. Every message erases it first (the console
// and the messages to standard error), and so does the end of the run: nothing of it stays
// on the screen, and nothing reaches a file or a pipe.
//
// The loops that read call progress_line or progress_piece, which cost one test of `on`
// while the line is off; when it is on, the clock is looked at once every kLinesPerLook
// lines or kBytesPerLook bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

namespace host {
struct File;
}

// What one progress line shows.
struct ProgressFigures {
  std::string_view name;        // the log file being read
  long long bytes = -1;         // bytes of it read, -1 when unknown (a pipe)
  std::uint64_t lines = 0;      // lines of it read
  long long done = 0;           // bytes of the run's sized logs read before this one
  long long total = 0;          // the sizes of the run's logs added up, 0 when none is known
  bool sized = false;           // this log counts towards total
  double seconds = 0;           // since the run began
  std::uint64_t run_lines = 0;  // lines of the run read before this log
};

// The line for the figures, at most `width` bytes: the log's name is shortened at its start
// ("...") to fit. "session.log  12.3 MiB  45678 lines  37%  85.2 MiB/s  0:04 left"; the
// percentage and time left only for a log of known size, the rate in lines a second when
// the bytes are unknown.
std::string progress_text(const ProgressFigures& f, std::size_t width);

inline constexpr std::uint32_t kLinesPerLook = 1024;
inline constexpr long long kBytesPerLook = 256 * 1024;

struct Progress {
  bool on = false;  // the line is shown in this run
  std::uint32_t countdown = kLinesPerLook;
  long long next_look = kBytesPerLook;  // of `delivered`
  bool shown = false;                   // the terminal shows it now
  bool drawing = false;
  host::File* file = nullptr;  // the log being read
  std::string name;
  long long size = -1;          // of the log being read, -1 unknown
  long long delivered = 0;      // bytes of the log the caller counted (used when unseekable)
  std::uint64_t lines = 0;      // of the log being read
  std::uint64_t run_lines = 0;  // of the logs before it
  long long done = 0;
  long long total = 0;
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point last{};
};

// Turns the line on for the run (total: the sizes of its logs that are regular files added
// up, 0 when none is) and has every message to standard error erase it first.
void progress_start(Progress& p, long long total);
// A new log file is read from f under that name.
void progress_log(Progress& p, const char* name, host::File* f);
// Looks at the clock, and redraws the line when the last drawing is 0.1 s old or more.
void progress_look(Progress& p);
// Takes the line off the terminal when it is shown.
void progress_erase(Progress& p);
// The run's end: the line erased, and messages written as they are again.
void progress_stop(Progress& p);

// A line was read: `lines` of this log so far.
inline void progress_line(Progress& p, std::uint64_t lines) {
  if (!p.on) return;
  if (--p.countdown != 0) return;
  p.countdown = kLinesPerLook;
  p.lines = lines;
  progress_look(p);
}

// A piece of `bytes` bytes holding `lines` lines was read.
inline void progress_piece(Progress& p, std::size_t bytes, std::uint64_t lines) {
  if (!p.on) return;
  p.delivered += static_cast<long long>(bytes);
  p.lines += lines;
  if (p.delivered < p.next_look) return;
  p.next_look = p.delivered + kBytesPerLook;
  progress_look(p);
}

}  // namespace qor
