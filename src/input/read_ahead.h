// Reading a log file ahead in a second thread. The thread makes, on structs of its own and
// the caller's reader lent to it, the very calls of the log reader that the caller would make
// one after another, and hands their results over in slots of many lines each; the caller
// then only takes them out.
//
// The lines of a log file depend only on its bytes and the options, and each read of the
// file is the one the caller would have made, of the same size at the same point. So nothing
// the caller sees changes: the thread acts on no interrupt and prints nothing, and a read
// error it meets is only noted, for the caller to report when it reaches the line whose
// reading met it, just where the direct reader reports it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "input/log_reader.h"
#include "input/slot_copy.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "support/options.h"

namespace qor {

namespace host {
struct File;
}

// Whether f can be read ahead by `reader`: a regular file other than standard input (a read
// from a pipe or a terminal may wait for ever) of at least at_least bytes, a reader buffer
// to lend, and a cleanup that depends on nothing but the bytes and the options. The caller
// also makes sure that no output stream of the run has f open: its writes would meet the
// reads at other points.
bool read_ahead_possible(const LogReader& reader, const Options& opt, host::File* f,
                         long long at_least = 0);

// What the reading thread reads with: its own copy of the options and, lent for the time,
// the caller's reader.
struct ReaderThreadState {
  Options opt;
  RunStatus status;
  MatchState match;
  LogReader reader;
};

// The thread and the slots between it and the caller. The thread runs on structs of its
// own, with the caller's options and, lent for the time, the caller's log buffer; the
// reader state starts as log_begin_file left it.
class ReadAhead {
 public:
  // Eight slots of 64 KB keep the caller fed as well as sixteen did, in half the memory.
  static constexpr std::size_t kSlots = 8;

  ReadAhead(LogReader& reader, const Options& opt, host::File* f, std::size_t slot_size);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Runs body(*this, its structs, f) in the thread. False when no thread can be had: then
  // nothing was lent and the caller reads directly.
  bool start(std::function<void(ReadAhead&, ReaderThreadState&, host::File*)> body);
  // Stops the thread where it stands, joins it and gives the log buffer back. Once done,
  // later calls do nothing.
  void finish();

  // The thread's side. fill waits for a free slot of slot_size bytes; when the caller has
  // stopped the thread it unwinds the body instead. publish hands the slot over with the
  // count of bytes used.
  unsigned char* fill();
  void publish(std::size_t used);

  // The caller's side. take waits for the next slot and gives its bytes and their count;
  // it rethrows what ended the body early. release gives the slot back.
  const unsigned char* take(std::size_t& used);
  void release();

 private:
  void run(const std::function<void(ReadAhead&, ReaderThreadState&, host::File*)>& body);

  LogReader& reader_;
  const Options& opt_;
  host::File* f_;
  std::size_t slot_size_;
  std::unique_ptr<ReaderThreadState> own_;  // the thread's
  std::unique_ptr<unsigned char[]> slots_;
  std::size_t used_[kSlots] = {};
  std::mutex m_;
  std::condition_variable has_slot_;  // for the caller
  std::condition_variable has_room_;  // for the thread
  std::uint64_t published_ = 0;       // slots handed over, ever
  std::uint64_t taken_ = 0;           // slots the caller took, ever
  std::uint64_t released_ = 0;        // slots the caller gave back, ever
  bool stop_ = false;
  bool thread_waits_ = false;   // for room
  bool caller_waits_ = false;   // for a slot
  std::exception_ptr failure_;  // what ended the body early, after the slots published
  bool failed_ = false;
  std::thread thread_;
  bool lent_ = false;
};

// The log-file loop's read-ahead. Made after log_begin_file for a log file that the caller
// then reads with log_readline and a line area of n bytes to its end: while it lives, those
// calls take their lines from the thread (when f can be read ahead and holds at least
// at_least bytes; else they read directly). The thread is joined when the end of the file is taken,
// at finish, or when this goes, on every way out.
class LineReadAhead {
 public:
  // A smaller file is read directly: starting the thread costs more than it saves there.
  static constexpr long long kFrom = 1 << 20;

  LineReadAhead(LogReader& reader, const Options& opt, host::File* f, int n,
                long long at_least = kFrom);
  ~LineReadAhead();
  LineReadAhead(const LineReadAhead&) = delete;
  LineReadAhead& operator=(const LineReadAhead&) = delete;

  // One call of log_readline in a slot: its record, then the line area of n bytes: the
  // bytes the call left there with their terminator (the empty line "\n" at the end of the
  // file), and zeros to its end. A long line area (past kWholeAreas bytes, the modern line
  // length) holds only the line and zeros to its 16 bytes: a short line then does not carry
  // kilobytes of zeros through memory, and the caller clears the rest.
  struct LineRecord {
    std::uint32_t length;  // line_length
    std::int8_t result;    // last_result
    std::uint8_t read_failed;
    // No zero byte before the terminator: the area is then the line as a record keeps its
    // text, cut at its first zero byte and padded with zeros.
    std::uint8_t padded;
    std::uint8_t unused;
  };

  static constexpr std::size_t kWholeAreas = 256;

  // The bytes one line takes in a slot: its record and `bytes` bytes of its area, padded to
  // 16 bytes.
  static constexpr std::size_t record_stride(std::size_t bytes) {
    return (sizeof(LineRecord) + bytes + 15) & ~std::size_t{15};
  }
  // The bytes of a line of that length with its terminator (the empty line "\n" of the end of
  // the file is two).
  static constexpr std::size_t line_bytes(std::size_t length) {
    return length != 0 ? length + 1 : 2;
  }

  bool active() const { return ahead_ != nullptr; }
  void finish();
  // log_readline while the thread serves it, into a line area of the n bytes given above.
  // A read error the thread met is reported here, into `status`.
  int readline(RunStatus& status, char* buf, std::uint32_t& counter);
  // readline, inline for the log-file loop, into an area that holds a text padded with
  // zeros (a line buffer's record). With `padded` set, the area then holds the line cut at
  // its first zero byte (its terminator) and zeros after it, the text as a line buffer's
  // record holds it. Else only the bytes readline writes.
  int readline_padded(RunStatus& status, char* buf, std::uint32_t& counter, bool& padded) {
    LineRecord rec;
    const unsigned char* line = next_record(counter, rec);
    padded = rec.padded != 0 && rec.read_failed == 0 && rec.result != -1;
    if (!padded) [[unlikely]]
      return other_line(status, buf, line, rec);
    if (!by_length_) {
      copy_line_area(buf, line, area_);
      return 0;
    }
    // The area held a text padded with zeros: past what the new line's record brings, only
    // the bytes of that text need zeroing, not the whole area.
    const std::size_t held = std::min(record_stride(line_bytes(rec.length)) - sizeof rec, area_);
    copy_line_area(buf, line, held);
    // Past what the copy covered, that text's bytes end at its zero (at once, most often).
    if (held < area_ && buf[held] != '\0') {
      std::memset(buf + held, 0, strnlen(buf + held, area_ - held));
    }
    return 0;
  }

 private:
  void next_slot();
  // Takes the next line's record into rec, with what it tells the reader, and returns where
  // its line area begins.
  const unsigned char* next_record(std::uint32_t& counter, LineRecord& rec) {
    if (reader_.last_result != 1) ++counter;
    if (at_ == end_) next_slot();
    std::memcpy(&rec, at_, sizeof rec);
    const unsigned char* line = at_ + sizeof rec;
    at_ += by_length_ ? record_stride(line_bytes(rec.length)) : stride_;
    reader_.line_length = rec.length;
    reader_.last_result = rec.result;
    return line;
  }
  // The line at `line` with its record rec into buf, as readline writes it: every line of
  // readline, and the lines readline_padded cannot hand over padded.
  int other_line(RunStatus& status, char* buf, const unsigned char* line, const LineRecord& rec);
  // The line that follows a failed read, or the end of the file.
  int rare_line(RunStatus& status, char* buf, const unsigned char* line, std::size_t bytes,
                bool read_failed);

  LogReader& reader_;         // the caller's, whose reading this serves
  const std::size_t area_;    // n: the bytes of a line's area
  const std::size_t stride_;  // record_stride(n): the most that a line takes in a slot
  const bool by_length_;      // a slot holds each line by its length, not its whole area
  // Where the thread lays each line out before it moves it to the slot.
  struct alignas(16) Chunk {
    unsigned char bytes[16];
  };
  std::unique_ptr<Chunk[]> lay_out_;
  std::unique_ptr<ReadAhead> ahead_;
  const unsigned char* at_ = nullptr;  // the records of the slot taken not read yet
  const unsigned char* end_ = nullptr;
  bool holds_slot_ = false;
};

}  // namespace qor
