#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "platform/host.h"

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

// The characters a renamed log's name steps through never make it a path to elsewhere, a
// pattern or a word split by a shell: letters, digits and sixteen marks, nothing else.
TEST(RenameLog, StepsOnlyThroughCharactersANameMayHold) {
  int allowed = 0;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    if (!name_character(byte)) continue;
    ++allowed;
    SCOPED_TRACE(c);
    const std::string host = host::to_host_path(renamed_log_name("ab.log", byte, 2));
    EXPECT_EQ(host.find_first_of("/\\:*?\"<>| "), std::string::npos) << host;
    EXPECT_TRUE(c > 0x20 && c < 0x7F);
  }
  EXPECT_EQ(allowed, 26 + 26 + 10 + 16);
  for (char c : std::string("_-.~!#$%&'()@^{}")) EXPECT_TRUE(name_character(c)) << c;
}

}  // namespace
}  // namespace qor
