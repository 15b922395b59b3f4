#include "output/output_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "driver/context.h"
#include "support/test_files.h"
#include "platform/host.h"
#include "vars/variables.h"

namespace qor {
namespace {

using testing_files::exists;
using testing_files::read_file;
using testing_files::write_file;

class OutputFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<Qor>();
    arena_init(q->arena, 6000, 65280);
    q->console.redirected = true;
    q->opt.bp = 0;
  }
  // One block: open the output, write the lines, hand the stream back. The line number.
  std::string block(const char* spec, const std::string& lines) {
    host::File* f = open_output(*q, 0, spec, "L", nullptr);
    EXPECT_NE(f, nullptr) << spec;
    if (f == nullptr) return "";
    host::file_puts(f, lines.c_str());
    close_output(*q, f);
    return value("L");
  }
  std::string value(const char* name) {
    const char* v = variable_value(*q, name);
    return v != nullptr ? v : "(none)";
  }
  std::string contents(const char* name) {
    close_all_outputs(*q);
    return read_file(name);
  }
  testing_files::ScratchDir scratch;
  std::unique_ptr<Qor> q;
};

TEST_F(OutputFilesTest, UnmarkedOutputAppendsAndCountsLines) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "old\r\n";
  write_file("MAIL.TXT", ten);
  EXPECT_EQ(block(R"("MAIL" . "TXT")", "new\n"), "00011");
  EXPECT_EQ(block(R"("MAIL" . "TXT")", "more\n"), "00012");
  close_all_outputs(*q);
  EXPECT_EQ(block(R"("mail" . "txt")", "last\n"), "00013");
  EXPECT_EQ(contents("MAIL.TXT"), ten + "new\r\nmore\r\nlast\r\n");
}

TEST_F(OutputFilesTest, OverwriteEmptiesAtEveryOpen) {
  write_file("A.TXT", "old\r\nold\r\n");
  EXPECT_EQ(block(R"(>"A" . "TXT")", "one\n"), "00001");
  EXPECT_EQ(block(R"(>"A" . "TXT")", "two\ntwo\n"), "00001");
  EXPECT_EQ(contents("A.TXT"), "two\r\ntwo\r\n");
}

TEST_F(OutputFilesTest, OverwriteOnceEmptiesOnlyTheFirstOpen) {
  write_file("B.TXT", "old\r\n");
  EXPECT_EQ(block(R"(>>"B" . "TXT")", "one\n"), "00001");
  close_all_outputs(*q);
  EXPECT_EQ(block(R"(>>"B" . "TXT")", "two\n"), "00002");
  EXPECT_EQ(contents("B.TXT"), "one\r\ntwo\r\n");
}

TEST_F(OutputFilesTest, OverwriteAfterCountingKeepsTheOldLineNumber) {
  // Lines counted through an unmarked output lie beyond the emptied file's end: nothing is
  // counted and the record keeps its number.
  write_file("C.TXT", "1\r\n2\r\n3\r\n");
  EXPECT_EQ(block(R"("C" . "TXT")", ""), "00004");
  EXPECT_EQ(block(R"(>"C" . "TXT")", "x\n"), "00004");
  EXPECT_EQ(q->out.root->counted, 0);
}

TEST_F(OutputFilesTest, WithOvOffTheOverwriteMarksAppend) {
  q->opt.ov = 0;
  write_file("D.TXT", "old\r\n");
  EXPECT_EQ(block(R"(>"D" . "TXT")", "one\n"), "00002");
  EXPECT_EQ(block(R"(>>"D" . "TXT")", "two\n"), "00003");
  EXPECT_EQ(contents("D.TXT"), "old\r\none\r\ntwo\r\n");
}

TEST_F(OutputFilesTest, ExistenceMarks) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_output(*q, 0, R"(+"NEW" . "TXT")", nullptr, nullptr), nullptr);
  EXPECT_FALSE(exists("NEW.TXT"));
  write_file("OLD.TXT", "x\r\n");
  EXPECT_EQ(open_output(*q, 0, R"(="OLD" . "TXT")", nullptr, nullptr), nullptr);
  EXPECT_EQ(open_output(*q, 0, R"(>="old" . "TXT")", nullptr, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(block(R"(+"OLD" . "TXT")", "y\n"), "00002");
  EXPECT_EQ(block(R"(>="NEW" . "TXT")", "z\n"), "00001");
  EXPECT_EQ(contents("OLD.TXT"), "x\r\ny\r\n");
  EXPECT_EQ(contents("NEW.TXT"), "z\r\n");
}

TEST_F(OutputFilesTest, ConsoleNameIsStandardOutput) {
  EXPECT_EQ(open_output(*q, 0, R"(+"con")", nullptr, nullptr), host::file_stdout());
  close_output(*q, host::file_stdout());
  close_all_outputs(*q);
  EXPECT_FALSE(exists("con"));
  EXPECT_FALSE(exists("CON"));
}

TEST_F(OutputFilesTest, MissingDirectoriesAreCreated) {
  EXPECT_EQ(block(R"("OUT" "\\SUB" \ "F" . "TXT")", "x\n"), "00001");
  EXPECT_EQ(contents("OUTSUB/F.TXT"), "");  // named OUTSUB: the literal's backslash was doubled
  EXPECT_EQ(block(R"("OUT" \ "SUB" "\\" "G" . "TXT")", "y\n"), "00001");
}

TEST_F(OutputFilesTest, FailedOpenIsReported) {
  write_file("FILE", "");
  q->opt.bp = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_output(*q, 0, R"("FILE" \ "A" . "TXT")", "L", nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open output file : FILE\\A.TXT\n\a");
}

TEST_F(OutputFilesTest, OptionNoOpensNothingButSetsTheVariables) {
  q->opt.no = 1;
  q->opt.do_ = 1;
  q->opt.ld = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(open_output(*q, 3, R"(>"X" . "TXT")", "L", "F"), nullptr);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing : X.TXT\r\n");
  EXPECT_FALSE(exists("X.TXT"));
  EXPECT_EQ(value("L"), "00000");
  EXPECT_EQ(value("F"), "X.TXT");
}

TEST_F(OutputFilesTest, DisplayPutsThePlusUnderTheStateColumn) {
  q->opt.do_ = 1;
  testing::internal::CaptureStdout();
  host::File* f = open_output(*q, 2, R"("Y" . "TXT")", nullptr, nullptr);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "         +Y.TXT\r\n");
  close_output(*q, f);
}

TEST_F(OutputFilesTest, FileNameVariablesSplitTheName) {
  q->opt.no = 1;
  set_variable(*q, "DIR", "C:\\LOG", 100, 0);
  open_output(*q, 0, R"((DIR) \ "A" . "TXT")", nullptr, "F");
  EXPECT_EQ(value("F"), "C:\\LOG\\A.TXT");
  EXPECT_EQ(value("VF"), "C:");
  EXPECT_EQ(value("DF"), "\\LOG\\");
  EXPECT_EQ(value("NF"), "A");
  EXPECT_EQ(value("EF"), "TXT");
  open_output(*q, 0, R"("B")", nullptr, "G");
  EXPECT_EQ(value("G"), "B.");
  EXPECT_EQ(value("VG"), "");
  EXPECT_EQ(value("NG"), "B");
  EXPECT_EQ(value("EG"), "");
}

TEST_F(OutputFilesTest, TwoStreamsAreCachedTheThirdClosedWhenHandedBack) {
  host::File* a = open_output(*q, 0, R"("A")", nullptr, nullptr);
  host::File* b = open_output(*q, 0, R"("B")", nullptr, nullptr);
  host::File* c = open_output(*q, 0, R"("C")", nullptr, nullptr);
  ASSERT_TRUE(a && b && c);
  host::file_puts(a, "a\n");
  host::file_puts(b, "b\n");
  host::file_puts(c, "c\n");
  close_output(*q, c);
  EXPECT_EQ(read_file("C"), "c\r\n");  // closed for real
  close_output(*q, a);
  close_output(*q, b);
  EXPECT_EQ(read_file("A"), "");  // kept open in the cache
  // The same name gets the same stream back, positioned where the writes left it.
  EXPECT_EQ(open_output(*q, 0, R"("A")", nullptr, nullptr), a);
  host::file_puts(a, "again\n");
  close_output(*q, a);
  EXPECT_EQ(contents("A"), "a\r\nagain\r\n");
  EXPECT_EQ(contents("B"), "b\r\n");
}

TEST_F(OutputFilesTest, SharedStreamOutlivesItsFirstUser) {
  host::File* first = open_output(*q, 0, R"("S")", nullptr, nullptr);
  host::File* second = open_output(*q, 1, R"("S")", nullptr, nullptr);
  ASSERT_EQ(first, second);
  close_output(*q, first);
  // Both slots are wanted now; the one still written to must not be taken.
  host::File* x = open_output(*q, 0, R"("X")", nullptr, nullptr);
  host::File* y = open_output(*q, 0, R"("Y")", nullptr, nullptr);
  host::file_puts(second, "still open\n");
  close_output(*q, x);
  close_output(*q, y);
  // Nor may ">" close it while it is held.
  host::File* z = open_output(*q, 0, R"(>"Z")", nullptr, nullptr);
  host::file_puts(second, "and after\n");
  close_output(*q, z);
  close_output(*q, second);
  EXPECT_EQ(read_file("S"), "still open\r\nand after\r\n");
  EXPECT_TRUE(q->out.loose.empty());
}

TEST_F(OutputFilesTest, RecordsAreFoundWithoutRegardToCase) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("name" + std::to_string(i) + ".txt");
  std::mt19937 rng(7);
  std::shuffle(names.begin(), names.end(), rng);
  for (const std::string& n : names) EXPECT_EQ(find_outfile(*q, n.c_str(), nullptr, nullptr), 0);
  std::shuffle(names.begin(), names.end(), rng);
  for (std::string n : names) {
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(find_outfile(*q, n.c_str(), nullptr, nullptr), 1) << n;
  }
  // The second byte of a double-byte character is compared exactly.
  EXPECT_EQ(find_outfile(*q, "\x83\x41.TXT", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(*q, "\x83\x61.TXT", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(*q, "\x83\x41.txt", nullptr, nullptr), 1);
}

TEST_F(OutputFilesTest, LineNumbersDoNotWrapAt65535) {
  std::string many;
  for (int i = 0; i < 70000; ++i) many += "x\r\n";
  many += "\x1a\n";  // a Ctrl-Z is data, and the line feed after it counts
  write_file("BIG.TXT", many);
  EXPECT_EQ(block(R"("BIG" . "TXT")", ""), "70002");
}

TEST_F(OutputFilesTest, TemporaryDirectoryFilesAppend) {
  std::filesystem::create_directory("tmp");
  q->run.tmp_dir = "tmp\\";
  for (int i = 0; i < 2; ++i) {
    host::File* f = open_in_tmpdir(*q, "deleted.$$$");
    ASSERT_NE(f, nullptr);
    host::file_puts(f, "line\n");
    host::file_close(f);
  }
  EXPECT_EQ(read_file("tmp/deleted.$$$"), "line\r\nline\r\n");
  q->run.tmp_dir = "missing\\";
  EXPECT_EQ(open_in_tmpdir(*q, "deleted.$$$"), nullptr);
}

}  // namespace
}  // namespace qor
