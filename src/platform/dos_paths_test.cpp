/*
 * Checks how DOS-style paths are split into drive, directory, name and extension, joined again,
 * opened as files and read from an environment variable. Splitting and merging are tested on
 * strings alone, while the opening tests use a fixture that makes a new scratch directory for each
 * test. The environment test changes a variable of the whole process and removes it again at its
 * end.
 */
#include "platform/dos_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/arena.h"
#include "support/test_files.h"

namespace qor {
namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* name;
  const char* ext;
};

// Long parts are cut: LONGFILENAME.TEXT leaves the eight characters LONGFILE and, counting the
// dot, the four of .TEX. The last dot starts the extension, but the one in DIR.X\NAME stays with
// the directory.
TEST(SplitPath, PartsWithTheirRooms) {
  const SplitCase cases[] = {
      {"A.B.TXT", "", "", "A.B", ".TXT"},
      {"LONGFILENAME.TEXT", "", "", "LONGFILE", ".TEX"},
      {"DIR\\", "", "DIR\\", "", ""},
      {"C:\\LOG\\TEST.LOG", "C:", "\\LOG\\", "TEST", ".LOG"},
      {"C:A.TXT", "C:", "", "A", ".TXT"},
      {"sub/dir/file", "", "sub/dir/", "file", ""},
      {"TEST", "", "", "TEST", ""},
      {"DIR.X\\NAME", "", "DIR.X\\", "NAME", ""},
      // A backslash that is the second byte of a double-byte character separates nothing.
      {"\x95\x5c.TXT", "", "", "\x95\x5c", ".TXT"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts p;
    split_path(c.path, p);
    EXPECT_STREQ(p.drive, c.drive);
    EXPECT_STREQ(p.dir, c.dir);
    EXPECT_STREQ(p.name, c.name);
    EXPECT_STREQ(p.ext, c.ext);
  }
}

TEST(MergePath, DotAlwaysAndSeparatorWhenNeeded) {
  PathParts p;
  split_path("A", p);
  EXPECT_EQ(merge_path(p), "A.");
  split_path("C:\\LOG\\TEST.LOG", p);
  EXPECT_EQ(merge_path(p), "C:\\LOG\\TEST.LOG");
  // The fourteen characters of mail-splitting stay uncut here, and DIR gains a backslash; /tmp/
  // already ends in a separator and gains none.
  EXPECT_EQ(merge_path_whole({"", "DIR", "mail-splitting", ".scr"}), "DIR\\mail-splitting.scr");
  EXPECT_EQ(merge_path_whole({"", "/tmp/", "x", ""}), "/tmp/x.");
}

class PathFiles : public testing::Test {
 protected:
  void SetUp() override { scratch_ = std::make_unique<testing_files::ScratchDir>(); }
  void TearDown() override { scratch_.reset(); }
  // A failed ASSERT_NE returns from this helper alone, so the calling test still runs on.
  static void touch(const std::string& name) {
    host::File* f = host::file_open(name, "w");
    ASSERT_NE(f, nullptr);
    host::file_close(f);
  }
  std::unique_ptr<testing_files::ScratchDir> scratch_;
};

TEST_F(PathFiles, OpenMakeDirsCreatesEveryMissingDirectory) {
  host::File* f = open_make_dirs("OUT\\SUB\\FILE.TXT", "w");
  ASSERT_NE(f, nullptr);
  host::file_close(f);
  EXPECT_TRUE(std::filesystem::is_regular_file("OUT/SUB/FILE.TXT"));
}

TEST_F(PathFiles, OpenWithDefaultExtensionAndSearchDirectory) {
  std::filesystem::create_directory("scripts");
  std::filesystem::create_directory("SUB");
  touch("SAMPLE");  // no extension: never found for the argument SAMPLE
  touch("scripts/SAMPLE.SCR");
  // Present so that the null result for SUB\OTHER below proves the search directory was not tried.
  touch("scripts/OTHER.SCR");
  std::string out;
  host::File* f = open_with_default("SAMPLE", "r", out, ".SCR", "scripts/");
  ASSERT_NE(f, nullptr);
  host::file_close(f);
  EXPECT_EQ(out, "scripts/SAMPLE.SCR");
  // A name with a directory part is never looked for in the search directory.
  EXPECT_EQ(open_with_default("SUB\\OTHER", "r", out, ".SCR", "scripts/"), nullptr);
  // The name tried is left in out even when the open fails.
  EXPECT_EQ(out, "SUB\\OTHER.SCR");
  touch("mail-splitting.scr");
  // The name has an extension already, so .SCR is not added.
  f = open_with_default("mail-splitting.scr", "r", out, ".SCR", "");
  ASSERT_NE(f, nullptr);
  host::file_close(f);
}

TEST(EnvDir, AppendsASeparatorUnlessOneEndsTheValue) {
  Arena arena;
  arena_init(arena, 6000, 65280);
  struct Case {
    const char* value;
    const char* dir;
  } cases[] = {{"C:\\TEMP", "C:\\TEMP\\"}, {"D:", "D:"}, {"/tmp/", "/tmp/"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("QOR_TEST_DIR", c.value, 1);
    EXPECT_STREQ(env_dir(arena, "QOR_TEST_DIR"), c.dir);
  }
  unsetenv("QOR_TEST_DIR");
  EXPECT_EQ(env_dir(arena, "QOR_TEST_DIR"), nullptr);
  std::string longdir(5000, 'd');  // longer than the arena can hold: treated as unset
  setenv("QOR_TEST_DIR", longdir.c_str(), 1);
  Arena small;
  arena_init(small, 0, 100);
  // From here arena is the one set up with 100, too little for the 5000 characters.
  std::swap(arena, small);
  EXPECT_EQ(env_dir(arena, "QOR_TEST_DIR"), nullptr);
  unsetenv("QOR_TEST_DIR");
}

}  // namespace
}  // namespace qor
