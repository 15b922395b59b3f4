#include "script/command_line.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace qor {
namespace {

class Arguments : public testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

ArgPlan plan_of(std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : keep) argv.push_back(w.data());
  argv.push_back(nullptr);
  return classify_arguments(static_cast<int>(keep.size()), argv.data());
}

TEST_F(Arguments, ScriptLogsAndOptions) {
  ArgPlan p = plan_of({"/srv/bin/qor", "mail.scr", "a.log", "-ds", "b.log"});
  EXPECT_EQ(p.scripts, (std::vector<int>{1}));
  EXPECT_EQ(p.logs, (std::vector<int>{2, 4}));
  EXPECT_FALSE(p.copy_mode);
  // An absolute path is a file, not an option.
  p = plan_of({"qor", "/home/me/mail.scr", "/var/log/session.log"});
  EXPECT_EQ(p.scripts, (std::vector<int>{1}));
  EXPECT_EQ(p.logs, (std::vector<int>{2}));
}

TEST_F(Arguments, CopyModeAndStandardInput) {
  ArgPlan p = plan_of({"qor", "-", "a.log", "-"});
  EXPECT_TRUE(p.copy_mode);
  EXPECT_EQ(p.logs, (std::vector<int>{2, 3}));
}

TEST_F(Arguments, FinalCommandWordsAreNeitherFilesNorOptions) {
  ArgPlan p = plan_of({"qor", "s.scr", "a.log", "-ex", "echo", "-ds"});
  EXPECT_EQ(p.scan_limit, 3);
  EXPECT_TRUE(p.ex_words);
  EXPECT_EQ(p.ex_text, "ex echo -ds ");
  EXPECT_EQ(p.logs, (std::vector<int>{2}));
  p = plan_of({"qor", "s.scr", "a.log", "-EX"});
  EXPECT_EQ(p.scan_limit, 3);
  EXPECT_FALSE(p.ex_words);
}

TEST_F(Arguments, SkippedArgumentsOfFAndIOptions) {
  ArgPlan p = plan_of({"qor", "-fs", "s.scr", "x.log", "y.log"});
  EXPECT_EQ(p.scripts, (std::vector<int>{2}));
  EXPECT_EQ(p.logs, (std::vector<int>{3, 4}));
  p = plan_of({"qor", "s.scr", "a.log", "-fo", "re.out"});
  EXPECT_EQ(p.reout, 4);
  EXPECT_EQ(p.logs, (std::vector<int>{2}));
  p = plan_of({"qor", "-is", "MAIL", "s.scr", "a.log"});
  EXPECT_EQ(p.scripts, (std::vector<int>{3}));
  EXPECT_EQ(p.logs, (std::vector<int>{4}));
  p = plan_of({"qor", "s.scr", "-icHOST", "alpha", "a.log", "-fs", "t.scr", "b.log"});
  EXPECT_EQ(p.scripts, (std::vector<int>{1, 6}));
  EXPECT_EQ(p.logs, (std::vector<int>{4, 7}));
}

}  // namespace
}  // namespace qor
