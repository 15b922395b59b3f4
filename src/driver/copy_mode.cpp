// Copy mode: with "-" as the script, every log file is cleaned to standard output.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/context.h"
#include "driver/driver.h"
#include "input/log_reader.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "messages/progress.h"
#include "platform/host.h"
#include "support/limits.h"

namespace qor {

namespace {

// Lines are gathered here and written to standard output in large pieces. Flushed after
// each file, before a message and on the way out of an interrupt.
class OutChunk {
 public:
  void add(const char* s, std::size_t n) {
    if (used_ + n > sizeof data_) flush();
    std::memcpy(data_ + used_, s, n);
    used_ += n;
  }
  // A run of whole lines, each shorter than the chunk: written where adding them one by one
  // would write them, so that a message between two lines still finds the same output
  // before it.
  void add_lines(const unsigned char* s, std::size_t n) {
    while (used_ + n > sizeof data_) {
      // The lines that still fit whole go in before the flush.
      std::size_t fit = sizeof data_ - used_;
      while (fit > 0 && s[fit - 1] != '\n') --fit;
      std::memcpy(data_ + used_, s, fit);
      used_ += fit;
      flush();
      s += fit;
      n -= fit;
    }
    std::memcpy(data_ + used_, s, n);
    used_ += n;
  }
  void flush() {
    if (used_ != 0) host::out_write(data_, used_);
    used_ = 0;
  }

 private:
  char data_[64 * 1024];
  std::size_t used_ = 0;
};

}  // namespace

void copy_logs(Qor& q) {
  // The modern profile cuts lines at ll, the classic one at copy mode's own length.
  const int area = q.opt.md != 0 ? q.opt.ll + 2 : kCopyLine;
  std::vector<char> line(static_cast<std::size_t>(area));
  log_buffer_fit_lines(q.reader, static_cast<std::size_t>(area));
  // Standard output is written by a thread of its own until the last file is done; on every
  // way out its end writes what it still holds.
  host::OutWriter writer;
  auto out = std::make_unique<OutChunk>();
  start_progress(q, true);
  Progress& progress = q.progress;
  for (int i : q.args.plan.logs) {
    for (const std::string& name : host::expand_wildcard(q.args.argv[i])) {
      host::File* f = name[0] == '-' ? host::file_stdin() : host::file_open(name, "rb");
      if (f == nullptr) {
        out->flush();
        check_interrupt();  // the open of a FIFO without a writer waits until an interrupt
        host::err_printf("can't open log file : %s\n", name.c_str());
        if (q.opt.bp) beep(q.opt);
        q.status.exit_status |= 1;
        continue;
      }
      // Closed on every way out; the close of a stream that reads reports nothing.
      struct Closer {
        host::File* f;
        ~Closer() { host::file_close(f); }
      } closer{f};
      log_begin_file(q.reader, name.c_str());
      const LogInput in{q.reader, f, q.opt, q.match, q.status};
      log_tell_mismatch(in);
      progress_log(progress, name.c_str(), f);
      std::uint32_t counter = 0;
      // A pipe or a terminal may be a log still being written (tail -f ... | qor - -): what
      // it gave goes out before the next read waits for more.
      const bool live = host::regular_file_size(f) < 0;
      try {
        // Runs of whole lines go out straight from the text area; a line that is cut,
        // the last one without a line feed and the end of the file take log_readline. A
        // line goes out by its length: a zero byte kept with er off is data.
        for (;;) {
          const unsigned char* lines;
          if (std::size_t n = log_take_lines(in, area, lines); n != 0) {
            out->add_lines(lines, n);
            if (live) out->flush();
            if (progress.on)
              progress_piece(progress, n,
                             static_cast<std::uint64_t>(std::count(lines, lines + n, '\n')));
            continue;
          }
          if (log_readline(in, line.data(), area, counter) != 0) break;
          out->add(line.data(), q.reader.line_length);
          if (live) out->flush();
          progress_piece(progress, q.reader.line_length, 1);
        }
      } catch (...) {
        out->flush();
        throw;
      }
      out->flush();
    }
  }
  progress_stop(progress);
}

}  // namespace qor
