/*
 * Checks the bytes that console writes leave on standard output and that beep leaves on standard
 * error, by capturing each stream and comparing it with the exact text expected. The consoles are
 * filled in by hand instead of through console_init, so the terminal branch can run although the
 * captured output is no terminal. Output passes through a buffer of the host layer, so it is
 * flushed before the capture is read.
 */
#include "messages/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "support/arena.h"
#include "support/test_util.h"
#include "support/options.h"

namespace qor {
namespace {

std::string captured(const Console& console, const std::string& bytes) {
  testing::internal::CaptureStdout();
  console_write(console, bytes.data(), bytes.size());
  host::out_flush();
  return testing::internal::GetCapturedStdout();
}

TEST(Console, AttributeResetGoesOnlyToATerminalAndAZeroByteEndsTheText) {
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  const std::string text("ab\0c", 4);
  struct Case {
    bool redirected;
    bool has_setting;
    int sm;
    std::string expected;
  } cases[] = {
      {true, true, 2, text},  // a file gets every byte
      {false, false, 0, "ab"},       {false, true, 0, "ab"},
      {false, true, 1, "\x1b[0mab"}, {false, true, 2, "\x1b[0mab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "redirected " << c.redirected << " sm " << c.sm);
    int sm = c.sm;
    Console console;
    console.redirected = c.redirected;
    console.attribute_reset = c.has_setting ? &sm : nullptr;
    EXPECT_EQ(testing_util::show_bytes(captured(console, text)),
              testing_util::show_bytes(c.expected));
  }
}

TEST(Console, TheSettingIsReadAtEveryWrite) {
  int sm = 2;
  // A fresh console has redirected false, so it counts as a terminal and the reset is considered
  // at each write.
  Console console;
  console.attribute_reset = &sm;
  testing::internal::CaptureStdout();
  console_puts(console, "x");
  sm = 0;  // an option pass switches it off between two writes
  console_puts(console, "y");
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[0mxy");
}

TEST(Console, ArenaReportWritesTheRemainder) {
  Arena arena;
  Console console;
  console.redirected = true;
  arena_init(arena, 0, 1234);
  testing::internal::CaptureStdout();
  arena_report(arena, console);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1234 bytes free.\r\n");
}

// What the console writes to standard output for one text, by profile and by where standard
// output goes.
TEST(Console, LineEndsAndResetByProfile) {
  struct Case {
    int md;
    bool redirected;
    bool silent;
    std::string text;
    std::string out;
  };
  // With line feeds on, the CR before each LF goes and the others stay: "a\r\n" becomes "a\n",
  // "b\rc" is unchanged, "\r\r\n" keeps its first CR, and the CR that ends the text is kept.
  const std::string text = "a\r\nb\rc\r\r\nd\r";
  const Case cases[] = {
      {0, true, false, text, text},
      {2, true, false, text, "a\nb\rc\r\nd\r"},
      {0, false, false, std::string("x\r\n\0y", 5), "\x1b[0mx\r\n"},  // a terminal: up to a NUL
      {2, false, false, std::string("x\r\n\0y", 5), "\x1b[0mx\n"},
      {2, true, true, text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "md " << c.md << " redirected " << c.redirected);
    int md = c.md;
    // The reset is on in every row, so its absence from the redirected rows comes from the
    // redirection alone.
    int sm = 2;
    Console console;
    console.redirected = c.redirected;
    console.silent = c.silent;
    console.attribute_reset = &sm;
    console.line_feeds = &md;
    testing::internal::CaptureStdout();
    console_write(console, c.text.data(), c.text.size());
    host::out_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
}

// The tests' standard error is a file: the modern profile sends it no beep.
TEST(Console, BeepOnlyToATerminalInTheModernProfile) {
  for (int md : {0, 2}) {
    SCOPED_TRACE(md);
    Options opt;
    opt.md = md;
    testing::internal::CaptureStderr();
    // The beep goes straight to standard error, so the host's output flush isn't needed before
    // reading the capture.
    beep(opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), md == 0 ? "\a" : "");
  }
}

}  // namespace
}  // namespace qor
