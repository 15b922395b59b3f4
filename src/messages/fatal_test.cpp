/*
 * Calls the throwing ends directly, captures their standard error and catches the Termination, so
 * text and status are checked without ending the test process. A table drives fatal_error with
 * codes inside and outside 400 to 900, known and unknown; a single call checks script_error.
 */
#include "messages/fatal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qor {
namespace {

struct FatalCase {
  int code;
  std::string message;  // what reaches standard error
};

TEST(FatalError, MessageFormsByCodeRange) {
  errno = ENOENT;
  std::string sys = std::strerror(ENOENT);
  const FatalCase cases[] = {
      {102, "can't open temporary file.: " + sys + "\n"},
      {400, "memory full.\n"},
      {401, "memory full (exkey).\n"},
      {402, "memory full (var).\n"},
      {403, "memory full (key).\n"},
      {404, "memory full (line buffer).\n"},
      {405, "memory full (struct alloutfile).\n"},
      {406, "memory full (value).\n"},
      {407, "memory full (far log buffer).\n"},
      {800, "too many temporary files.\n"},
      {801, "too many output files.\n"},
      {555, "undefined error.\n"},
      {999, "undefined error.: " + sys + "\n"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Set again for each case, since the one before may have changed errno.
    errno = ENOENT;
    testing::internal::CaptureStderr();
    // Stays 0 if nothing is thrown, which fails the check for 6.
    int status = 0;
    try {
      fatal_error(c.code);
    } catch (const Termination& t) {
      status = t.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, 6);
  }
}

TEST(ScriptError, NamesTheLineThenTheMessage) {
  testing::internal::CaptureStderr();
  try {
    // The final line feed comes from this format; script_error adds none after it.
    script_error(12, "state %s is undefined\n", "MAIL");
    FAIL();
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, 6);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error at script file. line 12\nstate MAIL is undefined\n");
}

}  // namespace
}  // namespace qor
