#include "platform/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace qor::host {
namespace {

class HostFiles : public testing::Test {
 protected:
  void SetUp() override { scratch_ = std::make_unique<testing_files::ScratchDir>(); }
  void TearDown() override { scratch_.reset(); }
  std::unique_ptr<testing_files::ScratchDir> scratch_;
};

TEST(HostPath, SeparatorsAndTheTrailingDot) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"OUT\\SUB\\FILE.TXT", "OUT/SUB/FILE.TXT"},
      {"MAIL.", "MAIL"},
      {"DIR\\MAIL.", "DIR/MAIL"},
      {".", "."},
      {"..", ".."},
      {"..\\X", "../X"},
      {"C:\\LOG\\A.TXT", "C:/LOG/A.TXT"},
      {"\x95\x5c.TXT", "\x95\x5c.TXT"},  // a Shift-JIS second byte 0x5C stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(to_host_path(c.dos), c.host);
  }
}

TEST_F(HostFiles, TextModeWritesCrLfAndReadsItBack) {
  File* f = file_open("T.TXT", "w");
  ASSERT_NE(f, nullptr);
  file_puts(f, "one\ntwo\n");
  file_write_raw(f, "raw\r\n", 5);
  file_close(f);
  EXPECT_EQ(testing_files::read_file("T.TXT"), "one\r\ntwo\r\nraw\r\n");
  // Set to LF line ends, a text stream writes every way the line feeds as they are; what
  // it wrote with CR LF before stays.
  f = file_open("T.TXT", "w");
  ASSERT_NE(f, nullptr);
  file_puts(f, "crlf\n");
  f->lf_only = true;
  file_puts(f, "one\ntwo\n");
  file_write(f, "a longer line of more than sixteen bytes\n", 41);
  file_printf(f, "%s\n", "printf");
  std::vector<char> padded{'p', 'a', 'd', '\n', '\0', '\n', 'x'};
  padded.resize(64, '\0');
  file_puts_padded(f, padded.data(), padded.size());
  file_close(f);
  EXPECT_EQ(testing_files::read_file("T.TXT"),
            "crlf\r\none\ntwo\na longer line of more than sixteen bytes\nprintf\npad\n");

  testing_files::write_file("R.TXT",
                            "a\r\nb\rc\n\x1a"
                            "after\n");
  f = file_open("R.TXT", "r");
  ASSERT_NE(f, nullptr);
  char buf[64];
  ASSERT_NE(file_gets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "a\n");
  ASSERT_NE(file_gets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "b\rc\n");                        // a lone carriage return is data
  EXPECT_EQ(file_gets(buf, sizeof buf, f), nullptr);  // Ctrl-Z ends the file
  file_close(f);
}

TEST_F(HostFiles, TextModeTranslatesLongAndManyLinesInOneWrite) {
  // Runs on both sides of the translation's piece size and of the stream's buffer size, many line
  // feeds in one write, and a text that ends without one.
  std::string text;
  for (std::size_t len :
       {0u, 1u, 500u, 1021u, 1022u, 1023u, 1024u, 1025u, 3000u, 8189u, 8190u, 8191u, 20000u}) {
    text += std::string(len, 'x') + "\n";
  }
  text += std::string(700, '\n') + std::string(2500, 'y');
  std::string expected;
  for (char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // In one write, line by line (each piece one line with its end, or the last without),
  // and in pieces of 1 to 999 bytes that end anywhere in the buffer.
  for (int way : {0, 1, 2}) {
    File* f = file_open("L.TXT", "w");
    ASSERT_NE(f, nullptr);
    if (way == 0) {
      EXPECT_EQ(file_write(f, text.data(), text.size()), 0);
    } else if (way == 1) {
      for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        std::size_t n = (nl == std::string::npos ? text.size() : nl + 1) - at;
        EXPECT_EQ(file_write(f, text.data() + at, n), 0);
        at += n;
      }
    } else {
      for (std::size_t at = 0, piece = 1; at < text.size(); piece = piece * 7 % 1000 + 1) {
        std::size_t n = std::min(piece, text.size() - at);
        EXPECT_EQ(file_write(f, text.data() + at, n), 0);
        at += n;
      }
    }
    file_close(f);
    EXPECT_EQ(testing_files::read_file("L.TXT"), expected) << way;
  }
}

// Short texts with a line feed at the edges of the sixteen-byte steps of the one-line write
// (none, first, last, at the start of the last sixteen bytes, just before the last byte),
// each after a text that leaves the buffer unaligned, are translated as any other text.
TEST_F(HostFiles, TextModeTranslatesLineFeedsAtEveryPlace) {
  File* f = file_open("E.TXT", "w");
  ASSERT_NE(f, nullptr);
  std::string expected;
  for (int n = 1; n <= 40; ++n) {
    for (int at : {-1, 0, n - 16, n - 2, n - 1}) {
      if (at < -1 || at >= n) continue;
      std::string text(static_cast<std::size_t>(n), 'a' + n % 26);
      if (at >= 0) text[static_cast<std::size_t>(at)] = '\n';
      ASSERT_EQ(file_write(f, "+", 1), 0);
      ASSERT_EQ(file_write(f, text.data(), text.size()), 0);
      expected += '+';
      for (char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
  }
  file_close(f);
  EXPECT_EQ(testing_files::read_file("E.TXT"), expected);
}

// Padded texts put into text and binary streams go in as file_puts puts them: one line, more
// lines, no line feed, a text the buffer's rest cannot hold, and one longer than the buffer.
TEST_F(HostFiles, PaddedTextsGoInAsFilePutsPutsThem) {
  for (const char* mode : {"w", "wb"}) {
    File* f = file_open("P.TXT", mode);
    File* g = file_open("Q.TXT", mode);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g, nullptr);
    for (int round = 0; round < 400; ++round) {
      const std::size_t n = round % 97 == 0 ? 70000 : static_cast<std::size_t>(round % 90);
      std::string text(n, static_cast<char>('a' + round % 26));
      if (n > 0) text[n - 1] = '\n';
      if (round % 7 == 0 && n > 3) text[n / 2] = '\n';
      std::vector<char> area(text.begin(), text.end());
      area.resize(n + 1 + round % 20, '\0');
      ASSERT_EQ(file_puts_padded(f, area.data(), area.size()), 0);
      ASSERT_EQ(file_puts(g, text.c_str()), 0);
    }
    file_close(f);
    file_close(g);
    EXPECT_EQ(testing_files::read_file("P.TXT"), testing_files::read_file("Q.TXT")) << mode;
  }
}

// A zero-terminated text in a padded area is copied as a text stream holds it, or refused:
// for every length around the sixteen-byte steps, line feeds at the edges of the steps and
// inside, padding that holds line feeds and other bytes after the zero, areas from exactly
// the text and its zero on and areas too small to hold the zero (read no further, as the
// sanitizers check), and room from too little to ample (written no further).
TEST(PaddedLines, AreCopiedAsATextStreamHoldsThemOrRefused) {
  for (bool lf_only : {false, true}) {
    SCOPED_TRACE(lf_only ? "LF" : "CR LF");
    for (int n = 0; n <= 70; ++n) {
      for (int at : {-1, 0, n - 33, n - 32, n - 17, n - 16, n - 2, n - 1}) {
        if (at < -1 || at >= n) continue;
        std::string text(static_cast<std::size_t>(n), static_cast<char>('a' + n % 26));
        if (at >= 0) text[static_cast<std::size_t>(at)] = '\n';
        std::string want;
        for (char c : text) want += c == '\n' && !lf_only ? std::string("\r\n") : std::string(1, c);
        const bool one_line = at < 0 || at == n - 1;
        for (int pad : {1, 2, 15, 16, 17, 31, 32, 40}) {
          std::vector<char> area(text.begin(), text.end());
          area.push_back('\0');
          for (int i = 1; i < pad; ++i) area.push_back(i % 3 == 0 ? '\n' : static_cast<char>(i));
          for (std::size_t readable : {area.size(), text.size() / 2}) {
            for (std::size_t room :
                 {want.size(), want.size() + 1, want.size() + 16, std::size_t{200}}) {
              std::vector<char> to(room);
              long got = copy_padded_line(to.data(), room, area.data(), readable, lf_only);
              if (got >= 0) {
                EXPECT_TRUE(one_line);
                EXPECT_EQ(std::string(to.data(), static_cast<std::size_t>(got)), want)
                    << n << " " << at << " " << pad << " " << readable << " " << room;
              }
#if defined(__SSE2__)
              // With room for the steps that read the text and its zero, a line is taken.
              if (one_line && readable == area.size() && room == 200 && pad >= 32) {
                EXPECT_GE(got, 0) << n << " " << at;
              }
#endif
            }
          }
        }
      }
    }
  }
}

// With the writer thread, streams of every kind (text, binary, appending) get the bytes
// they get without it, in order, while their full buffers are written in the background:
// through tells, flushes with the file read back, an emptying, a trim, a seek, and a removal
// of another file meanwhile.
TEST_F(HostFiles, AWriterThreadKeepsEveryStreamsBytesInPlace) {
  std::string want_text, want_bin, want_append;
  {
    FileWriter writer;
    File* text = file_open("T.TXT", "w");
    File* bin = file_open("B.BIN", "wb");
    File* append = file_open("A.TXT", "a");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(append, nullptr);
    for (int i = 0; i < 400; ++i) {
      std::size_t n = static_cast<std::size_t>(i * i * 131 % 20011 + 1);
      std::string piece(n, static_cast<char>('a' + i % 26));
      piece[n / 2] = '\n';
      ASSERT_EQ(file_write(text, piece.data(), n), 0);
      want_text += piece.substr(0, n / 2) + "\r\n" + piece.substr(n / 2 + 1);
      ASSERT_EQ(file_write(bin, piece.data(), n), 0);
      want_bin += piece;
      // A third of the piece, which stops before its line feed.
      ASSERT_EQ(file_write(append, piece.data(), n / 3), 0);
      want_append += piece.substr(0, n / 3);
      ASSERT_EQ(file_tell(bin), static_cast<long>(want_bin.size()));
      if (i % 97 == 0) {
        ASSERT_EQ(file_flush(text), 0);
        ASSERT_TRUE(testing_files::read_file("T.TXT") == want_text) << i;
      }
      if (i == 150) {
        ASSERT_EQ(file_empty(bin), 0);
        want_bin.clear();
        ASSERT_EQ(file_trim(append, 0), 0);
        testing_files::write_file("GONE.TXT", "x");
        ASSERT_EQ(remove_file("GONE.TXT"), 0);
      }
      if (i == 300) {
        ASSERT_EQ(file_seek(bin, 0, SEEK_END), 0);
        ASSERT_EQ(file_tell(bin), static_cast<long>(want_bin.size()));
      }
    }
    EXPECT_EQ(file_close(text), 0);
    EXPECT_EQ(file_close(bin), 0);
    EXPECT_EQ(file_close(append), 0);
  }
  EXPECT_GT(want_bin.size(), 100000u);
  EXPECT_TRUE(testing_files::read_file("T.TXT") == want_text);
  EXPECT_TRUE(testing_files::read_file("B.BIN") == want_bin);
  EXPECT_TRUE(testing_files::read_file("A.TXT") == want_append);
}

// Streams closed without waiting for the writer thread, trimmed while idle, and opened again
// at once to append: every file holds what file_close and a plain reopen give.
TEST_F(HostFiles, ClosesLeftToTheWriterThreadKeepEveryByte) {
  std::vector<std::string> want(40);
  {
    FileWriter writer;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        std::string name = "F";
        name += std::to_string(i);
        name += ".TXT";
        File* f = file_open_or_create(name);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(file_tell(f), static_cast<long>(want[static_cast<std::size_t>(i)].size()));
        // Some files outgrow their buffer, so that full buffers are on their way as well.
        const std::size_t n = static_cast<std::size_t>((i * 7919 + round * 104729) % 90000 + 1);
        std::string piece(n, static_cast<char>('a' + (i + round) % 26));
        ASSERT_EQ(file_write(f, piece.data(), n), 0);
        want[static_cast<std::size_t>(i)] += piece;
        if (i % 3 == 0) {
          ASSERT_EQ(file_trim(f, 0), 0);
        }
        if (i % 2 == 0) {
          ASSERT_EQ(file_close_later(f), 0);
          // Opened again while its bytes may still be on their way: they come first.
          f = file_open_or_create(name);
          ASSERT_NE(f, nullptr);
          ASSERT_EQ(file_tell(f), static_cast<long>(want[static_cast<std::size_t>(i)].size()));
          ASSERT_EQ(file_write(f, "z", 1), 0);
          want[static_cast<std::size_t>(i)] += 'z';
          ASSERT_EQ(file_close_later(f), 0);
        } else {
          ASSERT_EQ(file_close(f), 0);
        }
      }
    }
    ASSERT_EQ(finish_writes(), 0);
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    std::string name = "F";
    name += std::to_string(i);
    name += ".TXT";
    EXPECT_TRUE(testing_files::read_file(name) == want[static_cast<std::size_t>(i)]);
  }
}

TEST_F(HostFiles, BinaryModeAndRawReadsTranslateNothing) {
  testing_files::write_file("B.LOG", std::string("x\r\n\x1a\x00y", 6));
  File* f = file_open("B.LOG", "rb");
  ASSERT_NE(f, nullptr);
  char buf[16];
  EXPECT_EQ(file_read_raw(f, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), std::string("x\r\n\x1a\x00y", 6));
  EXPECT_EQ(file_read_raw(f, buf, sizeof buf), 0);
  file_close(f);
}

TEST_F(HostFiles, ExistingNamesAreFoundWhateverTheirCase) {
  std::filesystem::create_directory("Logs");
  testing_files::write_file("Logs/Session.Log", "hello\n");
  File* f = file_open("LOGS\\SESSION.LOG", "rb");
  ASSERT_NE(f, nullptr);
  file_close(f);
  EXPECT_TRUE(exists("logs\\session.log"));
  EXPECT_FALSE(exists("logs\\other.log"));
  // A new file gets the name as written.
  f = file_open("logs\\NEW.TXT", "w");
  ASSERT_NE(f, nullptr);
  file_close(f);
  EXPECT_TRUE(std::filesystem::exists("Logs/NEW.TXT"));
}

// Exact names (the modern profile): the name is the host's path; only the entry of that
// very name is found, and a new file of another case stands beside the old one.
TEST_F(HostFiles, ExactNamesAreTakenAsWritten) {
  struct ExactNames {
    ExactNames() { set_exact_names(true); }
    ~ExactNames() { set_exact_names(false); }
  } exact;
  EXPECT_EQ(to_host_path("OUT\\A.TXT"), "OUT\\A.TXT");
  EXPECT_EQ(to_host_path("MAIL."), "MAIL.");
  std::filesystem::create_directory("Logs");
  testing_files::write_file("Logs/Mixed.Log", "old\n");
  EXPECT_TRUE(exists("Logs/Mixed.Log"));
  EXPECT_FALSE(exists("LOGS/MIXED.LOG"));
  EXPECT_FALSE(exists("Logs/MIXED.LOG"));
  FileId id;
  EXPECT_FALSE(path_id("Logs/mixed.log", id));
  EXPECT_EQ(file_open("logs/Mixed.Log", "rb"), nullptr);
  File* f = file_open_or_create("Logs/MIXED.LOG");
  ASSERT_NE(f, nullptr);
  file_write_raw(f, "new", 3);
  file_close(f);
  EXPECT_EQ(testing_files::read_file("Logs/Mixed.Log"), "old\n");
  EXPECT_EQ(testing_files::read_file("Logs/MIXED.LOG"), "new");
}

TEST_F(HostFiles, OpenAtEndAppendsToAnExistingFileOnly) {
  testing_files::write_file("log.txt", "abc\r\n");
  File* f = file_open_at_end("LOG.TXT", "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_tell(f), 5);
  EXPECT_GE(file_puts(f, "d\n"), 0);
  EXPECT_EQ(file_close(f), 0);
  EXPECT_EQ(testing_files::read_file("log.txt"), "abc\r\nd\r\n");
  EXPECT_EQ(file_open_at_end("NEW.TXT", "r+"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("NEW.TXT"));
}

TEST_F(HostFiles, WritingStreamsBufferTellAndEmpty) {
  // Sizes below, at and above the buffer's growth steps and its full size.
  for (std::size_t size :
       {1u, 511u, 512u, 513u, 5000u, 8191u, 8192u, 8193u, 30000u, 32767u, 32768u, 32769u, 70000u}) {
    SCOPED_TRACE(size);
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('0' + i % 10);
    File* f = file_open("W.BIN", "wb");
    ASSERT_NE(f, nullptr);
    // Written in pieces of every length up to 64, so that pieces straddle the buffer's end.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < size; piece = piece % 64 + 1) {
      std::size_t n = std::min(piece, size - at);
      ASSERT_EQ(file_write(f, text.data() + at, n), 0);
      at += n;
      ASSERT_EQ(file_tell(f), static_cast<long>(at));
    }
    ASSERT_EQ(file_flush(f), 0);
    EXPECT_EQ(testing_files::read_file("W.BIN"), text);
    // Emptied after bytes reached the file, and again while they are only buffered.
    ASSERT_EQ(file_empty(f), 0);
    EXPECT_EQ(file_tell(f), 0);
    EXPECT_EQ(testing_files::read_file("W.BIN"), "");
    file_puts(f, "dropped");
    ASSERT_EQ(file_empty(f), 0);
    file_puts(f, "kept");
    ASSERT_EQ(file_trim(f, 0), 0);  // written out, buffer given back, writing goes on
    file_puts(f, "!");
    EXPECT_EQ(file_close(f), 0);
    EXPECT_EQ(testing_files::read_file("W.BIN"), "kept!");
  }
  // A file that held something before it was opened is emptied too.
  testing_files::write_file("OLD.TXT", "old\r\n");
  File* f = file_open_at_end("OLD.TXT", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(file_empty(f), 0);
  file_puts(f, "new\n");
  file_close(f);
  EXPECT_EQ(testing_files::read_file("OLD.TXT"), "new\r\n");
  // Append mode keeps appending after a seek, as stdio does.
  f = file_open("OLD.TXT", "ab");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_tell(f), 5);
  file_puts(f, "x");
  file_close(f);
  EXPECT_EQ(testing_files::read_file("OLD.TXT"), "new\r\nx");
}

TEST_F(HostFiles, WritingStreamsWriteToPipes) {
  // A pipe has no offsets: its bytes go in order all the same.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string name = "/dev/fd/" + std::to_string(fds[1]);
  File* f = file_open(name, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_puts(f, "one\n"), 0);
  EXPECT_EQ(file_flush(f), 0);
  EXPECT_EQ(file_puts(f, "two\n"), 0);
  EXPECT_EQ(file_close(f), 0);
  close(fds[1]);
  char buf[32] = {};
  std::string got;
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "one\r\ntwo\r\n");
}

// The one open of an output without marks gives what "r+" at the end and, when that fails,
// "w+" give, after a look-up of the name (path_id) or without one.
TEST_F(HostFiles, OpenOrCreateIsReadWriteAtTheEndElseCreate) {
  struct Case {
    const char* what;
    const char* name;
    const char* file;  // on disk beforehand, or null
    const char* text;  // what it holds
    bool probe;        // path_id asked first
  } cases[] = {
      {"existing", "LOG.TXT", "log.txt", "abc\r\n", false},
      {"existing, looked up", "LOG.TXT", "log.txt", "abc\r\n", true},
      {"existing empty", "E.TXT", "E.TXT", "", true},
      {"missing", "NEW.TXT", nullptr, "", false},
      {"missing, looked up", "NEW.TXT", nullptr, "", true},
      {"missing directory", "SUB\\X.TXT", nullptr, "", true},
  };
  auto open_plain = [](const char* name) {
    File* f = file_open_at_end(name, "r+");
    return f != nullptr ? f : file_open(name, "w+");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got[2];
    bool opened[2] = {};
    for (int fast = 0; fast < 2; ++fast) {
      testing_files::ScratchDir dir;
      if (c.file != nullptr) testing_files::write_file(c.file, c.text);
      FileId id;
      if (c.probe) path_id(c.name, id);
      File* f = fast != 0 ? file_open_or_create(c.name) : open_plain(c.name);
      opened[fast] = f != nullptr;
      if (f == nullptr) {
        EXPECT_EQ(errno, ENOENT);
        continue;
      }
      EXPECT_GE(file_puts(f, "d\n"), 0);
      FileId by_stream;
      ASSERT_TRUE(file_id(f, by_stream));
      EXPECT_EQ(file_close(f), 0);
      ASSERT_TRUE(path_id(c.name, id));
      EXPECT_EQ(id, by_stream);
      got[fast] = testing_files::read_file(to_host_path(resolve_path(c.name)));
    }
    EXPECT_EQ(opened[1], opened[0]);
    EXPECT_EQ(got[1], got[0]);
  }
}

TEST_F(HostFiles, AnExistenceTestDoesNotHideARemovalFromTheNextOpen) {
  testing_files::write_file("A.TXT", "x");
  EXPECT_TRUE(exists("A.TXT"));
  ASSERT_EQ(remove_file("A.TXT"), 0);
  testing_files::write_file("a.txt", "y");  // only a name of another case is left
  File* f = file_open("A.TXT", "rb");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  EXPECT_EQ(file_read_raw(f, buf, 1), 1);
  EXPECT_EQ(buf[0], 'y');
  file_close(f);
}

TEST_F(HostFiles, RenameNeverReplaces) {
  testing_files::write_file("LOG.TXT", "1");
  testing_files::write_file("AOG.TXT", "2");
  EXPECT_EQ(rename_noreplace("LOG.TXT", "AOG.TXT"), RenameResult::Refused);
  EXPECT_EQ(testing_files::read_file("AOG.TXT"), "2");
  EXPECT_EQ(rename_noreplace("LOG.TXT", "BOG.TXT"), RenameResult::Ok);
  EXPECT_EQ(testing_files::read_file("BOG.TXT"), "1");
  EXPECT_FALSE(std::filesystem::exists("LOG.TXT"));
  EXPECT_EQ(rename_noreplace("MISSING", "X"), RenameResult::Failed);
}

TEST_F(HostFiles, PrivateFilesRefuseASymbolicLink) {
  testing_files::write_file("target", "keep");
  std::filesystem::create_symlink("target", "001{002}.'~'");
  EXPECT_EQ(file_open_private("001{002}.'~'", "w+"), nullptr);
  EXPECT_EQ(testing_files::read_file("target"), "keep");
  File* f = file_open_private("003{004}.'~'", "w+");
  ASSERT_NE(f, nullptr);
  file_close(f);
}

TEST_F(HostFiles, ModificationTimeIsRefusedForWildcards) {
  testing_files::write_file("D.TXT", "");
  ASSERT_TRUE(set_file_time("D.TXT", 731488504));  // 1993-03-07 07:15:04 UTC
  std::tm tm{};
  ASSERT_TRUE(file_mtime("D.TXT", &tm));
  EXPECT_EQ(tm.tm_year, 93);
  EXPECT_FALSE(file_mtime("D*.TXT", &tm));
  EXPECT_FALSE(file_mtime("NONE.TXT", &tm));
}

TEST_F(HostFiles, WildcardsExpandSortedOrStayAsWritten) {
  testing_files::write_file("b.log", "");
  testing_files::write_file("a.log", "");
  testing_files::write_file("c.txt", "");
  EXPECT_EQ(expand_wildcard("*.log"), (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(expand_wildcard("*.none"), (std::vector<std::string>{"*.none"}));
  EXPECT_EQ(expand_wildcard("plain"), (std::vector<std::string>{"plain"}));
  // A directory written with a backslash, as a DOS name.
  ASSERT_TRUE(std::filesystem::create_directory("logs"));
  testing_files::write_file("logs/y.log", "");
  testing_files::write_file("logs/x.log", "");
  EXPECT_EQ(expand_wildcard("logs\\*.log"),
            (std::vector<std::string>{"logs\\x.log", "logs\\y.log"}));
  EXPECT_EQ(expand_wildcard("logs/*.log"), (std::vector<std::string>{"logs/x.log", "logs/y.log"}));
}

TEST_F(HostFiles, CommandInterpreterRunsText) {
  unsetenv("COMSPEC");
  EXPECT_EQ(run_command("echo hi > out.txt"), 0);
  EXPECT_EQ(testing_files::read_file("out.txt"), "hi\n");
  setenv("COMSPEC", "/nonexistent/shell", 1);
  EXPECT_NE(run_command("true"), 0);
  unsetenv("COMSPEC");
}

}  // namespace
}  // namespace qor::host

namespace qor::host {
namespace {

int g_reported_errno = 0;
std::string g_reported_name;

TEST(HostWriteErrors, AFullDiskIsReportedThroughTheHandler) {
  set_write_error_handler([](const File& f, int err) {
    g_reported_errno = err;
    g_reported_name = f.name;
  });
  File* f = file_open("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  file_puts(f, "lost\n");
  EXPECT_EQ(file_close(f), EOF);
  set_write_error_handler(nullptr);
  EXPECT_EQ(g_reported_errno, ENOSPC);
  EXPECT_EQ(g_reported_name, "/dev/full");
  // A flush reports it too, and a buffer that no longer fits is written straight away.
  g_reported_errno = 0;
  set_write_error_handler([](const File&, int err) { g_reported_errno = err; });
  f = file_open("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_puts(f, "x"), 0);
  EXPECT_EQ(file_flush(f), EOF);
  EXPECT_EQ(g_reported_errno, ENOSPC);
  EXPECT_TRUE(file_error(f));
  file_close(f);
  set_write_error_handler(nullptr);
}

struct ReportedWrite {
  std::string name;
  int err;
};
std::vector<ReportedWrite> g_reports;

// A write by the writer thread that fails is reported once, with its file's name and error,
// at the latest when another stream is closed; the report may end the run by an exception,
// which the writer's owner lets pass, and the writer starts anew without it.
TEST(HostWriteErrors, AFailedBackgroundWriteIsReportedAtTheNextClose) {
  g_reports.clear();
  set_write_error_handler([](const File& f, int err) { g_reports.push_back({f.name, err}); });
  const std::string piece(3000, 'x');
  {
    FileWriter writer;
    File* full = file_open("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Full buffers go to the thread; what the stream holds at its close is its own write.
    for (int i = 0; i < 20; ++i) file_write(full, piece.data(), piece.size());
    char name[] = "/tmp/qor_bg_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    File* other = file_open(name, "wb");
    ASSERT_NE(other, nullptr);
    file_write(other, "y", 1);
    file_close(other);
    std::remove(name);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports[0].name, "/dev/full");
    EXPECT_EQ(g_reports[0].err, ENOSPC);
    const std::size_t reported = g_reports.size();
    file_close(full);
    EXPECT_LE(g_reports.size(), reported + 1);  // at most the stream's own last write
  }
  // A handler that throws, as the program's does: the exception leaves the writer's scope.
  set_write_error_handler([](const File&, int) { throw 6; });
  File* full = nullptr;
  bool thrown = false;
  try {
    FileWriter writer;
    full = file_open("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    for (int i = 0; i < 200; ++i) file_write(full, piece.data(), piece.size());
    settle_writes();
    file_flush(full);
  } catch (int) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  set_write_error_handler(nullptr);
  file_close(full);
  // Without a failure the next writer reports nothing.
  g_reports.clear();
  set_write_error_handler([](const File& f, int err) { g_reports.push_back({f.name, err}); });
  {
    FileWriter writer;
    File* null = file_open("/dev/null", "wb");
    ASSERT_NE(null, nullptr);
    for (int i = 0; i < 20; ++i) file_write(null, piece.data(), piece.size());
    EXPECT_EQ(file_close(null), 0);
  }
  set_write_error_handler(nullptr);
  EXPECT_TRUE(g_reports.empty());
}

// Points standard output and standard error at the file NAME for the life of the object.
class StandardStreamsTo {
 public:
  explicit StandardStreamsTo(const std::string& name) {
    std::fflush(nullptr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    ::close(fd);
  }
  ~StandardStreamsTo() {
    std::fflush(nullptr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

TEST_F(HostFiles, AWriterThreadKeepsOutputAndMessagesInOrder) {
  std::string expected;
  {
    StandardStreamsTo both("both.txt");
    OutWriter writer;
    for (int i = 0; i < 120; ++i) {
      // Pieces from one byte to well past the writer's ring, a message now and then.
      std::size_t n = static_cast<std::size_t>(i * i * 37 % 700001 + 1);
      std::string piece(n, static_cast<char>('a' + i % 26));
      out_write(piece.data(), piece.size());
      expected += piece;
      if (i % 9 == 0) {
        std::string message = "message " + std::to_string(i) + "\n";
        err_write(message.data(), message.size());
        expected += message;
      }
    }
    out_write("end\n", 4);
    expected += "end\n";
  }
  std::ifstream in("both.txt", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(out_error(), 0);
}

TEST(HostWriteErrors, AWriterThreadKeepsTheErrorOfAFullDisk) {
  {
    StandardStreamsTo both("/dev/full");
    OutWriter writer;
    std::string piece(100000, 'x');
    for (int i = 0; i < 10; ++i) out_write(piece.data(), piece.size());
  }
  EXPECT_EQ(out_error(), ENOSPC);
}

}  // namespace
}  // namespace qor::host
