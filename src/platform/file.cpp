// Streams with DOS text-mode rules on top of stdio.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cache_lines.h"
#include "platform/host.h"

namespace qor::host {

namespace {

struct ModeBits {
  bool text = true;
  std::string stdio;  // the mode handed to fdopen/fopen, binary
  int flags = 0;      // open(2) flags
};

ModeBits parse_mode(const char* mode) {
  ModeBits m;
  bool plus = std::strchr(mode, '+') != nullptr;
  if (std::strchr(mode, 'b') != nullptr) m.text = false;
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? O_RDWR : O_RDONLY;
      m.stdio = plus ? "r+" : "r";
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      m.stdio = plus ? "w+" : "w";
      break;
    default:  // 'a'
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      m.stdio = plus ? "a+" : "a";
      break;
  }
  return m;
}

bool is_reading(const char* mode) {
  return mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
}

// Reading streams get a buffer of their own: stdio would ask the file system for the block
// size first (one fstat per open).
constexpr std::size_t kStreamBuffer = 8192;
// A writing stream's buffer starts small and grows up to kWriteBuffer: most outputs of a
// block are a few hundred bytes, and many streams may be kept open at once; a busy one
// writes (or hands to the writer thread) a large piece at a time.
constexpr std::size_t kWriteBuffer = 32768;
constexpr std::size_t kFirstBuffer = 512;

File* wrap(std::FILE* fp, bool text, const std::string& name, const char* mode) {
  if (fp == nullptr) return nullptr;
  File* f = new File;
  f->fp = fp;
  f->buffer = new (std::nothrow) char[kStreamBuffer];
  if (f->buffer != nullptr && std::setvbuf(fp, f->buffer, _IOFBF, kStreamBuffer) != 0) {
    delete[] f->buffer;
    f->buffer = nullptr;
  }
  f->text = text;
  f->name = name;
  f->writable = !is_reading(mode);
  return f;
}

// A writing stream on an open descriptor. Append modes start at the end, as stdio does.
File* wrap_fd(int fd, const ModeBits& m, const std::string& name) {
  File* f = new File;
  f->fd = fd;
  f->text = m.text;
  f->name = name;
  f->writable = true;
  f->append = (m.flags & O_APPEND) != 0;
  f->empty_file = (m.flags & O_TRUNC) != 0;
  if (f->append) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    f->offset = end > 0 ? end : 0;
  }
  return f;
}

// Hands every byte to the descriptor; false with errno set when it fails.
bool put_all(File* f, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w =
        f->append ? ::write(f->fd, p, n) : ::pwrite(f->fd, p, n, static_cast<off_t>(f->offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == ESPIPE && !f->append) {
        // A pipe or a terminal has no offsets: written in order, as they come.
        f->append = true;
        continue;
      }
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    f->offset += w;
    f->empty_file = false;
  }
  return true;
}

WriteErrorHandler g_write_error = nullptr;

// Full buffers of writing streams, written by a second thread while a FileWriter lives: the
// main thread hands a buffer over with the place it goes to and fills another meanwhile.
// Everything that needs the bytes in the file (a flush, seek, close or emptying, an open,
// the file operations by name, a command) first waits until every buffer handed over is
// written. A failed write is kept, the buffers after it are dropped, and the main thread
// reports it at its next hand-over, flush, seek, emptying or close of any stream, as the
// write of its own would have been.
class BackgroundWrites {
 public:
  // By the main thread alone.
  void enable() {
    enabled_ = true;
    failed_.store(false);
    reported_ = false;
    error_ = 0;
  }
  void disable() {
    if (!enabled_) return;
    settle();
    enabled_ = false;
    if (!started_) return;
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    has_work_.notify_one();
    thread_.join();
    started_ = false;
    stop_ = false;
    for (char* b : spare_) delete[] b;
    for (char* b : returned_) delete[] b;
    spare_.clear();
    returned_.clear();
    buffers_ = 0;
  }

  // Hands the buffer of f (held bytes, at its offset) to the thread. With `keep`, f gets an
  // empty buffer of the same size for what follows; else it is left with none. False when
  // there is no thread: the caller writes the bytes itself.
  bool hand_off(File* f, bool keep) {
    if (!enabled_ || !start()) return false;
    char* fresh = nullptr;
    if (keep) {
      fresh = f->capacity == kWriteBuffer ? spare_buffer() : new (std::nothrow) char[f->capacity];
      if (fresh == nullptr) return false;
    }
    // A buffer given up for good (a trim or a close) is freed by the thread, not kept as a
    // spare: the spares stay as few as the streams that fill buffers at once. And however
    // fast streams give up their buffers, no more than a few wait for the thread.
    if (!keep && pending_.load(std::memory_order_acquire) >= kMostPending) settle();
    batch_.push_back(Job{f->name, f->fd, f->append, false, f->offset, f->buffer, f->held,
                         keep ? f->capacity : 0});
    pending_.fetch_add(1, std::memory_order_relaxed);
    note_pending(f);
    unsent_bytes_ += f->capacity;  // the memory it holds up, not only its bytes
    f->offset += static_cast<long long>(f->held);
    f->held = 0;
    f->empty_file = false;
    f->buffer = fresh;
    if (!keep) f->capacity = 0;
    send_when_due();
    return true;
  }

  // Gives the descriptor of f to the thread, which closes it after writing every buffer
  // handed over before; what f holds goes with it. False when there is no thread.
  bool close_later(File* f) {
    if (!enabled_ || !started_ || f->kind != File::Kind::Regular || f->failed) return false;
    if (f->held > 0 && !hand_off(f, false)) return false;
    batch_.push_back(Job{f->name, f->fd, false, true, 0, nullptr, 0, 0});
    pending_.fetch_add(1, std::memory_order_relaxed);
    note_pending(f);
    send_when_due();
    return true;
  }

  // Whether buffers of the file may still be on their way to it (by the main thread alone).
  bool pending_for(const File* f) {
    if (pending_.load(std::memory_order_acquire) == 0) {
      pending_files_.clear();
      return false;
    }
    return !f->has_id || pending_files_.count(FileKey{f->dev, f->ino}) != 0;
  }

  // Waits until every buffer handed over is written (or dropped after a failure).
  void settle() {
    if (pending_.load(std::memory_order_acquire) == 0) {
      pending_files_.clear();
      return;
    }
    send();
    std::unique_lock lk(m_);
    main_waits_ = true;
    done_.wait(lk, [this] { return pending_.load(std::memory_order_relaxed) == 0; });
    main_waits_ = false;
    pending_files_.clear();
  }

  // The failure of a background write not reported yet: its error number and the name of
  // its file. Reported once.
  bool take_error(int& err, std::string& name) {
    if (!failed_.load(std::memory_order_acquire)) return false;
    std::lock_guard lk(m_);
    if (reported_) return false;
    reported_ = true;
    err = error_;
    name = error_name_;
    return true;
  }

 private:
  struct Job {
    std::string name;
    int fd;
    bool append;
    bool close;  // no bytes: the descriptor is closed
    long long offset;
    char* data;
    std::size_t n;
    std::size_t capacity;
  };

  // The thread, started at the first hand-over. It takes no interrupts: they stay with the
  // thread that acts on them.
  bool start() {
    if (started_) return true;
    try {
      thread_ = start_thread([this] { run(); });
      started_ = true;
    } catch (const std::system_error&) {
      enabled_ = false;  // no second thread: every stream writes its own bytes
    }
    return started_;
  }

  struct FileKey {
    unsigned long long dev;
    unsigned long long ino;
    bool operator==(const FileKey&) const = default;
  };
  struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const {
      return std::hash<unsigned long long>{}(k.ino ^ (k.dev << 32));
    }
  };

  void note_pending(const File* f) {
    if (f->has_id) pending_files_.insert(FileKey{f->dev, f->ino});
  }

  // The buffers and closes gathered go to the thread a few at a time: waking it costs the
  // main thread a system call and more, which once per buffer or per file was a tenth of a
  // run that writes thousands of files. Whatever waits for the thread sends first.
  void send_when_due() {
    if (batch_.size() >= kBatchJobs || unsent_bytes_ >= kBatchBytes) send();
  }

  // Passes the buffers gathered to the thread, waking it after the lock is let go.
  void send() {
    unsent_bytes_ = 0;
    if (batch_.empty()) return;
    bool wake = false;
    {
      std::lock_guard lk(m_);
      for (Job& j : batch_) queue_.push_back(std::move(j));
      wake = writer_waits_;
    }
    batch_.clear();
    if (wake) has_work_.notify_one();
  }

  // A buffer of the full size for a stream that handed its own over: one the thread is done
  // with, or a new one while there are few; else the main thread waits for the thread.
  char* spare_buffer() {
    if (spare_.empty()) {
      std::unique_lock lk(m_);
      if (returned_.empty() && buffers_ < kMostBuffers) {
        lk.unlock();
        char* b = new (std::nothrow) char[kWriteBuffer];
        if (b != nullptr) ++buffers_;
        return b;
      }
      if (returned_.empty()) {
        // Every buffer is on its way: those not sent yet go now, and the main thread waits.
        lk.unlock();
        send();
        lk.lock();
        main_waits_ = true;
        done_.wait(lk, [this] { return !returned_.empty(); });
        main_waits_ = false;
      }
      spare_.swap(returned_);
    }
    char* b = spare_.back();
    spare_.pop_back();
    return b;
  }

  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      writer_waits_ = true;
      has_work_.wait(lk, [this] { return stop_ || !queue_.empty(); });
      writer_waits_ = false;
      if (queue_.empty()) return;
      std::deque<Job> work;
      work.swap(queue_);
      bool write = !failed_.load(std::memory_order_relaxed);
      lk.unlock();
      int err = 0;
      const char* failed_name = nullptr;
      std::vector<char*> done;
      for (Job& job : work) {
        if (job.close) {
          if (::close(job.fd) != 0 && write && errno != EINTR) {
            err = errno;
            failed_name = job.name.c_str();
            write = false;
          }
          continue;
        }
        if (write) {
          File place;
          place.fd = job.fd;
          place.append = job.append;
          place.offset = job.offset;
          if (!put_all(&place, job.data, job.n)) {
            // The buffers after a failure are dropped: the run ends at its report.
            err = errno;
            failed_name = job.name.c_str();
            write = false;
          }
        }
        if (job.capacity == kWriteBuffer) {
          // The buffer leaves this thread's caches before the main thread fills it again.
          // Writing it out read its lines in here; the main thread's stores to them would
          // each wait until they are taken back, which made its loop 50 to 70 % slower in
          // about one run in three. Written back to memory instead, they cost the main
          // thread an ordinary miss.
          flush_cache_lines(job.data, job.n);
          done.push_back(job.data);
        } else {
          delete[] job.data;
        }
      }
      lk.lock();
      if (err != 0 && !failed_.load(std::memory_order_relaxed)) {
        error_ = err;
        error_name_ = failed_name;
        failed_.store(true, std::memory_order_release);
      }
      returned_.insert(returned_.end(), done.begin(), done.end());
      pending_.fetch_sub(static_cast<int>(work.size()), std::memory_order_release);
      if (main_waits_) {
        lk.unlock();
        done_.notify_all();
        lk.lock();
      }
    }
  }

  static constexpr int kMostBuffers = 16;
  static constexpr int kMostPending = 64;
  // A batch: a few full buffers, or fewer bytes in more jobs (small buffers and closes).
  static constexpr std::size_t kBatchBytes = 4 * kWriteBuffer;
  static constexpr std::size_t kBatchJobs = 16;

  bool enabled_ = false;
  bool started_ = false;
  // The main thread's own: buffers gathered for the thread, spare buffers, how many there are.
  std::vector<Job> batch_;
  std::size_t unsent_bytes_ = 0;  // the buffers of batch_ take
  std::vector<char*> spare_;
  int buffers_ = 0;
  // The files that buffers or closes were handed over for since the thread was last idle.
  std::unordered_set<FileKey, FileKeyHash> pending_files_;
  std::mutex m_;
  std::condition_variable has_work_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::vector<char*> returned_;  // buffers of the full size the thread is done with
  std::atomic<int> pending_{0};  // handed over and not yet written
  std::atomic<bool> failed_{false};
  bool reported_ = false;
  int error_ = 0;
  std::string error_name_;
  bool stop_ = false;
  bool writer_waits_ = false;
  bool main_waits_ = false;
  std::thread thread_;
};

BackgroundWrites& background() {
  static BackgroundWrites writes;
  return writes;
}

// Reports a failed background write through the program's handler; EOF when there was one.
int report_background() {
  int err = 0;
  std::string name;
  if (!background().take_error(err, name)) return 0;
  if (g_write_error != nullptr) {
    File failed;
    failed.name = name;
    failed.writable = true;
    g_write_error(failed, err);
  }
  errno = err;
  return EOF;
}

// Every buffer handed over written, and a failure among them reported.
int settle_background() {
  background().settle();
  return report_background();
}

// Reports a failed write of a writable file through the program's handler; standard output
// whose reader has gone ends the run as a broken pipe.
int write_failed(File* f) {
  int e = errno;
  if (f->is_std && e == EPIPE) stdout_write_failed(e);
  if (f->writable && g_write_error != nullptr) g_write_error(*f, e);
  errno = e;
  return EOF;
}

}  // namespace

namespace {

// Opens a writing stream at the host path; null with errno set.
File* open_writer(const std::string& path, const ModeBits& m, const std::string& name,
                  int extra_flags, mode_t perms) {
  int fd = ::open(path.c_str(), m.flags | O_CLOEXEC | extra_flags, perms);
  if (fd < 0) return nullptr;
  return wrap_fd(fd, m, name);
}

}  // namespace

File* file_open(const std::string& dos_name, const char* mode) {
  ModeBits m = parse_mode(mode);
  bool existed = false;
  std::string path = resolve_path(dos_name, existed);
  if (!existed && !is_reading(mode) && (m.flags & O_CREAT) != 0) {
    // A name found missing is created, and a new file has nothing on its way to it from the
    // writer thread: no need to wait for that. One that appeared meanwhile is opened below.
    if (File* f = open_writer(path, m, dos_name, O_EXCL, 0666)) {
      note_created(path);
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  background().settle();  // a file read back holds every byte written to it
  File* f = is_reading(mode)
                ? wrap(std::fopen(path.c_str(), m.stdio.c_str()), m.text, dos_name, mode)
                : open_writer(path, m, dos_name, 0, 0666);
  // Opening an existing entry creates nothing: the directory listings stay as they are.
  if (f != nullptr && (m.flags & O_CREAT) != 0 && !existed) note_created(path);
  return f;
}

File* file_open_at_end(const std::string& dos_name, const char* mode) {
  background().settle();  // a file read back holds every byte written to it
  ModeBits m = parse_mode(mode);
  std::string path = resolve_path(dos_name);
  if (is_reading(mode)) {
    std::FILE* fp = std::fopen(path.c_str(), m.stdio.c_str());
    if (fp == nullptr) return nullptr;
    // A stream not used yet takes the descriptor's position as it finds it.
    if (::lseek(fileno(fp), 0, SEEK_END) < 0) {
      int e = errno;
      std::fclose(fp);
      errno = e;
      return nullptr;
    }
    return wrap(fp, m.text, dos_name, mode);
  }
  File* f = open_writer(path, m, dos_name, 0, 0666);
  if (f == nullptr) return nullptr;
  off_t end = ::lseek(f->fd, 0, SEEK_END);
  if (end < 0) {
    int e = errno;
    ::close(f->fd);
    delete f;
    errno = e;
    return nullptr;
  }
  f->offset = end;
  f->empty_file = end == 0;
  if ((m.flags & O_CREAT) != 0) note_created(path);
  return f;
}

File* file_open_private(const std::string& dos_name, const char* mode) {
  background().settle();  // a file read back holds every byte written to it
  ModeBits m = parse_mode(mode);
  std::string path = resolve_path(dos_name);
  int fd = ::open(path.c_str(), m.flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  File* f = nullptr;
  if (is_reading(mode)) {
    std::FILE* fp = ::fdopen(fd, m.stdio.c_str());
    if (fp == nullptr) {
      int e = errno;
      ::close(fd);
      errno = e;
      return nullptr;
    }
    f = wrap(fp, m.text, dos_name, mode);
  } else {
    f = wrap_fd(fd, m, dos_name);
  }
  if ((m.flags & O_CREAT) != 0) note_created(path);
  return f;
}

File* file_open_or_create(const std::string& dos_name) {
  ModeBits m = parse_mode("r+");
  m.flags |= O_CREAT;
  bool existed = false;
  std::string path = resolve_path(dos_name, existed);
  File* f = open_writer(path, m, dos_name, 0, 0666);
  if (f == nullptr) return nullptr;
  // One look at the descriptor tells the size, the kind of file and which file it is.
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    int e = errno;
    ::close(f->fd);
    delete f;
    errno = e;
    return nullptr;
  }
  f->kind = S_ISREG(st.st_mode) ? File::Kind::Regular : File::Kind::Other;
  f->has_id = true;
  f->dev = static_cast<unsigned long long>(st.st_dev);
  f->ino = static_cast<unsigned long long>(st.st_ino);
  // Its end is where the buffers handed over for it end: the open waits for those alone.
  if (background().pending_for(f)) {
    background().settle();
    if (::fstat(f->fd, &st) != 0) st.st_size = 1;  // asked below by the seek
  }
  off_t end = 0;
  if (f->kind != File::Kind::Regular || st.st_size != 0) end = ::lseek(f->fd, 0, SEEK_END);
  if (end < 0) {
    int e = errno;
    ::close(f->fd);
    delete f;
    errno = e;
    return nullptr;
  }
  f->offset = end;
  f->empty_file = end == 0;
  if (!existed) note_created(path);
  return f;
}

File* file_create_private(const std::string& host_path, const char* mode) {
  ModeBits m = parse_mode(mode);
  // A new file has nothing pending with the writer thread: no need to wait for it.
  int fd = ::open(host_path.c_str(), m.flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return wrap_fd(fd, m, host_path);
}

File* file_read_private(const std::string& host_path) {
  background().settle();  // a file read back holds every byte written to it
  int fd = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* fp = ::fdopen(fd, "r");
  if (fp == nullptr) {
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  return wrap(fp, false, host_path, "rb");
}

File* file_open_owned(const std::string& dos_name, const char* mode, unsigned perms) {
  if (is_reading(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  background().settle();  // a file read back holds every byte written to it
  ModeBits m = parse_mode(mode);
  bool existed = false;
  std::string path = resolve_path(dos_name, existed);
  // Nothing is emptied before the file is known to be one that may be, and the open of a
  // FIFO does not wait for a reader: it is refused below anyway.
  const bool empty_it = (m.flags & O_TRUNC) != 0;
  int fd = ::open(path.c_str(), (m.flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  static_cast<mode_t>(perms));
  if (fd < 0) return nullptr;
  struct stat st;
  int refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    refused = EINVAL;  // a device, a FIFO, a directory, or a file with another name elsewhere
  } else if (st.st_uid != ::geteuid()) {
    refused = EPERM;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
             (empty_it && ::ftruncate(fd, 0) != 0)) {
    refused = errno;
  }
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return nullptr;
  }
  if ((m.flags & O_CREAT) != 0 && !existed) note_created(path);
  return wrap_fd(fd, m, dos_name);
}

void set_write_error_handler(WriteErrorHandler h) {
  g_write_error = h;
}

File* file_stdin() {
  static File in{stdin, false, true, false, false, "-"};
  return &in;
}

File* file_stdout() {
  static File out{stdout, true, true, false, true, "CON."};
  return &out;
}

int file_close(File* f) {
  if (f == nullptr) return EOF;
  if (f->is_std) return file_flush(f);
  if (!f->writable) {
    // A stream opened for reading has nothing for the writer thread and reports nothing of
    // it: its close may run on the way out of a failure (the log of a run that ends).
    int r = std::fclose(f->fp);
    delete[] f->buffer;
    delete f;
    return r == 0 ? 0 : EOF;
  }
  // What was handed to the writer thread is in the file before it is closed (a file that
  // holds nothing beyond the buffer has nothing on its way); a failure there is reported
  // once this stream is closed (and freed: the caller holds it no more).
  if (!f->empty_file || f->offset != 0) background().settle();
  int r = 0;
  int e = 0;
  if (f->fp != nullptr) {
    r = std::fclose(f->fp);
    e = errno;
  } else {
    if (f->failed || (f->held > 0 && !put_all(f, f->buffer, f->held))) {
      r = EOF;
      e = f->failed ? EIO : errno;
    }
    if (::close(f->fd) != 0 && r == 0) {
      r = EOF;
      e = errno;
    }
  }
  delete[] f->buffer;
  f->buffer = nullptr;
  if (r != 0 && f->writable && g_write_error != nullptr) {
    File copy = *f;
    delete f;
    g_write_error(copy, e);
    return EOF;
  }
  delete f;
  if (report_background() != 0) return EOF;
  return r;
}

long file_read_raw(File* f, void* buf, std::size_t n) {
  if (f->fp == nullptr) background().settle();  // a stream of a file being written
  int fd = file_fd(f);
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) {
      if (g_interrupted) return -1;
      continue;
    }
    return -1;
  }
}

char* file_gets(char* buf, int n, File* f) {
  if (n <= 0 || f->fp == nullptr) return nullptr;
  if (!f->text) return std::fgets(buf, n, f->fp);
  int k = 0;
  while (k < n - 1 && !f->eof_seen) {
    int c = getc_unlocked(f->fp);
    if (c == EOF) break;
    if (c == 0x1A && f->ctrl_z_ends) {  // Ctrl-Z ends a text file
      f->eof_seen = true;
      break;
    }
    if (c == '\r') {
      int d = getc_unlocked(f->fp);
      if (d == '\n') {
        c = '\n';
      } else if (d != EOF) {
        ungetc(d, f->fp);
      }
    }
    buf[k++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (k == 0) return nullptr;
  buf[k] = '\0';
  return buf;
}

bool file_error(File* f) {
  return f->fp != nullptr ? std::ferror(f->fp) != 0 : f->failed;
}
bool file_eof(File* f) {
  return f->fp != nullptr ? f->eof_seen || std::feof(f->fp) != 0 : false;
}

namespace {

// The program is single-threaded: its streams need no locking.
std::size_t put_bytes(const void* data, std::size_t n, std::FILE* fp) {
#if defined(__GLIBC__)
  return fwrite_unlocked(data, 1, n, fp);
#else
  return std::fwrite(data, 1, n, fp);
#endif
}

// Writes out the buffer of a writing stream.
int drain(File* f) {
  if (settle_background() != 0) return EOF;
  if (f->failed) return write_failed(f);
  if (f->held == 0) return 0;
  std::size_t n = f->held;
  f->held = 0;
  if (!put_all(f, f->buffer, n)) {
    f->failed = true;
    return write_failed(f);
  }
  return 0;
}

// Makes room for n more bytes in a writing stream's buffer, growing it or writing it out.
// False when the buffer cannot hold them (the caller writes another way).
// The size a writing stream's buffer may grow to: the large one for a regular file, whose
// bytes nothing else writes meanwhile; the smaller one for a pipe, terminal or device, which
// writes its bytes itself at the points it always has, among what others write there.
std::size_t most_buffer(File* f) {
  if (f->kind == File::Kind::Unknown) {
    struct stat st;
    const bool known = ::fstat(f->fd, &st) == 0;
    f->kind = known && S_ISREG(st.st_mode) ? File::Kind::Regular : File::Kind::Other;
    if (known && !f->has_id) {
      f->has_id = true;
      f->dev = static_cast<unsigned long long>(st.st_dev);
      f->ino = static_cast<unsigned long long>(st.st_ino);
    }
  }
  return f->kind == File::Kind::Regular ? kWriteBuffer : kStreamBuffer;
}

bool buffer_room(File* f, std::size_t n) {
  if (f->held + n <= f->capacity) return true;
  // Below the smaller size, the kind of file need not be asked.
  const std::size_t most =
      f->held + n > kStreamBuffer || f->capacity >= kStreamBuffer ? most_buffer(f) : kStreamBuffer;
  if (f->capacity < most) {
    std::size_t cap = f->capacity == 0 ? kFirstBuffer : f->capacity;
    while (cap < f->held + n && cap < most) cap *= 2;
    if (cap > most) cap = most;
    char* grown = new (std::nothrow) char[cap];
    if (grown != nullptr) {
      if (f->held > 0) std::memcpy(grown, f->buffer, f->held);
      delete[] f->buffer;
      f->buffer = grown;
      f->capacity = cap;
      if (f->held + n <= f->capacity) return true;
    }
  }
  if (f->held > 0) {
    // A full buffer of a regular file goes to the writer thread when there is one; else it
    // is written now.
    if (!f->failed && f->kind == File::Kind::Regular && background().hand_off(f, true)) {
      if (report_background() != 0) return false;
    } else if (drain(f) != 0) {
      return false;
    }
  }
  return n <= f->capacity;
}

}  // namespace

int file_write_raw(File* f, const void* data, std::size_t n) {
  if (n == 0) return 0;
  if (f->fp != nullptr) return put_bytes(data, n, f->fp) == n ? 0 : write_failed(f);
  if (f->failed) return write_failed(f);
  if (!buffer_room(f, n)) {
    if (f->failed) return EOF;
    // Larger than the buffer: written straight after what it held.
    if (settle_background() != 0) return EOF;
    if (!put_all(f, static_cast<const char*>(data), n)) {
      f->failed = true;
      return write_failed(f);
    }
    return 0;
  }
  std::memcpy(f->buffer + f->held, data, n);
  f->held += n;
  return 0;
}

namespace {

// put_one_line for a text of fewer than sixteen bytes (or any, without SSE2).
__attribute__((noinline)) bool put_short_line(File* f, const char* p, std::size_t n) {
  const std::size_t room = f->capacity - f->held;
  char* to = f->buffer + f->held;
  const char* first = static_cast<const char*>(std::memchr(p, '\n', n));
  if (first != nullptr && first != p + n - 1) return false;
  const std::size_t need = first != nullptr ? n + 1 : n;
  if (need > room) return false;
  if (first != nullptr) {
    std::memcpy(to, p, n - 1);
    to[n - 1] = '\r';
    to[n] = '\n';
  } else {
    std::memcpy(to, p, n);
  }
  f->held += need;
  return true;
}

// The common case of a writing stream in text mode: a text of at most one line, ending it,
// that fits the buffer as it is, goes in with its line end translated in one pass. False
// when the text is not such a one or does not fit: nothing was counted as written then.
inline bool put_one_line(File* f, const char* p, std::size_t n) {
  if (f->failed) return false;
  if (n == 0) return true;
#if defined(__SSE2__)
  if (n >= 16) {
    const std::size_t room = f->capacity - f->held;
    char* to = f->buffer + f->held;
    if (n + 1 > room) return false;
    const __m128i lf = _mm_set1_epi8('\n');
    // Sixteen bytes at a time up to the last sixteen, which are read last (overlapping
    // what was copied already): only the text's last byte may be a line feed.
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)) != 0) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    int feeds = _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    if ((feeds & 0x7FFF) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
    if (feeds != 0) {
      to[n - 1] = '\r';
      to[n] = '\n';
      f->held += n + 1;
    } else {
      f->held += n;
    }
    return true;
  }
#endif
  return put_short_line(f, p, n);
}

// file_write of a text in text mode, in every other case.
__attribute__((noinline)) int write_translated(File* f, const char* p, std::size_t n) {
  const char* end = p + n;
  if (f->fp == nullptr) {
    // A writing stream translates straight into its buffer, line by line.
    while (p < end && !f->failed) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      std::size_t run = static_cast<std::size_t>((nl != nullptr ? nl : end) - p);
      std::size_t need = run + (nl != nullptr ? 2 : 0);
      if (f->held + need > f->capacity && !buffer_room(f, need)) break;
      char* to = f->buffer + f->held;
      std::memcpy(to, p, run);
      f->held += need;
      if (nl == nullptr) return 0;
      to[run] = '\r';
      to[run + 1] = '\n';
      p = nl + 1;
    }
    if (f->failed) return write_failed(f);
    if (p == end) return 0;
  }
  // Translated into a piece of its own first, so that a line costs one write to the stream.
  char piece[1024];
  std::size_t used = 0;
  while (p < end) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    std::size_t run = static_cast<std::size_t>((nl != nullptr ? nl : end) - p);
    std::size_t need = run + (nl != nullptr ? 2 : 0);
    if (used + need > sizeof piece) {
      if (file_write_raw(f, piece, used) != 0) return EOF;
      used = 0;
      if (need > sizeof piece) {
        if (file_write_raw(f, p, run) != 0) return EOF;
        if (nl != nullptr && file_write_raw(f, "\r\n", 2) != 0) return EOF;
        p += run + (nl != nullptr ? 1 : 0);
        continue;
      }
    }
    std::memcpy(piece + used, p, run);
    used += run;
    if (nl == nullptr) break;
    piece[used++] = '\r';
    piece[used++] = '\n';
    p = nl + 1;
  }
  return file_write_raw(f, piece, used);
}

}  // namespace

namespace {

// file_write of what the one-line write does not take.
__attribute__((noinline)) int write_other(File* f, const char* p, std::size_t n) {
  return f->text && !f->lf_only ? write_translated(f, p, n) : file_write_raw(f, p, n);
}

}  // namespace

int file_write(File* f, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  if (f->text && !f->lf_only && f->fp == nullptr && put_one_line(f, p, n)) return 0;
  return write_other(f, p, n);
}

int file_puts(File* f, const char* s) {
  return file_write(f, s, std::strlen(s));
}

namespace {

#if defined(__SSE2__)
// The bytes of v equal to c, bit k for byte k.
inline unsigned bytes_equal(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The end of a padded text in a step of copy_padded_line of `width` bytes from `at`, copied
// to `to`: `zeros` and `feeds` tell which of its bytes are zero or line feeds. The bytes the
// text takes with its line end translated, or -1 when it is not one line that fits.
inline long end_padded(char* to, std::size_t room, const char* s, std::size_t readable,
                       std::size_t at, std::size_t width, unsigned zeros, unsigned feeds,
                       bool lf_only) {
  std::size_t n;
  if (zeros != 0) {
    const int end = std::countr_zero(zeros);
    feeds &= (1u << end) - 1;
    n = at + static_cast<std::size_t>(end);
    if (feeds == 0) return static_cast<long>(n);
  } else {
    // A line feed at the step's last byte ends the text when the zero follows it.
    n = at + width;
    if (n >= readable || s[n] != '\0' || (!lf_only && n + 1 > room)) return -1;
  }
  if (feeds != 1u << (n - at - 1)) return -1;  // a line feed before the last byte
  if (lf_only) return static_cast<long>(n);
  // The line end: a step with the zero had room for its bytes, so its one byte more has too.
  to[n - 1] = '\r';
  to[n] = '\n';
  return static_cast<long>(n + 1);
}
#endif

}  // namespace

long copy_padded_line(char* to, std::size_t room, const char* s, std::size_t readable,
                      bool lf_only) {
#if defined(__SSE2__)
  // Thirty-two bytes at a time, then sixteen, each step stored whole while there is room
  // for it: the step that holds the zero ends the text, and only the text's last byte may be
  // a line feed.
  const std::size_t limit = readable < room ? readable : room;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 32 <= limit; i += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), w);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(w, zero), _mm_cmpeq_epi8(w, lf)));
    if (_mm_movemask_epi8(any) == 0) continue;
    return end_padded(to, room, s, readable, i, 32,
                      bytes_equal(v, '\0') | bytes_equal(w, '\0') << 16,
                      bytes_equal(v, '\n') | bytes_equal(w, '\n') << 16, lf_only);
  }
  if (i + 16 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    return end_padded(to, room, s, readable, i, 16, bytes_equal(v, '\0'), bytes_equal(v, '\n'),
                      lf_only);
  }
#else
  (void)to;
  (void)room;
  (void)s;
  (void)readable;
  (void)lf_only;
#endif
  return -1;
}

int file_puts_padded(File* f, const char* s, std::size_t readable) {
  if (f->text && f->fp == nullptr && !f->failed) {
    const long n =
        copy_padded_line(f->buffer + f->held, f->capacity - f->held, s, readable, f->lf_only);
    if (n >= 0) {
      f->held += static_cast<std::size_t>(n);
      return 0;
    }
  }
  return file_puts(f, s);
}

int file_printf(File* f, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  int r;
  if (n < 0) {
    r = EOF;
  } else if (static_cast<std::size_t>(n) < sizeof small) {
    r = file_write(f, small, static_cast<std::size_t>(n));
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    r = file_write(f, big.data(), static_cast<std::size_t>(n));
  }
  va_end(copy);
  return r;
}

int file_flush(File* f) {
  if (f->fp == nullptr) return drain(f);
  return std::fflush(f->fp) == 0 ? 0 : write_failed(f);
}

bool file_held_whole(const File* f, const char** data, std::size_t* n) {
  if (f->fp != nullptr || !f->empty_file || f->offset != 0) return false;
  *data = f->buffer;
  *n = f->held;
  return true;
}

int file_empty(File* f) {
  if (f->fp != nullptr) return EOF;
  // Cutting the file waits for the buffers on their way to it alone (a file that holds
  // nothing beyond the buffer has none).
  const bool wait = !f->empty_file && background().pending_for(f);
  if (wait ? settle_background() != 0 : report_background() != 0) return EOF;
  f->held = 0;
  if (!f->empty_file) {
    if (::ftruncate(f->fd, 0) != 0) {
      f->failed = true;
      return write_failed(f);
    }
    f->empty_file = true;
  }
  f->offset = 0;
  return f->failed ? write_failed(f) : 0;
}

int file_trim(File* f, std::size_t keep) {
  if (f->fp != nullptr) return 0;
  if (f->capacity <= keep) {
    // A small buffer keeps its bytes for the stream's next writes, in as little room as they
    // take: many idle streams may each hold a few hundred bytes.
    const std::size_t fit = (f->held + 63) & ~std::size_t{63};
    if (fit * 2 > f->capacity) return 0;
    char* smaller = fit == 0 ? nullptr : new (std::nothrow) char[fit];
    if (fit != 0 && smaller == nullptr) return 0;
    if (f->held > 0) std::memcpy(smaller, f->buffer, f->held);
    delete[] f->buffer;
    f->buffer = smaller;
    f->capacity = fit;
    return 0;
  }
  if (f->held > 0 && !f->failed && f->kind == File::Kind::Regular) {
    // A few bytes of a file that has nothing on its way are written here, at their place:
    // the stream may be emptied or read back soon, which would wait for the writer thread.
    if (!f->append && f->held < kStreamBuffer && !background().pending_for(f)) {
      const bool ok = put_all(f, f->buffer, f->held);
      f->held = 0;
      delete[] f->buffer;
      f->buffer = nullptr;
      f->capacity = 0;
      if (!ok) {
        f->failed = true;
        return write_failed(f);
      }
      return report_background();
    }
    // What it holds goes to the writer thread with the buffer: nothing waits for it.
    if (background().hand_off(f, false)) return report_background();
  }
  int r = drain(f);
  delete[] f->buffer;
  f->buffer = nullptr;
  f->capacity = 0;
  return r;
}

int file_fd(File* f) {
  return f->fp != nullptr ? fileno(f->fp) : f->fd;
}
long file_tell(File* f) {
  if (f->fp != nullptr) return std::ftell(f->fp);
  return static_cast<long>(f->offset) + static_cast<long>(f->held);
}
int file_seek(File* f, long offset, int whence) {
  if (f->fp != nullptr) return std::fseek(f->fp, offset, whence);
  if (drain(f) != 0) return -1;
  off_t to = ::lseek(f->fd, offset, whence);
  if (to < 0) return -1;
  f->offset = to;
  return 0;
}

void settle_writes() {
  background().settle();
}

int finish_writes() {
  return settle_background();
}

int file_close_later(File* f) {
  if (f == nullptr || f->is_std || f->fp != nullptr || !background().close_later(f)) {
    return file_close(f);
  }
  delete[] f->buffer;
  delete f;
  return report_background();
}

FileWriter::FileWriter() {
  background().enable();
}

FileWriter::~FileWriter() {
  background().disable();
}

}  // namespace qor::host
