/*
 * Checks how set_file_variables turns a log name and its file's modification time into variables.
 * Each test starts with a fresh arena, store and scratch directory. A test makes a file with a
 * chosen time where it needs one, calls set_file_variables and compares the stored values. The
 * store lives on between the calls of one test, so later expectations also prove what a call
 * overwrites or leaves alone.
 */
#include "vars/builtin_vars.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "support/arena.h"
#include "vars/variables.h"

namespace qor {
namespace {

class FileVarsTest : public testing::Test {
 protected:
  void SetUp() override {
    arena_init(arena_, 6000, 65280);
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/qor_filevars_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files must go first.
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  // A file in the scratch directory modified at the given local time.
  std::string make_file(const char* name, int year, int mon, int day, int h, int m, int s) {
    std::string path = dir + "/" + name;
    host::File* f = host::file_open(path, "w");
    EXPECT_NE(f, nullptr);
    host::file_close(f);
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 1993 is stored as 93 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // A negative value lets mktime work out daylight saving for that date; 0 would shift summer
    // times by an hour where it applies.
    tm.tm_isdst = -1;
    EXPECT_TRUE(host::set_file_time(path, std::mktime(&tm)));
    files.push_back(path);
    return path;
  }
  std::string value(const char* name) {
    const char* v = variable_value(vars_, name);
    // Keeps a variable that was never set apart from one set to the empty string.
    return v != nullptr ? v : "<none>";
  }
  void expect_values(const std::vector<std::pair<const char*, const char*>>& want) {
    for (const auto& [name, v] : want) {
      SCOPED_TRACE(name);
      EXPECT_EQ(value(name), v);
    }
  }
  Arena arena_;
  VarStore vars_;
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(FileVarsTest, NameParts) {
  set_file_variables(arena_, vars_, "C:\\LOG\\TEST.LOG");
  expect_values({{"FILENAME", "C:\\LOG\\TEST.LOG"},
                 {"DRIVE", "C:"},
                 {"DIR", "\\LOG\\"},
                 {"NAME", "TEST"},
                 {"EXT", "LOG"},
                 {"N1", "T"},
                 {"N2", "E"},
                 {"N3", "S"},
                 {"N4", "T"},
                 {"N5", ""},
                 {"N8", ""},
                 {"E1", "L"},
                 {"E2", "O"},
                 {"E3", "G"},
                 {"SEC", "<none>"},
                 {"DATE", "<none>"}});
  // The room is the minimum asked for, not the value's length: N5 is empty yet has room 2, for one
  // character and the zero.
  EXPECT_EQ(variable_room(arena_, vars_, "FILENAME"), 80);
  EXPECT_EQ(variable_room(arena_, vars_, "DIR"), 66);
  EXPECT_EQ(variable_room(arena_, vars_, "N5"), 2);

  // Same store as before, so DRIVE has to go from "C:" to empty and E1 from "L" to empty.
  set_file_variables(arena_, vars_, "TEST");
  expect_values(
      {{"DRIVE", ""}, {"DIR", ""}, {"NAME", "TEST"}, {"EXT", ""}, {"E1", ""}, {"E3", ""}});

  set_file_variables(arena_, vars_, "A.B");
  expect_values({{"NAME", "A"},
                 {"EXT", "B"},
                 {"N1", "A"},
                 {"N2", ""},
                 {"N8", ""},
                 {"E1", "B"},
                 {"E2", ""},
                 {"E3", ""}});
}

TEST_F(FileVarsTest, DateAndTimeOfTheFile) {
  // One-digit fields show the zero padding; day 7 splits into 7 / 10 = 0 and 7 % 10 = 7.
  std::string old_file = make_file("OLD.LOG", 1993, 3, 7, 9, 5, 4);
  set_file_variables(arena_, vars_, old_file.c_str());
  expect_values({{"SEC", "04"},
                 {"MIN", "05"},
                 {"HOUR", "09"},
                 {"TIME", "09:05"},
                 {"DAY", "07"},
                 {"DAY10", "0"},
                 {"DAY1", "7"},
                 {"MONTH", "03"},
                 {"HMONTH", "3"},
                 {"YEAR", "93"},
                 {"DATE", "93/03/07"},
                 {"NAME", "OLD"}});

  // Month 12 tells HMONTH's hexadecimal digit, C, from the decimal MONTH.
  std::string new_file = make_file("NEW.LOG", 2026, 12, 20, 23, 59, 58);
  set_file_variables(arena_, vars_, new_file.c_str());
  expect_values({{"SEC", "58"},
                 {"HOUR", "23"},
                 {"TIME", "23:59"},
                 {"DAY", "20"},
                 {"DAY10", "2"},
                 {"DAY1", "0"},
                 {"MONTH", "12"},
                 {"HMONTH", "C"},
                 {"YEAR", "26"},
                 {"DATE", "26/12/20"}});

  // A wildcard or a missing file: the names change, the date stays.
  set_file_variables(arena_, vars_, (dir + "/*.LOG").c_str());
  expect_values({{"NAME", "*"}, {"DATE", "26/12/20"}, {"TIME", "23:59"}});
  set_file_variables(arena_, vars_, (dir + "/GONE.LOG").c_str());
  expect_values({{"NAME", "GONE"}, {"DATE", "26/12/20"}});
}

TEST_F(FileVarsTest, ExistingVariablesAndSmallRoomsRefuseSilently) {
  set_variable(arena_, vars_, "NAME", "script", 20, 0);
  // Room 1 holds just the ending zero, so "TXT" is refused and EXT stays empty.
  set_fixed_variable(arena_, vars_, "EXT", "", 0);  // room 1
  std::string first(70, 'f');
  // 74 characters and the zero fit in FILENAME's room of 80; the 90 of the next name do not.
  set_file_variables(arena_, vars_, (first + ".TXT").c_str());
  EXPECT_EQ(value("NAME"), "script");
  EXPECT_EQ(value("EXT"), "");
  EXPECT_EQ(value("FILENAME"), first + ".TXT");
  std::string longer(90, 'g');
  set_file_variables(arena_, vars_, longer.c_str());
  EXPECT_EQ(value("FILENAME"), first + ".TXT");  // room 80 from the first name
  // Each variable is set on its own, so the refused FILENAME does not keep N1 from changing.
  EXPECT_EQ(value("N1"), "g");
}

}  // namespace
}  // namespace qor
