// The host under faults: failed writes of the writer thread, signals, closed standard
// streams and side files that must not be followed or taken over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace
}  // namespace qor::host
