#include "output/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "messages/console.h"
#include "output/collections.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/test_files.h"
#include "vars/variables.h"

namespace qor {
namespace {

// What the opens of outputs work on.
struct OutputRun {
  Options opt;
  Arena arena;
  Console console;
  Script script;
  VarStore vars;
  OutputFiles out;
  Collections tmp;
};

using testing_files::exists;
using testing_files::read_file;
using testing_files::write_file;

// PREFIX, the number, SUFFIX (built piece by piece: GCC 12 warns wrongly about operator+).
std::string numbered(const char* prefix, int i, const char* suffix = "") {
  std::string s(prefix);
  s.append(std::to_string(i));
  s.append(suffix);
  return s;
}

class OutputFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<OutputRun>();
    arena_init(q->arena, kHeapReserve, kArenaBlock);
    q->console.redirected = true;
    q->opt.bp = 0;
  }
  // One block: open the output, write the lines, hand the stream back. The line number.
  std::string block(const char* spec, const std::string& lines) {
    host::File* f = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, spec,
                                "L", nullptr);
    EXPECT_NE(f, nullptr) << spec;
    if (f == nullptr) return "";
    host::file_puts(f, lines.c_str());
    close_output(q->out, f);
    return value("L");
  }
  std::string value(const char* name) {
    const char* v = variable_value(q->vars, name);
    return v != nullptr ? v : "(none)";
  }
  std::string contents(const char* name) {
    close_all_outputs(q->out);
    return read_file(name);
  }
  testing_files::ScratchDir scratch;
  std::unique_ptr<OutputRun> q;
};

TEST_F(OutputFilesTest, UnmarkedOutputAppendsAndCountsLines) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "old\r\n";
  write_file("MAIL.TXT", ten);
  EXPECT_EQ(block(R"("MAIL" . "TXT")", "new\n"), "00011");
  EXPECT_EQ(block(R"("MAIL" . "TXT")", "more\n"), "00012");
  close_all_outputs(q->out);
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
  close_all_outputs(q->out);
  EXPECT_EQ(block(R"(>>"B" . "TXT")", "two\n"), "00002");
  EXPECT_EQ(contents("B.TXT"), "one\r\ntwo\r\n");
}

TEST_F(OutputFilesTest, OverwriteAfterCountingKeepsTheOldLineNumber) {
  // Lines counted through an unmarked output lie beyond the emptied file's end: nothing is
  // counted and the record keeps its number.
  write_file("C.TXT", "1\r\n2\r\n3\r\n");
  EXPECT_EQ(block(R"("C" . "TXT")", ""), "00004");
  EXPECT_EQ(block(R"(>"C" . "TXT")", "x\n"), "00004");
  const long c = q->out.folded_names.find("c.txt");
  ASSERT_GE(c, 0);
  EXPECT_EQ(q->out.records[static_cast<std::size_t>(c)].counted, 0);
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
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                        R"(+"NEW" . "TXT")", nullptr, nullptr),
            nullptr);
  EXPECT_FALSE(exists("NEW.TXT"));
  write_file("OLD.TXT", "x\r\n");
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                        R"(="OLD" . "TXT")", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                        R"(>="old" . "TXT")", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(q->out.lost, 0);  // a condition not met is no lost output
  EXPECT_EQ(block(R"(+"OLD" . "TXT")", "y\n"), "00002");
  EXPECT_EQ(block(R"(>="NEW" . "TXT")", "z\n"), "00001");
  EXPECT_EQ(contents("OLD.TXT"), "x\r\ny\r\n");
  EXPECT_EQ(contents("NEW.TXT"), "z\r\n");
}

TEST_F(OutputFilesTest, ConsoleNameIsStandardOutput) {
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, R"(+"con")",
                        nullptr, nullptr),
            host::file_stdout());
  close_output(q->out, host::file_stdout());
  close_all_outputs(q->out);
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
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                        R"("FILE" \ "A" . "TXT")", "L", nullptr),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open output file : FILE\\A.TXT\n\a");
  EXPECT_EQ(q->out.lost, 1);
}

// A name whose values would take it out of the directories the template's literal text
// names is refused as a file that cannot be opened, with or without the output's hint.
TEST_F(OutputFilesTest, ANameThatLeavesItsDirectoriesIsRefused) {
  std::filesystem::create_directory("run");
  set_variable(q->arena, q->vars, "A", ".", 10, 0);
  set_variable(q->arena, q->vars, "S", "\x81\\", 10, 0);
  const char spec[] = R"("run" \ (A) (S) <2(A) "XYZ")";
  OutputHint hint;
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, spec, "L", "F"),
      nullptr);
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, spec, "L", "F",
                        hint),
            nullptr);
  const std::string msg = "can't open output file : run\\..\\XYZ.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), msg + msg);
  EXPECT_EQ(q->out.lost, 2);
  EXPECT_FALSE(exists("XYZ"));
  EXPECT_EQ(value("F"), "(none)");
  // A value that names a subdirectory is followed.
  set_variable(q->arena, q->vars, "A", "sub/..", 10, 0);
  EXPECT_EQ(block(R"("run\\" (A) \ "B")", "x\n"), "00001");
  EXPECT_EQ(contents("run/sub/__/B"), "x\r\n");
}

// A log of the run is no output, by any name or mark, while it is read or still to be
// read, and the file stays as it was; a stream kept on it before is closed when its read
// begins.
TEST_F(OutputFilesTest, ALogOfTheRunIsNoOutput) {
  write_file("LOG.TXT", "log line\r\n");
  EXPECT_EQ(block(R"("LOG" . "TXT")", "out\n"), "00002");  // kept open in the cache
  host::FileId id;
  ASSERT_TRUE(host::path_id("LOG.TXT", id));
  log_to_read(q->out.logs, id);
  close_log_streams(q->out, id);
  EXPECT_EQ(read_file("LOG.TXT"), "log line\r\nout\r\n");
  testing::internal::CaptureStderr();
  std::string msgs;
  for (const char* spec : {R"(>"LOG" . "TXT")", R"(>>"log" . "txt")", R"("LOG" . "TXT")",
                           R"(+"LOG" . "TXT")", R"(>"." \ "LOG" . "TXT")"}) {
    SCOPED_TRACE(spec);
    OutputHint hint;
    EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, spec,
                          nullptr, nullptr, hint),
              nullptr);
    msgs += std::string("can't open output file : ") +
            (spec[1] == '>'   ? "log.txt"
             : spec[2] == '.' ? ".\\LOG.TXT"
                              : "LOG.TXT") +
            "\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), msgs);
  EXPECT_EQ(q->out.lost, 5);
  EXPECT_EQ(read_file("LOG.TXT"), "log line\r\nout\r\n");
  // Its read over, the file is an output again.
  log_read(q->out.logs, id);
  EXPECT_EQ(block(R"("LOG" . "TXT")", "more\n"), "00003");
  EXPECT_EQ(contents("LOG.TXT"), "log line\r\nout\r\nmore\r\n");
}

TEST_F(OutputFilesTest, OptionNoOpensNothingButSetsTheVariables) {
  q->opt.no = 1;
  q->opt.do_ = 1;
  q->opt.ld = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 3,
                        R"(>"X" . "TXT")", "L", "F"),
            nullptr);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing : X.TXT\r\n");
  EXPECT_FALSE(exists("X.TXT"));
  EXPECT_EQ(value("L"), "00000");
  EXPECT_EQ(value("F"), "X.TXT");
}

TEST_F(OutputFilesTest, DisplayPutsThePlusUnderTheStateColumn) {
  q->opt.do_ = 1;
  testing::internal::CaptureStdout();
  host::File* f = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 2,
                              R"("Y" . "TXT")", nullptr, nullptr);
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "         +Y.TXT\r\n");
  close_output(q->out, f);
}

TEST_F(OutputFilesTest, FileNameVariablesSplitTheName) {
  q->opt.no = 1;
  // The drive named by the literal text: a value's would be no drive.
  set_variable(q->arena, q->vars, "DIR", "LOG", 100, 0);
  open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
              R"("C:\\" (DIR) \ "A" . "TXT")", nullptr, "F");
  EXPECT_EQ(value("F"), "C:\\LOG\\A.TXT");
  EXPECT_EQ(value("VF"), "C:");
  EXPECT_EQ(value("DF"), "\\LOG\\");
  EXPECT_EQ(value("NF"), "A");
  EXPECT_EQ(value("EF"), "TXT");
  open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, R"("B")", nullptr, "G");
  EXPECT_EQ(value("G"), "B.");
  EXPECT_EQ(value("VG"), "");
  EXPECT_EQ(value("NG"), "B");
  EXPECT_EQ(value("EG"), "");
}

// Names as written (the modern profile): the parts are whole, and the drive is none; a
// longer name later still fits the part variables.
TEST_F(OutputFilesTest, FileNameVariablesOfNamesAsWrittenAreWhole) {
  q->opt.no = 1;
  q->opt.md = 1;
  open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
              R"("out/a summary" . "markdown")", nullptr, "F");
  EXPECT_EQ(value("F"), "out/a_summary.markdown");
  EXPECT_EQ(value("VF"), "");
  EXPECT_EQ(value("DF"), "out/");
  EXPECT_EQ(value("NF"), "a_summary");
  EXPECT_EQ(value("EF"), "markdown");
  const std::string dir(200, 'd');
  set_variable(q->arena, q->vars, "D", dir.c_str(), 1000, 0);
  open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
              R"("c:/" (D) \ "a much longer name" . "text")", nullptr, "F");
  EXPECT_EQ(value("DF"), "c:/" + value("D") + "/");
  EXPECT_GT(value("DF").size(), 66u);
  EXPECT_EQ(value("NF"), "a_much_longer_name");
  EXPECT_EQ(value("EF"), "text");
}

// The cache's size follows the descriptors the process may have; these tests fix it.
constexpr int kCachedStreams = 16;

TEST_F(OutputFilesTest, CachedStreamsStayOpenOneMoreIsClosedWhenHandedBack) {
  q->out.limit = kCachedStreams;
  std::vector<host::File*> held;
  for (int i = 0; i <= kCachedStreams; ++i) {
    std::string spec = "\"F" + std::to_string(i) + "\"";
    held.push_back(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                               spec.c_str(), nullptr, nullptr));
    ASSERT_NE(held.back(), nullptr);
    host::file_puts(held.back(), "x\n");
  }
  const std::string last = "F" + std::to_string(kCachedStreams);
  close_output(q->out, held.back());
  EXPECT_EQ(read_file(last), "x\r\n");  // no slot was free: closed for real
  for (int i = 0; i < kCachedStreams; ++i) close_output(q->out, held[static_cast<std::size_t>(i)]);
  EXPECT_EQ(read_file("F0"), "");  // kept open in the cache
  // The same name gets the same stream back, positioned where the writes left it.
  EXPECT_EQ(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, R"("F0")",
                        nullptr, nullptr),
            held[0]);
  host::file_puts(held[0], "again\n");
  close_output(q->out, held[0]);
  // A new name takes the slot handed out least recently: F1's.
  host::File* g = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0, R"("G")",
                              nullptr, nullptr);
  EXPECT_EQ(read_file("F1"), "x\r\n");
  close_output(q->out, g);
  EXPECT_EQ(contents("F0"), "x\r\nagain\r\n");
}

TEST_F(OutputFilesTest, SharedStreamOutlivesItsFirstUser) {
  q->out.limit = kCachedStreams;
  host::File* first = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                  R"("S")", nullptr, nullptr);
  host::File* second = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 1,
                                   R"("S")", nullptr, nullptr);
  ASSERT_EQ(first, second);
  close_output(q->out, first);
  // Every slot is wanted now; the one still written to must not be taken.
  std::vector<host::File*> others;
  for (int i = 0; i < kCachedStreams; ++i) {
    std::string spec = "\"X" + std::to_string(i) + "\"";
    others.push_back(open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                 spec.c_str(), nullptr, nullptr));
  }
  host::file_puts(second, "still open\n");
  for (host::File* x : others) close_output(q->out, x);
  // Nor may closing everything close it while it is held.
  close_all_outputs(q->out);
  host::file_puts(second, "and after\n");
  close_output(q->out, second);
  EXPECT_EQ(read_file("S"), "still open\r\nand after\r\n");
  EXPECT_TRUE(q->out.loose.empty());
}

TEST_F(OutputFilesTest, AnotherNameOfAnOpenFileSharesItsStream) {
  host::File* upper = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                  R"("A" . "TXT")", nullptr, nullptr);
  host::file_puts(upper, "one\n");
  close_output(q->out, upper);
  host::File* lower = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                  R"("a" . "txt")", nullptr, nullptr);
  EXPECT_EQ(lower, upper);
  host::file_puts(lower, "two\n");
  close_output(q->out, lower);
  EXPECT_EQ(contents("A.TXT"), "one\r\ntwo\r\n");
  // Emptying the file by one name: what was written by the other never lands after it.
  EXPECT_EQ(block(R"(>"A" . "TXT")", "x\n"), "00001");
  EXPECT_EQ(block(R"(>"a" . "txt")", "y\n"), "00001");
  EXPECT_EQ(contents("A.TXT"), "y\r\n");
}

TEST_F(OutputFilesTest, AnOverwriteOfAnIdleStreamEmptiesItInPlace) {
  std::string big(20000, 'b');  // more than a stream buffers: it reaches the file at once
  for (std::string first : {std::string("small"), big}) {
    first.push_back('\n');
    SCOPED_TRACE(first.size());
    EXPECT_EQ(block(R"(>"M" . "TXT")", first), "00001");
    host::File* again = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                    R"(>"M" . "TXT")", "L", nullptr);
    EXPECT_EQ(value("L"), "00001");
    host::file_puts(again, "second\n");
    close_output(q->out, again);
    EXPECT_EQ(contents("M.TXT"), "second\r\n");
  }
  // The file removed (and another made under a name of another case) between two blocks:
  // the name is looked up again, and the new file is the one emptied and written.
  EXPECT_EQ(block(R"(>"R" . "TXT")", "one\n"), "00001");
  ASSERT_EQ(host::remove_file("R.TXT"), 0);
  write_file("r.txt", "other\r\n");
  EXPECT_EQ(block(R"(>"R" . "TXT")", "two\n"), "00001");
  EXPECT_EQ(contents("r.txt"), "two\r\n");
  EXPECT_FALSE(exists("R.TXT"));
  // A stream still written to by another output is not emptied under it: the overwrite
  // shares it, and both outputs' lines are kept in the order written.
  host::File* held = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                 R"("H" . "TXT")", nullptr, nullptr);
  host::file_puts(held, "before\n");
  host::File* over = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 1,
                                 R"(>"H" . "TXT")", nullptr, nullptr);
  EXPECT_EQ(over, held);
  host::file_puts(over, "over\n");
  close_output(q->out, over);
  host::file_puts(held, "after\n");
  close_output(q->out, held);
  EXPECT_EQ(contents("H.TXT"), "before\r\nover\r\nafter\r\n");
}

TEST_F(OutputFilesTest, TheCacheHoldsNoMoreThanItsLimit) {
  q->out.limit = 4;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      std::string spec = ">\"C" + std::to_string(i) + "\"";
      const char line[] = {static_cast<char>('0' + round), '\n', '\0'};
      EXPECT_EQ(block(spec.c_str(), line), "00001");
    }
  }
  int open_streams = 0;
  for (const CachedStream& s : q->out.slots) open_streams += s.file != nullptr;
  EXPECT_EQ(open_streams, 4);
  EXPECT_LE(q->out.slots.size(), 4u);
  close_all_outputs(q->out);
  for (char i = '0'; i <= '9'; ++i) EXPECT_EQ(read_file(std::string{'C', i}), "1\r\n");
}

TEST_F(OutputFilesTest, RunningOutOfDescriptorsClosesIdleStreams) {
  // A cache allowed more streams than the process may hold descriptors: an open that finds
  // none free closes the idle streams and tries again.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int in_use = 0;
  for (int fd = 0; fd < 256; ++fd) in_use += fcntl(fd, F_GETFD) != -1;
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(in_use + 6);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  q->out.limit = 64;
  bool all_opened = true;
  for (int i = 0; i < 30 && all_opened; ++i) {
    host::File* f = open_output(q->opt, q->arena, q->console, q->script, q->vars, q->out, 0,
                                numbered(">\"D", i, "\"").c_str(), nullptr, nullptr);
    all_opened = f != nullptr;
    if (f != nullptr) {
      host::file_puts(f, "x\n");
      close_output(q->out, f);
    }
  }
  close_all_outputs(q->out);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(all_opened);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(read_file(numbered("D", i)), "x\r\n") << i;
}

TEST_F(OutputFilesTest, RecordsAreFoundWithoutRegardToCase) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("name" + std::to_string(i) + ".txt");
  std::mt19937 rng(7);
  std::shuffle(names.begin(), names.end(), rng);
  for (const std::string& n : names)
    EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, n.c_str(), nullptr, nullptr), 0);
  std::shuffle(names.begin(), names.end(), rng);
  for (std::string n : names) {
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, n.c_str(), nullptr, nullptr), 1) << n;
  }
  // The second byte of a double-byte character is compared exactly.
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "\x83\x41.TXT", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "\x83\x61.TXT", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "\x83\x41.txt", nullptr, nullptr), 1);
}

TEST_F(OutputFilesTest, RecordsOfNamesAsWrittenAreExact) {
  q->opt.md = 1;
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "Mixed.Log", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "MIXED.LOG", nullptr, nullptr), 0);
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "Mixed.Log", nullptr, nullptr), 1);
  EXPECT_EQ(find_outfile(q->opt, q->arena, q->vars, q->out, "mixed.log", nullptr, nullptr), 0);
}

TEST_F(OutputFilesTest, LineNumbersDoNotWrapAt65535) {
  std::string many;
  for (int i = 0; i < 70000; ++i) many += "x\r\n";
  many += "\x1a\n";  // a Ctrl-Z is data, and the line feed after it counts
  write_file("BIG.TXT", many);
  EXPECT_EQ(block(R"("BIG" . "TXT")", ""), "70002");
}

// Opens that keep a hint (a constant name laid out once, the stream's slot tried first,
// a name's record and parts remembered) leave what opens without one leave: the same
// streams shared, the same line numbers and names, the same files. Over a small cache
// that must close idle streams, two outputs of one file held at once, two spellings of
// one file, a variable that changes the name, files made and removed between the opens,
// and every kind of mark.
TEST_F(OutputFilesTest, OpensWithHintsActAsOpensWithout) {
  const char* specs[] = {R"("b" . "txt")",
                         R"(>>"A" . "TXT")",
                         R"(>"A" . "TXT")",
                         R"(>"B" . "TXT")",
                         R"("C" <2(N) . "TXT")",
                         R"(>>"D" <2(N))",
                         R"(>"E" <2(N))",
                         R"(+"P")",
                         R"(="Q")",
                         R"("R" . "TXT")"};
  constexpr std::size_t kSpecs = sizeof specs / sizeof specs[0];
  auto run = [&](bool hinted) {
    auto r = std::make_unique<OutputRun>();
    arena_init(r->arena, kHeapReserve, kArenaBlock);
    r->console.redirected = true;
    r->opt.bp = 0;
    r->out.limit = 4;
    std::vector<OutputHint> hints(kSpecs);
    std::string seen;
    auto open = [&](std::size_t k) {
      return hinted ? open_output(r->opt, r->arena, r->console, r->script, r->vars, r->out, 0,
                                  specs[k], "L", "F", hints[k])
                    : open_output(r->opt, r->arena, r->console, r->script, r->vars, r->out, 0,
                                  specs[k], "L", "F");
    };
    auto close = [&](std::size_t k, host::File* f) {
      if (hinted) {
        close_output(r->out, f, hints[k].slot);
      } else {
        close_output(r->out, f);
      }
    };
    // Files there before the run: ">>" empties each at its first open only.
    for (int n = 0; n < 5; ++n) write_file(numbered("D", n), "old\r\n");
    for (int step = 0; step < 90; ++step) {
      set_variable(r->arena, r->vars, "N", std::to_string(step % 5).c_str(), 10, 0);
      if (step == 30) write_file("P", "p\r\n");
      if (step == 50) {
        std::remove("A.TXT");
        std::remove("B.TXT");
        std::remove("P");
      }
      if (step == 60) write_file("Q", "");
      const std::size_t k = static_cast<std::size_t>(step * 7) % kSpecs;
      const std::size_t other = (k + 1) % kSpecs;
      host::File* f = open(k);
      // Now and then the next output is open at the same time: for specs 1 and 2 the same
      // file, whose held stream the ">" open takes out of the cache.
      host::File* g = step % 3 == 0 ? open(other) : nullptr;
      auto var = [&](const char* name) {
        const char* v = variable_value(r->vars, name);
        return std::string(v != nullptr ? v : "(none)");
      };
      for (const std::string& part : {std::to_string(step), var("L"), var("F"), var("NF")}) {
        seen.append(part).append(" ");
      }
      seen.append(f == nullptr ? "none" : f == g ? "shared" : "apart").append("\n");
      if (f != nullptr) host::file_puts(f, numbered("first ", step, "\n").c_str());
      if (g != nullptr) host::file_puts(g, numbered("second ", step, "\n").c_str());
      if (step % 2 == 0) {
        close(other, g);
        close(k, f);
      } else {
        close(k, f);
        close(other, g);
      }
      // What reached the shared file so far: a stream closed for real has written out.
      std::error_code ec;
      seen.append(std::to_string(std::filesystem::file_size("A.TXT", ec))).append("\n");
    }
    close_all_outputs(r->out);
    std::vector<std::string> names = {"A.TXT", "B.TXT", "P", "Q", "R.TXT"};
    for (int n = 0; n < 5; ++n) {
      names.push_back(numbered("C", n, ".TXT"));
      names.push_back(numbered("D", n));
      names.push_back(numbered("E", n));
    }
    for (const std::string& name : names) {
      seen.append(name).append(":").append(exists(name) ? read_file(name) : "(none)");
      seen.append("\n");
    }
    return seen;
  };
  std::filesystem::create_directory("plain");
  std::filesystem::create_directory("hinted");
  ASSERT_EQ(chdir("plain"), 0);
  const std::string plain = run(false);
  ASSERT_EQ(chdir("../hinted"), 0);
  const std::string hinted = run(true);
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(hinted, plain);
  EXPECT_NE(plain.find("A.TXT:"), std::string::npos);
}

TEST_F(OutputFilesTest, TemporaryDirectoryFilesAppend) {
  std::filesystem::create_directory("tmp");
  q->tmp.dir = "tmp\\";
  for (int i = 0; i < 2; ++i) {
    host::File* f = open_in_tmpdir(q->tmp, "deleted.$$$");
    ASSERT_NE(f, nullptr);
    host::file_puts(f, "line\n");
    host::file_close(f);
  }
  EXPECT_EQ(read_file("tmp/deleted.$$$"), "line\r\nline\r\n");
  q->tmp.dir = "missing\\";
  EXPECT_EQ(open_in_tmpdir(q->tmp, "deleted.$$$"), nullptr);
}

// The log-file loop reads directly, not ahead, a file that an output stream of the run holds
// open, in the cache or outside it.
TEST(WrittenByTheRun, StreamsInAndOutsideTheCache) {
  host::File log;
  log.fp = std::tmpfile();
  log.text = false;
  ASSERT_NE(log.fp, nullptr);
  host::FileId id;
  ASSERT_TRUE(host::file_id(&log, id));
  for (bool loose : {false, true}) {
    OutputFiles out;
    if (loose) {
      out.loose.push_back({});
      out.loose.back().has_id = true;
      out.loose.back().id = id;
    } else {
      out.by_id[id] = 0;
    }
    EXPECT_TRUE(written_by_the_run(out, &log)) << loose;
  }
  std::fclose(log.fp);
}

}  // namespace
}  // namespace qor
