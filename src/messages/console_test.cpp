#include "messages/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "support/options.h"

namespace qor {
namespace {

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
    Options opt;
    opt.md = c.md;
    Console console;
    console.redirected = c.redirected;
    console.silent = c.silent;
    testing::internal::CaptureStdout();
    console_write(opt, console, c.text.data(), c.text.size());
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
    beep(opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), md == 0 ? "\a" : "");
  }
}

}  // namespace
}  // namespace qor
