#include "messages/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/console.h"
#include "platform/host.h"
#include "support/test_util.h"

namespace qor {
namespace {

constexpr long long kMiB = 1024 * 1024;

TEST(Progress, LineShowsTheFiguresItKnowsAndFitsItsWidth) {
  struct Case {
    ProgressFigures f;
    std::size_t width;
    std::string expected;
  } cases[] = {
      // the first log of two: 30 of 200 MiB read in 2 s
      {{"s.log", 30 * kMiB, 500000, 0, 200 * kMiB, true, 2.0, 0},
       79,
       "s.log  30.0 MiB  500000 lines  15%  15.0 MiB/s  0:12 left"},
      // the second: the first one's bytes count towards the part done and the rate
      {{"t.log", 70 * kMiB, 1, 100 * kMiB, 200 * kMiB, true, 10.0, 7},
       79,
       "t.log  70.0 MiB  1 line  85%  17.0 MiB/s  0:02 left"},
      // nothing timed yet: no rate, no time left
      {{"s.log", 512, 3, 0, 4096, true, 0.0, 0}, 79, "s.log  512 B  3 lines  12%"},
      // a log that grew past its size stops at 100 %
      {{"s.log", 5000, 9, 0, 4000, true, 1.0, 0},
       79,
       "s.log  4.9 KiB  9 lines  100%  4.9 KiB/s  0:00 left"},
      // hours in the time left
      {{"big", kMiB, 10, 0, 8000 * kMiB, true, 1.0, 0},
       79,
       "big  1.0 MiB  10 lines  0%  1.0 MiB/s  2:13:19 left"},
      // a log of unknown size among sized ones: bytes and rate, no part nor time
      {{"-", 3 * kMiB, 20, kMiB, 2 * kMiB, false, 1.0, 0}, 79, "-  3.0 MiB  20 lines  4.0 MiB/s"},
      // a pipe: no bytes, the rate in lines over the whole run
      {{"-", -1, 3000, 0, 0, false, 2.0, 1000}, 79, "-  3000 lines  2000 lines/s"},
      // gibibytes
      {{"g", 3 * 1024 * kMiB, 0, 0, 0, false, 0.0, 0}, 79, "g  3.0 GiB  0 lines"},
      // a long name loses its start, never inside a UTF-8 character
      {{"/var/log/very/long/path/session.log", 10, 1, 0, 0, false, 0.0, 0},
       30,
       "...h/session.log  10 B  1 line"},
      {{"\xc3\xa9\xc3\xa9\xc3\xa9"
        "abc.log",
        10, 1, 0, 0, false, 0.0, 0},
       25,
       "...abc.log  10 B  1 line"},
      // what does not fit even so is cut at the end; a short name stays
      {{"x", 10, 1, 0, 0, false, 0.0, 0}, 8, "x  10 B "},
      {{"session.log", 10, 1, 0, 0, false, 0.0, 0}, 8, "...  10 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected);
    const std::string line = progress_text(c.f, c.width);
    EXPECT_EQ(testing_util::show_bytes(line), testing_util::show_bytes(c.expected));
    EXPECT_LE(line.size(), c.width);
  }
}

// Every message to standard error and every write of the console to a terminal erases a
// line that is shown, once; after the run's end messages are written as they are.
TEST(Progress, MessagesAndTheConsoleEraseTheLineFirst) {
  Progress p;
  progress_start(p, 0);
  p.shown = true;
  testing::internal::CaptureStderr();
  host::err_printf("reading log file    : %s\n", "a.log");
  host::err_write("b\n", 2);
  EXPECT_EQ(testing_util::show_bytes(testing::internal::GetCapturedStderr()),
            "<0D><1B>[Kreading log file    : a.log<0A>b<0A>");

  p.shown = true;
  Console console;
  console.redirected = false;
  console.progress = &p;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  console_puts(console, "writing : X.TXT\n");
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing : X.TXT\n");
  EXPECT_EQ(testing_util::show_bytes(testing::internal::GetCapturedStderr()), "<0D><1B>[K");

  p.shown = true;
  testing::internal::CaptureStderr();
  progress_stop(p);
  host::err_printf("m\n");
  EXPECT_EQ(testing_util::show_bytes(testing::internal::GetCapturedStderr()), "<0D><1B>[Km<0A>");
  EXPECT_FALSE(p.on);
}

}  // namespace
}  // namespace qor
