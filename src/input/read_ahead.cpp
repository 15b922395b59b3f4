// The reading thread and its slots. Each side locks once per slot of many lines, not per
// line: the thread fills a whole slot before it hands it over, and the caller reads a whole
// slot before it gives it back.
#include "input/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "input/cleanup.h"
#include "input/log_reader.h"
#include "input/slot_copy.h"
#include "messages/fatal.h"
#include "platform/host.h"

namespace qor {

namespace {

// Unwinds the thread's body when the caller stops it.
struct Stopped {};

// Moves the reader with its buffer and its state to `to`; the caller keeps the file name
// for its messages.
void lend(LogReader& from, LogReader& to) {
  to = std::move(from);
  from.file_name = to.file_name;
  from.text = from.attr = nullptr;
}

void give_back(LogReader& to, LogReader& from) {
  to = std::move(from);
  to.ahead = nullptr;
  to.defer_errors = false;
  to.read_failed = false;
}

}  // namespace

bool read_ahead_possible(const LogReader& reader, const Options& opt, host::File* f,
                         long long at_least) {
  return f != nullptr && !f->is_std && reader.buffer != nullptr && reader.ahead == nullptr &&
         host::regular_file_size(f) >= at_least && cleanup_stands_alone(opt);
}

ReadAhead::ReadAhead(LogReader& reader, const Options& opt, host::File* f, std::size_t slot_size)
    : reader_(reader), opt_(opt), f_(f), slot_size_(slot_size) {}

ReadAhead::~ReadAhead() {
  finish();
}

bool ReadAhead::start(std::function<void(ReadAhead&, ReaderThreadState&, host::File*)> body) {
  if (lent_) return false;
  // Without the memory or the thread, the caller reads directly.
  try {
    own_ = std::make_unique<ReaderThreadState>();
    own_->opt = opt_;
    slots_ = std::make_unique_for_overwrite<unsigned char[]>(kSlots * slot_size_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  lend(reader_, own_->reader);
  own_->reader.defer_errors = true;
  lent_ = true;
  try {
    thread_ = host::start_thread([this, body = std::move(body)] { run(body); });
  } catch (const std::exception&) {  // system_error, bad_alloc
    give_back(reader_, own_->reader);
    lent_ = false;
    return false;
  }
  return true;
}

void ReadAhead::run(const std::function<void(ReadAhead&, ReaderThreadState&, host::File*)>& body) {
  try {
    body(*this, *own_, f_);
  } catch (const Stopped&) {
  } catch (...) {
    {
      std::lock_guard lk(m_);
      failure_ = std::current_exception();
      failed_ = true;
    }
    has_slot_.notify_one();  // the caller may wait for it
  }
}

void ReadAhead::finish() {
  if (!lent_) return;
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  has_room_.notify_one();
  thread_.join();
  give_back(reader_, own_->reader);
  lent_ = false;
}

unsigned char* ReadAhead::fill() {
  std::unique_lock lk(m_);
  if (published_ - released_ == kSlots) {
    // Woken when half the slots are free again, not for each: a wake-up costs the caller a
    // system call.
    thread_waits_ = true;
    has_room_.wait(lk, [this] { return stop_ || published_ - released_ <= kSlots / 2; });
    thread_waits_ = false;
  }
  if (stop_) throw Stopped{};
  return slots_.get() + (published_ % kSlots) * slot_size_;
}

void ReadAhead::publish(std::size_t used) {
  bool wake;
  {
    std::lock_guard lk(m_);
    const std::size_t i = published_ % kSlots;
    used_[i] = used;
    ++published_;
    wake = caller_waits_;
  }
  if (wake) has_slot_.notify_one();
}

const unsigned char* ReadAhead::take(std::size_t& used) {
  std::unique_lock lk(m_);
  if (taken_ == published_ && !failed_) {
    caller_waits_ = true;
    has_slot_.wait(lk, [this] { return taken_ < published_ || failed_; });
    caller_waits_ = false;
  }
  if (taken_ == published_) std::rethrow_exception(failure_);
  const std::size_t i = taken_ % kSlots;
  ++taken_;
  used = used_[i];
  return slots_.get() + i * slot_size_;
}

void ReadAhead::release() {
  bool wake;
  {
    std::lock_guard lk(m_);
    ++released_;
    wake = thread_waits_ && published_ - released_ == kSlots / 2;
  }
  if (wake) has_room_.notify_one();
}

namespace {

using LineRecord = LineReadAhead::LineRecord;

constexpr std::size_t kSlotBytes = 64 * 1024;

// The slots, each a multiple of 16 bytes long, start on 16 bytes: stream_out can fill them.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "slots start on 16 bytes");

// The thread's loop: log_readline as the log-file loop calls it, until the end of the file.
// Each line is laid out at `at`, an area of record_stride(n) bytes on 16 bytes of the
// thread's own, then streamed into the slot, whole or by its length. A slot takes lines
// while the longest one still fits.
void read_lines(ReadAhead& ahead, ReaderThreadState& own, host::File* f, int n, bool by_length,
                std::size_t slot_size, unsigned char* at) {
  LogReader& r = own.reader;
  const LogInput in{own.reader, f, own.opt, own.match, own.status};
  std::uint32_t counter = 0;
  const std::size_t most = LineReadAhead::record_stride(static_cast<std::size_t>(n));
  char* const text = reinterpret_cast<char*>(at + sizeof(LineRecord));
  for (;;) {
    unsigned char* slot = ahead.fill();
    std::size_t used = 0;
    bool end = false;
    while (!end && used + most <= slot_size) {
      end = log_readline(in, text, n, counter) != 0;
      const std::size_t bytes = LineReadAhead::line_bytes(r.line_length);
      const std::size_t need = by_length ? LineReadAhead::record_stride(bytes) : most;
      std::memset(text + bytes, 0, need - sizeof(LineRecord) - bytes);
      const bool padded = std::memchr(text, 0, bytes - 1) == nullptr;
      const LineRecord rec{
          static_cast<std::uint32_t>(r.line_length), static_cast<std::int8_t>(r.last_result),
          static_cast<std::uint8_t>(r.read_failed), static_cast<std::uint8_t>(padded), 0};
      r.read_failed = false;
      std::memcpy(at, &rec, sizeof rec);
      stream_out(slot + used, at, need);
      used += need;
    }
    stream_fence();  // the line areas land before the slot is handed over
    ahead.publish(used);
    if (end) return;
  }
}

}  // namespace

LineReadAhead::LineReadAhead(LogReader& reader, const Options& opt, host::File* f, int n,
                             long long at_least)
    : reader_(reader),
      area_(n > 0 ? static_cast<std::size_t>(n) : 0),
      stride_(record_stride(area_)),
      by_length_(area_ > kWholeAreas) {
  if (n < 3 || !read_ahead_possible(reader, opt, f, at_least)) return;
  const std::size_t slot_size = std::max(kSlotBytes, stride_);
  // Without the memory, the caller reads directly.
  lay_out_.reset(new (std::nothrow) Chunk[stride_ / sizeof(Chunk)]);
  if (lay_out_ == nullptr) return;
  std::unique_ptr<ReadAhead> ahead(new (std::nothrow) ReadAhead(reader, opt, f, slot_size));
  if (ahead == nullptr) return;
  unsigned char* const at = lay_out_[0].bytes;
  const bool by_length = by_length_;
  if (!ahead->start(
          [n, by_length, slot_size, at](ReadAhead& a, ReaderThreadState& own, host::File* file) {
            read_lines(a, own, file, n, by_length, slot_size, at);
          })) {
    return;
  }
  ahead_ = std::move(ahead);
  reader.ahead = this;
}

LineReadAhead::~LineReadAhead() {
  finish();
}

void LineReadAhead::finish() {
  if (ahead_ == nullptr) return;
  ahead_->finish();  // gives the reader back, as the thread left it
  ahead_.reset();
  reader_.ahead = nullptr;
  at_ = end_ = nullptr;
  holds_slot_ = false;
}

void LineReadAhead::next_slot() {
  check_interrupt();
  if (holds_slot_) {
    ahead_->release();
    holds_slot_ = false;
  }
  std::size_t used = 0;
  const unsigned char* slot = ahead_->take(used);
  holds_slot_ = true;
  at_ = slot;
  end_ = slot + used;
}

int LineReadAhead::readline(RunStatus& status, char* buf, std::uint32_t& counter) {
  LineRecord rec;
  const unsigned char* line = next_record(counter, rec);
  return other_line(status, buf, line, rec);
}

int LineReadAhead::other_line(RunStatus& status, char* buf, const unsigned char* line,
                              const LineRecord& rec) {
  const std::size_t bytes = line_bytes(rec.length);
  if (rec.read_failed != 0 || rec.result == -1) {
    return rare_line(status, buf, line, bytes, rec.read_failed != 0);
  }
  std::memcpy(buf, line, bytes);
  return 0;
}

int LineReadAhead::rare_line(RunStatus& status, char* buf, const unsigned char* line,
                             std::size_t bytes, bool read_failed) {
  if (read_failed) log_report_read_error(status, reader_);
  std::memcpy(buf, line, bytes);
  if (reader_.last_result != -1) return 0;
  finish();  // the thread has ended with the file
  return 1;
}

}  // namespace qor
