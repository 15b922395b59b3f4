// File system, process and standard-stream services of the host.
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cache_lines.h"
#include "platform/host.h"

namespace qor::host {

bool exists(const std::string& dos_name) {
  struct stat st;
  // A name that exists as written and is no link needs no lookup and no second test.
  std::string host = to_host_path(dos_name);
  if (!host.empty() && lstat(host.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      note_exists(host);
      return true;
    }
    return stat(host.c_str(), &st) == 0;
  }
  return stat(resolve_path(dos_name).c_str(), &st) == 0;
}

namespace {
void take_id(const struct stat& st, FileId& id) {
  id.dev = static_cast<unsigned long long>(st.st_dev);
  id.ino = static_cast<unsigned long long>(st.st_ino);
}
}  // namespace

bool path_id(const std::string& dos_name, FileId& id) {
  struct stat st;
  std::string host = to_host_path(dos_name);
  if (host.empty()) return false;
  if (lstat(host.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && stat(host.c_str(), &st) != 0) return false;
    note_exists(host);  // the open that follows need not test the name again
  } else {
    // What the look-up learns is kept for the open that follows.
    std::string resolved = resolve_missing(dos_name);
    if (resolved == host || stat(resolved.c_str(), &st) != 0) return false;
  }
  take_id(st, id);
  return true;
}

bool file_id(File* f, FileId& id) {
  if (f != nullptr && f->has_id) {
    id.dev = f->dev;
    id.ino = f->ino;
    return true;
  }
  struct stat st;
  if (f == nullptr || fstat(file_fd(f), &st) != 0) return false;
  take_id(st, id);
  if (f->fp == nullptr) {
    // Kept with a writing stream, with its kind: neither is asked again.
    f->has_id = true;
    f->dev = id.dev;
    f->ino = id.ino;
    if (f->kind == File::Kind::Unknown) {
      f->kind = S_ISREG(st.st_mode) ? File::Kind::Regular : File::Kind::Other;
    }
  }
  return true;
}

bool is_directory(const std::string& dos_name) {
  struct stat st;
  return stat(resolve_path(dos_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_dir(const std::string& dos_name) {
  std::string path = resolve_path(dos_name);
  if (::mkdir(path.c_str(), 0777) != 0) return -1;
  note_created(path);
  return 0;
}

int remove_file(const std::string& dos_name) {
  settle_writes();
  std::string path = resolve_path(dos_name);
  if (::unlink(path.c_str()) != 0) return -1;
  note_removed(path);
  return 0;
}

std::string make_private_dir(const std::string& dos_dir) {
  std::string path = dos_dir.empty() ? std::string() : resolve_path(dos_dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += "qorXXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return {};
  return path + '/';
}

int remove_private_file(const std::string& host_path) {
  return ::unlink(host_path.c_str());
}

int remove_private_dir(const std::string& host_dir) {
  return ::rmdir(host_dir.c_str());
}

RenameResult rename_noreplace(const std::string& from, const std::string& to) {
  settle_writes();
  std::string src = resolve_path(from);
  std::string dst = to_host_path(to);
  if (exists(to)) return RenameResult::Refused;
  // link + unlink never replaces an existing target; fall back to a checked rename on file
  // systems without hard links.
  if (::link(src.c_str(), dst.c_str()) == 0) {
    ::unlink(src.c_str());
  } else if (errno == EEXIST) {
    return RenameResult::Refused;
  } else if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) {
    return RenameResult::Failed;
  } else if (::rename(src.c_str(), dst.c_str()) != 0) {
    return RenameResult::Failed;
  }
  note_created(dst);
  note_removed(src);
  return RenameResult::Ok;
}

bool file_mtime(const std::string& dos_name, std::tm* out) {
  settle_writes();
  if (dos_name.find_first_of("*?") != std::string::npos) return false;
  struct stat st;
  if (stat(resolve_path(dos_name).c_str(), &st) != 0) return false;
  std::time_t t = st.st_mtime;
  return localtime_r(&t, out) != nullptr;
}

bool handle_time(File* f, std::time_t* out) {
  settle_writes();
  struct stat st;
  if (fstat(file_fd(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = st.st_mtime;
  return true;
}

long long regular_file_size(File* f) {
  struct stat st;
  if (fstat(file_fd(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

long long regular_file_size(const std::string& dos_name) {
  struct stat st;
  if (stat(resolve_path(dos_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

long long read_offset(File* f) {
  const off_t at = ::lseek(file_fd(f), 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<long long>(at);
}

bool set_file_time(const std::string& dos_name, std::time_t t) {
  settle_writes();
  struct timespec times[2];
  times[0].tv_sec = t;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, resolve_path(dos_name).c_str(), times, 0) == 0;
}

const char* env(const char* name) {
  return std::getenv(name);
}

long open_files_allowed() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 1000000) return 1000000;
  return static_cast<long>(r.rlim_cur);
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now: the lowest free descriptor is this one.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      ::close(got);
    }
  }
}

bool stdout_is_terminal() {
  return isatty(1) == 1;
}

bool stderr_is_terminal() {
  return isatty(2) == 1;
}

int stderr_columns() {
  struct winsize ws;
  if (ioctl(2, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

std::string command_interpreter() {
  const char* shell = env("COMSPEC");
  return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

int run_command(const char* text, int* signal_number) {
  settle_writes();
  const std::string shell = command_interpreter();
  note_exists(std::string());  // the command may remove what was just found
  note_changed();              // or rename anything
  out_flush();
  // The child tells through this pipe why the interpreter could not be run; the pipe closes
  // without a word when it runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    // The command gets the signals as a shell would give them: the ones this program
    // ignores are inherited across exec otherwise.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execl(shell.c_str(), shell.c_str(), "-c", text, static_cast<char*>(nullptr));
    int e = errno;
    if (::write(report[1], &e, sizeof e) < 0) e = 0;
    _exit(127);
  }
  ::close(report[1]);
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    errno = exec_error;
    return -1;
  }
  if (WIFSIGNALED(status)) {
    if (signal_number != nullptr) *signal_number = WTERMSIG(status);
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> expand_wildcard(const std::string& arg) {
  if (arg.find_first_of("*?[") == std::string::npos) return {arg};
  // The argument is a DOS name: its backslashes separate directories here too, and the
  // names found keep them, as the start-up code's expansion would give them.
  std::string pattern = to_host_path(arg);
  bool dos_separators = arg.find('\\') != std::string::npos && pattern != arg;
  glob_t g;
  std::vector<std::string> names;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
      names.emplace_back(g.gl_pathv[i]);
      if (dos_separators) std::replace(names.back().begin(), names.back().end(), '/', '\\');
    }
    globfree(&g);
  }
  if (names.empty()) return {arg};
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Writes the n bytes at p to standard output's descriptor, going on after interrupted and
// short writes; p and n are left at what was not written. 0, or the error number of the
// write that failed (EIO for one that wrote nothing).
int write_all(const char*& p, std::size_t& n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// While the ring is on, standard output goes into it and a second thread writes it to the
// descriptor, so that the kernel's copying out overlaps the reading and cleaning of what
// follows. Whatever else reaches standard output or standard error drains it first, so
// bytes and messages keep their order.
class OutRing {
 public:
  // begin, end, write and drain are called by the one thread that writes standard output;
  // active_ is that thread's alone.
  void begin() {
    if (active_) return;
    std::fflush(stdout);
    if (!buf_) buf_ = std::make_unique<char[]>(kSize);
    head_ = tail_ = 0;
    stop_ = false;
    error_ = 0;
    // The writer takes no interrupts. A write that fails (a broken pipe too) is kept for the
    // caller, which finds it at its next write or flush.
    try {
      thread_ = start_thread([this] { run(); });
      active_ = true;
    } catch (const std::system_error&) {
      // No second thread: the bytes are written as they come.
    }
  }

  void end() {
    if (!active_) return;
    active_ = false;
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    has_data_.notify_one();
    thread_.join();
  }

  // False when the ring is off and the caller must write the bytes itself. `err` gets the
  // error of a failed write by the thread (0 while none failed).
  bool write(const char* p, std::size_t n, int& err) {
    if (!active_) return false;
    std::unique_lock lk(m_);
    while (n > 0 && error_ == 0) {
      std::size_t room = kSize - (head_ - tail_);
      if (room == 0) {
        has_room_.wait(lk);
        continue;
      }
      std::size_t at = head_ % kSize;
      std::size_t k = std::min({n, room, kSize - at});
      // Only this thread fills the free part of the ring: the copy needs no lock.
      lk.unlock();
      std::memcpy(buf_.get() + at, p, k);
      lk.lock();
      head_ += k;
      p += k;
      n -= k;
      if (writer_waits_) has_data_.notify_one();
    }
    err = error_;
    return true;
  }

  // 0, or the error of a failed write by the thread.
  int drain() {
    if (!active_) return 0;
    std::unique_lock lk(m_);
    has_room_.wait(lk, [this] { return head_ == tail_; });
    return error_;
  }

  int error() {
    std::lock_guard lk(m_);
    return error_;
  }

 private:
  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      writer_waits_ = true;
      has_data_.wait(lk, [this] { return stop_ || head_ != tail_; });
      writer_waits_ = false;
      if (head_ == tail_) return;
      std::size_t at = tail_ % kSize;
      std::size_t k = std::min(head_ - tail_, kSize - at);
      lk.unlock();
      const char* p = buf_.get() + at;
      std::size_t left = k;
      int err = write_all(p, left);
      // The lines written out whole leave this thread's caches before the caller fills
      // them again (see flush_cache_lines); the last one may be in the caller's hands.
      const auto from = reinterpret_cast<std::uintptr_t>(buf_.get() + at);
      const auto whole = (from + k) & ~(kCacheLine - 1);
      if (whole > from) flush_cache_lines(buf_.get() + at, whole - from);
      lk.lock();
      if (err != 0) {
        // What is left is lost, as it would be with the write in the caller's thread; the
        // error is reported at the end of the run.
        if (error_ == 0) error_ = err;
        tail_ = head_;
      } else {
        tail_ += k;
      }
      has_room_.notify_all();
    }
  }

  static constexpr std::size_t kSize = 256 * 1024;
  std::unique_ptr<char[]> buf_;
  std::mutex m_;
  std::condition_variable has_data_;
  std::condition_variable has_room_;
  std::size_t head_ = 0;  // bytes put in, ever
  std::size_t tail_ = 0;  // bytes written out (or dropped after an error), ever
  bool stop_ = false;
  bool writer_waits_ = false;
  bool active_ = false;
  int error_ = 0;
  std::thread thread_;
};

OutRing& out_ring() {
  static OutRing ring;
  return ring;
}

}  // namespace

namespace {
// The signals that end a run as the interrupt key does.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
BrokenPipeHandler g_broken_pipe = nullptr;
}  // namespace

std::thread start_thread(std::function<void()> fn) {
  // The new thread inherits the mask in force while it is created.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int sig : kInterrupts) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  struct Restore {
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};
  return std::thread(std::move(fn));
}

void set_broken_pipe_handler(BrokenPipeHandler h) {
  g_broken_pipe = h;
}

void stdout_write_failed(int err) {
  if (err == EPIPE && g_broken_pipe != nullptr) g_broken_pipe();
}

void end_by_broken_pipe() {
  std::fflush(nullptr);
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached
}

void out_write(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  int ring_error = 0;
  if (out_ring().write(p, n, ring_error)) {
    if (ring_error != 0) stdout_write_failed(ring_error);
    return;
  }
  // A large piece goes to the descriptor at once, after what the stream holds: through the
  // stream it would cost a write of the stream's buffer and another of the rest.
  constexpr std::size_t kDirect = 16 * 1024;
  // After a failed write, the stream's own write of the rest fails again and keeps the error.
  if (n >= kDirect && std::fflush(stdout) == 0 && write_all(p, n) == 0) return;
  if (std::fwrite(p, 1, n, stdout) != n) stdout_write_failed(errno);
}

void out_flush() {
  if (int err = out_ring().drain(); err != 0) stdout_write_failed(err);
  if (std::fflush(stdout) != 0) stdout_write_failed(errno);
}

OutWriter::OutWriter() {
  out_ring().begin();
}

OutWriter::~OutWriter() {
  out_ring().end();
}

int out_error() {
  return out_ring().error();
}

namespace {
void (*g_message_hook)(void*) = nullptr;
void* g_message_owner = nullptr;
}  // namespace

void set_message_hook(void (*fn)(void* owner), void* owner) {
  g_message_hook = fn;
  g_message_owner = owner;
}

void err_vprintf(const char* fmt, va_list ap) {
  if (g_message_hook != nullptr) g_message_hook(g_message_owner);
  out_flush();
  std::vfprintf(stderr, fmt, ap);
}

void err_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vprintf(fmt, ap);
  va_end(ap);
}

void err_write(const void* data, std::size_t n) {
  if (g_message_hook != nullptr) g_message_hook(g_message_owner);
  out_flush();
  std::fwrite(data, 1, n, stderr);
}

volatile std::sig_atomic_t g_interrupted = 0;

namespace {
extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}
}  // namespace

void install_interrupt_handler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : kInterrupts) sigaction(sig, &sa, nullptr);
  // A file that may grow no more, and a pipe whose reader has gone, fail the write, which the
  // program reports (or, for standard output, ends the run by) once it has cleaned up.
  sa.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &sa, nullptr);
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace qor::host
