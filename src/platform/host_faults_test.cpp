// The host under faults: failed writes of the writer thread, signals, closed standard
// streams and side files that must not be followed or taken over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/test_files.h"

namespace qor::host {
namespace {

class HostFaults : public testing::Test {
 protected:
  void SetUp() override { scratch_ = std::make_unique<testing_files::ScratchDir>(); }
  void TearDown() override { scratch_.reset(); }
  std::unique_ptr<testing_files::ScratchDir> scratch_;
};

std::vector<int> g_errors;

// Files may grow to `bytes` while one lives, and a write past that fails (EFBIG) instead of
// ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// A failed write of the writer thread is reported by the next close of a writing stream, and
// never by the close of a stream that only reads: that close also runs on the way out of a
// run that ends, where a report would close the stream a second time.
TEST_F(HostFaults, ABackgroundFailureIsNotReportedByClosingAReadingStream) {
  testing_files::write_file("in.txt", "a line\n");
  g_errors.clear();
  set_write_error_handler([](const File&, int err) { g_errors.push_back(err); });
  {
    FileSizeLimit limit(16384);
    FileWriter writer;
    File* out = file_open("OUT.TXT", "wb");
    ASSERT_NE(out, nullptr);
    // One full buffer goes to the thread, which fails past the limit; the rest stays held.
    const std::string piece(3000, 'x');
    for (int i = 0; i < 20; ++i) file_write(out, piece.data(), piece.size());
    settle_writes();
    File* in = file_open("in.txt", "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(file_close(in), 0);
    EXPECT_TRUE(g_errors.empty());
    EXPECT_EQ(file_close(out), EOF);
  }
  set_write_error_handler(nullptr);
  ASSERT_FALSE(g_errors.empty());
  EXPECT_EQ(g_errors[0], EFBIG);
}

// A side file is taken only when it is the user's own regular file of one name: a link, a
// FIFO (without waiting for a reader), a directory, a second name of a file and another
// user's file are refused, with the file they name left as it was.
TEST_F(HostFaults, OwnedFilesRefuseWhatTheUserDoesNotOwn) {
  testing_files::write_file("target.txt", "kept\n");
  testing_files::write_file("own.txt", "before\n");
  testing_files::write_file("other.txt", "kept\n");
  const bool root = geteuid() == 0;
  ASSERT_EQ(symlink("target.txt", "link.txt"), 0);
  ASSERT_EQ(link("target.txt", "second.txt"), 0);
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(mkdir("dir", 0700), 0);
  if (root) {
    ASSERT_EQ(chown("other.txt", 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    int error;  // 0: opened
  } cases[] = {
      {"new.txt", 0},
      {"own.txt", 0},
      {"link.txt", ELOOP},
      {"second.txt", EINVAL},
      {"fifo", ENXIO},
      {"dir", EISDIR},
      {"other.txt", root ? EPERM : 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    File* f = file_open_owned(c.name, "a", 0600);
    if (c.error != 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_puts(f, "added\n"), 0);
    EXPECT_EQ(file_close(f), 0);
  }
  EXPECT_EQ(testing_files::read_file("target.txt"), "kept\n");
  EXPECT_EQ(testing_files::read_file("own.txt"), "before\nadded\r\n");
  EXPECT_EQ(testing_files::read_file("new.txt"), "added\r\n");
  if (root) {
    EXPECT_EQ(testing_files::read_file("other.txt"), "kept\n");
  }
  struct stat st;
  ASSERT_EQ(stat("new.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// The program's dispositions of the signals it handles, for the life of the object.
class ProgramSignals {
 public:
  ProgramSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
    install_interrupt_handler();
  }
  ~ProgramSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    g_interrupted = 0;
  }

 private:
  static constexpr std::array<int, 6> kSignals = {SIGINT,  SIGTERM, SIGHUP,
                                                  SIGQUIT, SIGXFSZ, SIGPIPE};
  std::array<struct sigaction, 6> saved_{};
};

// The hang-up and quit signals only set the interrupt flag, as the interrupt key does.
TEST(HostSignals, HangUpAndQuitAreInterrupts) {
  ProgramSignals program;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    g_interrupted = 0;
    raise(sig);
    EXPECT_EQ(g_interrupted, 1);
  }
}

// The final command tells how it ended, and gets back the signals the program ignores: a
// command whose pipe breaks ends as it would from a shell.
TEST_F(HostFaults, ACommandTellsHowItEnded) {
  ProgramSignals program;
  unsetenv("COMSPEC");
  struct Case {
    const char* command;
    int status;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
      {"kill -PIPE $$", 128 + SIGPIPE, SIGPIPE},
      {"kill -XFSZ $$", 128 + SIGXFSZ, SIGXFSZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int signal = 0;
    EXPECT_EQ(run_command(c.command, &signal), c.status);
    EXPECT_EQ(signal, c.signal);
  }
  setenv("COMSPEC", "/nonexistent/shell", 1);
  errno = 0;
  EXPECT_EQ(run_command("true"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(command_interpreter(), "/nonexistent/shell");
  unsetenv("COMSPEC");
}

}  // namespace
}  // namespace qor::host
