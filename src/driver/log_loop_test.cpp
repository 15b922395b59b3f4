/*
 * Checks how a log is renamed by putting one character at a 1-based position of its name; a
 * directory prefix is not counted and a short base is padded, so X at 5 turns AB.TXT into
 * AB__X.TXT.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"

namespace qor {
namespace {

TEST(RenameLog, CharacterAtThePosition) {
  struct Case {
    const char* name;
    char c;
    int position;
    const char* renamed;
  } cases[] = {
      {"LOG.TXT", 'A', 1, "AOG.TXT"},
      {"A.TX", '1', 10, "A.T1"},
      {"A.TX", '1', 12, "1.TX"},
      {"AB.TXT", 'X', 5, "AB__X.TXT"},
      {"NOEXT", '9', 9, "NOEXT._9"},
      {"NOEXT", '9', 10, "NOEXT.__9"},
      {"NOEXT", 'Z', 2, "NZEXT."},
      {"session-2026.log", 'X', 1, "Xession-2026.log"},
      {"logs\\LOG.TXT", 'B', 3, "logs\\LOB.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renamed_log_name(c.name, static_cast<unsigned char>(c.c), c.position), c.renamed);
  }
}

}  // namespace
}  // namespace qor
