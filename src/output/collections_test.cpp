#include "output/collections.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "output/log_files.h"
#include "platform/host.h"
#include "support/limits.h"
#include "support/test_files.h"

namespace qor {
namespace {

struct CollectionRun {
  Collections tmp;
};

using testing_files::entries;
using testing_files::exists;
using testing_files::read_file;

class CollectionsTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<CollectionRun>();
    std::filesystem::create_directory("tmp");
    q->tmp.dir = "tmp\\";
    tmp_init(q->tmp, kMemoryCollection);
  }
  // Copies the collection into a fresh output file and returns its bytes.
  std::string copied(TmpHandle h, const char* prefix = "") {
    host::File* out = host::file_open("copy.txt", "w");
    host::file_puts(out, prefix);
    tmp_copy(q->tmp, out, h);
    host::file_close(out);
    return read_file("copy.txt");
  }
  // A file of the run's own directory inside tmp.
  std::string own(const char* name) const { return q->tmp.own_dir + name; }
  testing_files::ScratchDir scratch;
  std::unique_ptr<CollectionRun> q;
};

TEST_F(CollectionsTest, NamesPairTheCollectedAndTheBlockState) {
  EXPECT_STREQ(tmp_name(q->tmp, 2, 5), "002{005}.'~'");
  EXPECT_STREQ(tmp_name(q->tmp, 999, 999), "999{999}.'~'");
  EXPECT_STREQ(tmp_name(q->tmp, 0, 1234), "000{1234}.'~'");
  EXPECT_STREQ(tmp_name(q->tmp, 3, 1), "003{001}.'~'");
}

TEST_F(CollectionsTest, FirstCollectionIsInMemoryTheSecondAFile) {
  TmpHandle a = tmp_open(q->tmp, tmp_name(q->tmp, 2, 1), "w+");
  ASSERT_TRUE(a.memory);
  EXPECT_TRUE(entries("tmp").empty());
  TmpHandle b = tmp_open(q->tmp, tmp_name(q->tmp, 3, 1), "w+");
  ASSERT_FALSE(b.memory);
  ASSERT_NE(b.file, nullptr);
  EXPECT_TRUE(exists(own("003{001}.'~'")));
  EXPECT_EQ(entries("tmp").size(), 1u);  // the run's own directory, and nothing beside it

  EXPECT_EQ(tmp_size(q->tmp, a), 0);
  EXPECT_EQ(tmp_size(q->tmp, b), 0);
  const char line[] = "twenty bytes of text\n";  // 20 characters and the line feed
  ASSERT_EQ(tmp_append(q->tmp, line, a), 0);
  ASSERT_EQ(tmp_append(q->tmp, line, b), 0);
  EXPECT_EQ(tmp_size(q->tmp, a), 22);
  EXPECT_GE(tmp_size(q->tmp, b), 21);  // before anything was flushed

  // Both kinds hold CR LF once, and bytes a text file would not keep survive.
  ASSERT_EQ(tmp_append(q->tmp, "x\x1a\ry\nw\n", a), 0);
  ASSERT_EQ(tmp_append(q->tmp, "x\x1a\ry\nw\n", b), 0);
  const std::string want = "> twenty bytes of text\r\nx\x1a\ry\r\nw\r\n";
  EXPECT_EQ(copied(a, "> "), want);
  EXPECT_EQ(copied(b, "> "), want);
  // A copy leaves the collection whole and ready for more.
  EXPECT_EQ(tmp_size(q->tmp, b), 31);
  ASSERT_EQ(tmp_append(q->tmp, "z\n", b), 0);
  EXPECT_EQ(copied(b), "twenty bytes of text\r\nx\x1a\ry\r\nw\r\nz\r\n");

  q->tmp.slots[0] = CollectionSlot{a, 1, 2};
  q->tmp.slots[1] = CollectionSlot{b, 1, 3};
  tmp_release(q->tmp, 1);
  EXPECT_FALSE(q->tmp.slots[0].handle);
  EXPECT_FALSE(q->tmp.slots[1].handle);
  EXPECT_TRUE(entries(q->tmp.own_dir).empty());
  // The memory collection is free again.
  EXPECT_TRUE(tmp_open(q->tmp, tmp_name(q->tmp, 2, 1), "w+").memory);
}

// With no descriptor left for the process to open, a collection file is read back through
// its own: every line still reaches the output, and lines appended after the copy follow
// the others.
TEST_F(CollectionsTest, CopyNeedsNoDescriptorOfItsOwn) {
  TmpHandle mem = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  TmpHandle file = tmp_open(q->tmp, tmp_name(q->tmp, 2, 0), "w+");
  ASSERT_TRUE(mem.memory);
  ASSERT_FALSE(file.memory);
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(tmp_append(q->tmp, line.c_str(), file), 0);
    want += line.substr(0, line.size() - 1) + "\r\n";
  }
  host::File* out = host::file_open("copy.txt", "w");
  ASSERT_NE(out, nullptr);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest_free = 0;
  while (fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
  struct rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  tmp_copy(q->tmp, out, file);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  host::file_close(out);
  EXPECT_TRUE(read_file("copy.txt") == want);
  ASSERT_EQ(tmp_append(q->tmp, "last\n", file), 0);
  EXPECT_TRUE(copied(file) == want + "last\r\n");
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
}

// A collection file or spill file that is a log of the run is refused, reported as an
// output that cannot be opened, and the log stays as it was.
TEST_F(CollectionsTest, ALogOfTheRunIsNoCollection) {
  LogFiles logs;
  q->tmp.logs = &logs;
  testing::internal::CaptureStderr();
  TmpHandle mem = tmp_open(q->tmp, tmp_name(q->tmp, 1, 1), "w+");
  ASSERT_TRUE(mem.memory);
  TmpHandle other = tmp_open(q->tmp, tmp_name(q->tmp, 3, 1), "w+");  // makes the directory
  ASSERT_TRUE(other);
  const std::string log1 = own("002{001}.'~'");
  const std::string log2 = own("999{999}.'~'");
  testing_files::write_file(log1, "a log\n");
  testing_files::write_file(log2, "another\n");
  for (const std::string& name : {log1, log2}) {
    host::FileId id;
    ASSERT_TRUE(host::path_id(name, id));
    log_to_read(logs, id);
  }
  TmpHandle file = tmp_open(q->tmp, tmp_name(q->tmp, 2, 1), "w+");
  EXPECT_FALSE(file);
  EXPECT_TRUE(file.refused);
  // What does not fit the memory is dropped, and the spill file reported once.
  std::string big(61439, 'x');
  ASSERT_EQ(tmp_append(q->tmp, big.c_str(), mem), 0);
  EXPECT_NE(tmp_append(q->tmp, "more\n", mem), 0);
  EXPECT_NE(tmp_append(q->tmp, "more\n", mem), 0);
  EXPECT_EQ(tmp_size(q->tmp, mem), 61439);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "can't open output file : " + log1 + "\ncan't open output file : " + log2 + "\n");
  EXPECT_EQ(q->tmp.lost, 2);
  EXPECT_EQ(read_file(log1), "a log\n");
  EXPECT_EQ(read_file(log2), "another\n");
  tmp_close(q->tmp, mem, "");
  EXPECT_EQ(read_file(log2), "another\n");
  tmp_release_all(q->tmp);
  EXPECT_EQ(read_file(log1), "a log\n");
}

TEST_F(CollectionsTest, ReleaseTakesOnlyTheBlocksCollections) {
  TmpHandle a = tmp_open(q->tmp, tmp_name(q->tmp, 4, 1), "w+");
  TmpHandle b = tmp_open(q->tmp, tmp_name(q->tmp, 4, 2), "w+");
  TmpHandle c = tmp_open(q->tmp, tmp_name(q->tmp, 5, 1), "w+");
  q->tmp.slots[0] = CollectionSlot{a, 1, 4};
  q->tmp.slots[1] = CollectionSlot{b, 2, 4};
  q->tmp.slots[2] = CollectionSlot{c, 1, 5};
  tmp_release(q->tmp, 1);
  EXPECT_FALSE(q->tmp.slots[0].handle);
  EXPECT_TRUE(q->tmp.slots[1].handle);
  EXPECT_FALSE(q->tmp.slots[2].handle);
  EXPECT_EQ(entries(q->tmp.own_dir), std::vector<std::string>{"004{002}.'~'"});
  tmp_release(q->tmp, 2);
  EXPECT_TRUE(entries(q->tmp.own_dir).empty());
}

TEST_F(CollectionsTest, SpillsAt61439BytesAndCopiesEverything) {
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  ASSERT_TRUE(h.memory);
  // 79 characters and a line feed: 81 bytes each once held.
  std::string line(79, 'a');
  line += '\n';
  std::string want;
  int lines = 0;
  while (tmp_size(q->tmp, h) + 81 <= 61439) {
    ASSERT_EQ(tmp_append(q->tmp, line.c_str(), h), 0);
    want += std::string(79, 'a') + "\r\n";
    ++lines;
  }
  EXPECT_TRUE(entries("tmp").empty());  // no directory before a file is needed
  long held = tmp_size(q->tmp, h);
  // A line without line feed fills the collection to its last byte, then spills.
  std::string filler(static_cast<std::size_t>(61439 - held), 'f');
  ASSERT_EQ(tmp_append(q->tmp, filler.c_str(), h), 0);
  EXPECT_EQ(tmp_size(q->tmp, h), 61439);
  EXPECT_TRUE(entries("tmp").empty());
  ASSERT_EQ(tmp_append(q->tmp, "tail\n", h), 0);
  want += filler + "tail\r\n";
  EXPECT_TRUE(exists(own("999{999}.'~'")));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(tmp_append(q->tmp, line.c_str(), h), 0);
    want += std::string(79, 'a') + "\r\n";
  }
  EXPECT_EQ(tmp_size(q->tmp, h), static_cast<long>(want.size()));
  EXPECT_EQ(copied(h), want);
  tmp_close(q->tmp, h, tmp_name(q->tmp, 1, 0));
  EXPECT_TRUE(entries(q->tmp.own_dir).empty());
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
}

TEST_F(CollectionsTest, LineEndAtTheLimitIsNotSplit) {
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  std::string big(61438 - 1, 'b');  // leaves one byte below the limit after the next text
  ASSERT_EQ(tmp_append(q->tmp, big.c_str(), h), 0);
  ASSERT_EQ(tmp_append(q->tmp, "c\n", h), 0);  // "c" fits, its CR LF does not
  EXPECT_EQ(copied(h), big + "c\r\n");
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
}

// Texts in zero-padded areas, appended with the area's size, are held as tmp_append holds
// them: in the memory collection up to and across its limit, in its spill file after it,
// and in a collection file; with line feeds at the end, just before it and inside, and
// padding that holds line feeds; with CR LF line ends and with LF ones.
TEST_F(CollectionsTest, PaddedTextsAreHeldAsTheirText) {
  for (bool lf_only : {false, true}) {
    SCOPED_TRACE(lf_only ? "LF" : "CR LF");
    TmpHandle mem = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+", lf_only);
    TmpHandle file = tmp_open(q->tmp, tmp_name(q->tmp, 2, 0), "w+", lf_only);
    ASSERT_TRUE(mem.memory);
    ASSERT_FALSE(file.memory);
    const std::string line_end = lf_only ? "\n" : "\r\n";
    std::string want;
    int round = 0;
    while (want.size() < 70000) {
      const int n = round % 41;
      // No line feed, or one at the end, one to four bytes before it.
      const int back = (round / 41) % 5;
      std::string text(static_cast<std::size_t>(n), static_cast<char>('a' + round % 26));
      if (back > 0 && n >= back) text[static_cast<std::size_t>(n - back)] = '\n';
      std::vector<char> area(text.begin(), text.end());
      area.push_back('\0');
      for (int i = 0; i < round % 20; ++i) area.push_back(i % 2 == 0 ? '\n' : 'p');
      ASSERT_EQ(tmp_append_padded(q->tmp, area.data(), area.size(), mem), 0);
      ASSERT_EQ(tmp_append_padded(q->tmp, area.data(), area.size(), file), 0);
      for (char c : text) want += c == '\n' ? line_end : std::string(1, c);
      ASSERT_EQ(tmp_size(q->tmp, mem), static_cast<long>(want.size())) << round;
      ++round;
    }
    EXPECT_TRUE(copied(mem) == want);
    EXPECT_TRUE(copied(file) == want);
    tmp_release_all(q->tmp);
    EXPECT_TRUE(entries("tmp").empty());
  }
}

TEST_F(CollectionsTest, SpillFileThatCannotBeOpenedIsFatal) {
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  q->tmp.slots[0] = CollectionSlot{h, 0, 1};
  std::string big(61439, 'x');
  ASSERT_EQ(tmp_append(q->tmp, big.c_str(), h), 0);
  q->tmp.dir = "missing\\";
  testing::internal::CaptureStderr();
  try {
    tmp_append(q->tmp, "more\n", h);
    ADD_FAILURE() << "no fatal error";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, kExitAbnormal);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("can't open temporary file.: ", 0), 0u);
  tmp_release_all(q->tmp);
  EXPECT_FALSE(q->tmp.slots[0].handle);
  EXPECT_TRUE(tmp_open(q->tmp, "unused", "w+").memory);
}

TEST_F(CollectionsTest, ReleaseAllRemovesEveryFileEvenOutsideTheTable) {
  TmpHandle a = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  TmpHandle b = tmp_open(q->tmp, tmp_name(q->tmp, 2, 0), "w+");
  TmpHandle c = tmp_open(q->tmp, tmp_name(q->tmp, 3, 0), "w+");  // not yet in a slot
  q->tmp.slots[4] = CollectionSlot{a, 0, 1};
  q->tmp.slots[7] = CollectionSlot{b, 0, 2};
  ASSERT_TRUE(c);
  std::string big(70000, 'x');
  ASSERT_EQ(tmp_append(q->tmp, big.c_str(), a), 0);
  EXPECT_EQ(entries(q->tmp.own_dir).size(), 3u);  // two collection files and the spill file
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
  for (const CollectionSlot& s : q->tmp.slots) EXPECT_FALSE(s.handle);
}

TEST_F(CollectionsTest, WithoutMemoryEveryCollectionIsAFile) {
  tmp_free(q->tmp);
  TmpHandle h = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  ASSERT_FALSE(h.memory);
  ASSERT_EQ(tmp_append(q->tmp, "line\n", h), 0);
  EXPECT_EQ(copied(h), "line\r\n");
  tmp_close(q->tmp, h, tmp_name(q->tmp, 1, 0));
  EXPECT_TRUE(entries(q->tmp.own_dir).empty());
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
  q->tmp.dir = "missing\\";
  EXPECT_FALSE(tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+"));
}

// A collection file is copied from its buffer while that holds it whole, and read back once
// part of it reached the file: both give every byte, before and after more appends, and its
// close leaves nothing behind either way.
TEST_F(CollectionsTest, ACollectionFileCopiesTheSameFromItsBufferAndFromTheFile) {
  for (std::size_t lines : {0u, 1u, 2900u, 2990u, 3100u, 7000u}) {
    SCOPED_TRACE(lines);
    TmpHandle mem = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
    TmpHandle file = tmp_open(q->tmp, tmp_name(q->tmp, 2, 0), "w+");
    ASSERT_TRUE(mem.memory);
    ASSERT_FALSE(file.memory);
    std::string want;
    for (std::size_t i = 0; i < lines; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_EQ(tmp_append(q->tmp, line.c_str(), file), 0);
      want += line.substr(0, line.size() - 1) + "\r\n";
    }
    EXPECT_TRUE(copied(file, "> ") == "> " + want);
    ASSERT_EQ(tmp_append(q->tmp, "last\n", file), 0);
    EXPECT_TRUE(copied(file) == want + "last\r\n");
    EXPECT_EQ(tmp_size(q->tmp, file), static_cast<long>(want.size() + 6));
    tmp_close(q->tmp, file, tmp_name(q->tmp, 2, 0));
    tmp_close(q->tmp, mem, "");
    EXPECT_TRUE(entries(q->tmp.own_dir).empty());
  }
  tmp_release_all(q->tmp);
  EXPECT_TRUE(entries("tmp").empty());
}

// Files planted in TMP under the names of collection files, a regular one and a link, are
// neither read nor written: the run's collections are in a directory of its own. Inside it
// a name that exists is never opened, not even through a link.
TEST_F(CollectionsTest, FilesPlantedUnderCollectionNamesAreLeftAlone) {
  tmp_free(q->tmp);
  testing_files::write_file("tmp/001{000}.'~'", "planted\n");
  std::filesystem::create_symlink("../victim", "tmp/002{000}.'~'");
  TmpHandle a = tmp_open(q->tmp, tmp_name(q->tmp, 1, 0), "w+");
  TmpHandle b = tmp_open(q->tmp, tmp_name(q->tmp, 2, 0), "w+");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_EQ(tmp_append(q->tmp, "mine\n", a), 0);
  ASSERT_EQ(tmp_append(q->tmp, "mine too\n", b), 0);
  EXPECT_EQ(copied(a), "mine\r\n");
  EXPECT_EQ(copied(b), "mine too\r\n");
  std::filesystem::create_symlink("../../victim", own("003{000}.'~'"));
  testing_files::write_file(own("004{000}.'~'"), "planted\n");
  EXPECT_FALSE(tmp_open(q->tmp, tmp_name(q->tmp, 3, 0), "w+"));
  EXPECT_FALSE(tmp_open(q->tmp, tmp_name(q->tmp, 4, 0), "w+"));
  EXPECT_EQ(read_file(own("004{000}.'~'")), "planted\n");
  std::filesystem::remove(own("003{000}.'~'"));
  std::filesystem::remove(own("004{000}.'~'"));
  tmp_release_all(q->tmp);
  EXPECT_FALSE(exists("victim"));
  EXPECT_EQ(read_file("tmp/001{000}.'~'"), "planted\n");
  std::vector<std::string> left = entries("tmp");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"001{000}.'~'", "002{000}.'~'"}));
}

}  // namespace
}  // namespace qor
