#include "input/log_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../bench/session_gen.h"
#include "input/reader_test_util.h"
#include "messages/fatal.h"
#include "support/utf8.h"

namespace qor {
namespace {

using test::LogFile;
using test::make_reader;
using test::Piece;
using test::read_pieces;
using test::read_text;
using test::TestReader;

const std::string kKanji = "\x93\xfa";  // one double-byte character

TEST(LogReader, LongLineIsCutIntoPiecesUnderOneNumber) {
  auto rd = make_reader();
  std::string line(300, 'x');
  auto pieces = read_pieces(*rd, line + "\nnext\n", 256);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (Piece{std::string(254, 'x') + "\n", 1, 1}));
  EXPECT_EQ(pieces[1], (Piece{std::string(46, 'x') + "\n", 0, 1}));
  EXPECT_EQ(pieces[2], (Piece{"next\n", 0, 2}));
}

TEST(LogReader, CutNeverSplitsADoubleByteCharacter) {
  auto rd = make_reader();
  std::string line = std::string(253, 'a') + kKanji + "bc\n";
  auto pieces = read_pieces(*rd, line, 256);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Piece{std::string(253, 'a') + "\n", 1, 1}));
  EXPECT_EQ(pieces[1], (Piece{kKanji + "bc\n", 0, 1}));
}

TEST(LogReader, LineFeedAfterAFullLine) {
  std::string data = std::string(254, 'y') + "\nz\n";
  {
    auto rd = make_reader();  // lf 1: the line is cut and an empty piece follows
    auto pieces = read_pieces(*rd, data, 256);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (Piece{std::string(254, 'y') + "\n", 1, 1}));
    EXPECT_EQ(pieces[1], (Piece{"\n", 0, 1}));
    EXPECT_EQ(pieces[2], (Piece{"z\n", 0, 2}));
  }
  {
    auto rd = make_reader();
    rd->opt.lf = 2;
    auto pieces = read_pieces(*rd, data, 256);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (Piece{std::string(254, 'y') + "\n", 0, 1}));
    EXPECT_EQ(pieces[1], (Piece{"z\n", 0, 2}));
  }
}

TEST(LogReader, LastLineWithoutLineFeedAndEmptyFile) {
  auto rd = make_reader();
  LogFile f("one\ntwo");
  log_begin_file(rd->reader, "a.log");
  char buf[256];
  std::uint32_t counter = 0;
  ASSERT_EQ(log_readline(rd->input(f.get()), buf, 256, counter), 0);
  EXPECT_STREQ(buf, "one\n");
  ASSERT_EQ(log_readline(rd->input(f.get()), buf, 256, counter), 0);
  EXPECT_STREQ(buf, "two\n");
  EXPECT_EQ(log_readline(rd->input(f.get()), buf, 256, counter), 1);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(rd->reader.proc + rd->reader.data_end + rd->reader.wr + rd->reader.pending, 0u);

  LogFile empty("");
  counter = 0;
  log_begin_file(rd->reader, "b.log");
  EXPECT_EQ(log_readline(rd->input(empty.get()), buf, 256, counter), 1);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(counter, 1u);
}

TEST(LogReader, NextFileStartsClean) {
  auto rd = make_reader();
  rd->opt.cr = 1;
  // The first file ends inside a line, with a lead byte and a carriage return pending.
  EXPECT_EQ(read_text(*rd, "abc\x82"), "abc\x82\n");
  EXPECT_EQ(read_text(*rd, "\xa0xyz\n"), "xyz\n");
  EXPECT_EQ(read_text(*rd, "pq\r"), "pq\n");
  EXPECT_EQ(read_text(*rd, "\nrs\n"), "\nrs\n");
}

TEST(LogReader, LineLongerThanTheTextAreaKeepsTwentyBytesPending) {
  auto rd = make_reader();  // the real area of 32768 bytes
  rd->opt.cr = 1;
  // The first refill hands out all but the last 20 bytes; the carriage return can only
  // discard what is still pending.
  std::string data = std::string(40000, 'a') + "\rXY\nend\n";
  auto pieces = read_pieces(*rd, data, 256);
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    text += pieces[i].text.substr(0, pieces[i].text.size() - 1);
    EXPECT_EQ(pieces[i].number, i + 1 == pieces.size() ? 2u : 1u);
  }
  EXPECT_EQ(text, std::string(32748, 'a') + "XYend");
  EXPECT_EQ(pieces.back().text, "end\n");

  // Without a carriage return nothing is lost, in any line area.
  for (int n : {256, 40000, 70000}) {
    SCOPED_TRACE(n);
    std::string long_line = std::string(50000, 'b') + kKanji + std::string(30000, 'c');
    auto whole = read_pieces(*rd, long_line + "\n", n);
    std::string joined;
    for (const Piece& p : whole) joined += p.text.substr(0, p.text.size() - 1);
    EXPECT_EQ(joined, long_line);
    EXPECT_EQ(whole.back().result, 0);
  }
}

TEST(LogReader, GiveBackAtTheEndOfAHandOut) {
  auto rd = make_reader();
  // The first refill hands out 32748 bytes, the last of them a lead byte: the piece of
  // that length gives it back across the refill.
  std::string line = std::string(32747, 'a') + kKanji + std::string(100, 'b');
  auto pieces = read_pieces(*rd, line + "\n", 32748 + 2);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Piece{std::string(32747, 'a') + "\n", 1, 1}));
  EXPECT_EQ(pieces[1], (Piece{kKanji + std::string(100, 'b') + "\n", 0, 1}));
}

TEST(LogReader, DoubleByteCharacterAcrossAReadIsRejoined) {
  auto rd = make_reader();
  std::string data = "ab" + kKanji + "cd\n";
  log_buffer_set_test_sizes(rd->reader, 32768, 3);  // the first read ends after the lead byte
  EXPECT_EQ(read_text(*rd, data), data);
  log_buffer_set_test_sizes(rd->reader, 64, 0);
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += kKanji;  // reads of 64 bytes end at odd places too
  EXPECT_EQ(read_text(*rd, "x" + wide + "\n"), "x" + wide + "\n");
}

TEST(LogReader, DroppedBytesAreNotTheEndOfTheFile) {
  auto rd = make_reader();
  rd->opt.es = 2;
  std::string noise(100000, '\x01');
  for (int i = 0; i < 5000; ++i) noise += "\x1b[1;31m";
  EXPECT_EQ(read_text(*rd, "a\n" + noise + "b\n"), "a\nb\n");
  EXPECT_EQ(read_text(*rd, noise), "");
}

TEST(LogReader, LineLengthAboveTheHandOutIsStillWhole) {
  auto rd = make_reader();
  const int n = 32767 + 2;  // ll 32767
  std::string line = std::string(32760, 'k') + "\n";
  auto pieces = read_pieces(*rd, line + line, n);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Piece{line, 0, 1}));
  EXPECT_EQ(pieces[1], (Piece{line, 0, 2}));
}

// A text area fitted to a long line length gives the same pieces as the far log buffer's:
// it only spares refills. Short line lengths leave the area as it is. A carriage return
// rewrites only what the area still holds of its line, so with cr 4 the lines stay
// shorter than the smaller area.
TEST(LogReader, AreaFittedToTheLineLengthGivesTheSamePieces) {
  struct Case {
    int n;
    std::size_t area;  // after fitting
  };
  const Case cases[] = {{256, 32768}, {4098, 32768}, {20002, 40104}, {32769, 65535}};
  for (int cr : {0, 4}) {
    std::string data;
    for (std::size_t len : {10, 4097, 20000, 32767, 32768, 40000, 70000, 5}) {
      if (cr == 4 && len > 32000) continue;
      data += std::string(len, 'a') + "\x1b[1m\rb" + kKanji + "\n";
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "cr " << cr << " n " << c.n);
      auto plain = make_reader();
      auto fitted = make_reader();
      for (TestReader* t : {plain.get(), fitted.get()}) t->opt.cr = cr;
      log_buffer_fit_lines(fitted->reader, static_cast<std::size_t>(c.n));
      EXPECT_EQ(fitted->reader.area, c.area);
      EXPECT_EQ(read_pieces(*fitted, data, c.n), read_pieces(*plain, data, c.n));
    }
  }
}

TEST(LogReader, ReadErrorIsReportedAndEndsTheFile) {
  auto rd = make_reader();
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qor_reader_dir_test";
  std::filesystem::create_directories(dir);
  host::File* f = host::file_open(dir.string(), "rb");  // reading a directory fails
  ASSERT_NE(f, nullptr);
  log_begin_file(rd->reader, "sessions/mail.log");
  char buf[256];
  std::uint32_t counter = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(log_readline(rd->input(f), buf, 256, counter), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't read log file : sessions/mail.log\n");
  EXPECT_EQ(rd->status.exit_status & 1, 1);
  host::file_close(f);
  std::filesystem::remove(dir);
}

TEST(LogReader, InterruptIsSeenAtTheRefill) {
  auto rd = make_reader();
  LogFile f("abc\n");
  char buf[256];
  std::uint32_t counter = 0;
  host::g_interrupted = 1;
  try {
    log_readline(rd->input(f.get()), buf, 256, counter);
    ADD_FAILURE() << "no interrupt";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, 5);
  }
  host::g_interrupted = 0;
}

// The same sessions, cleaned with several text-area sizes and read sizes, and with every
// byte taken by the cleanup's general step, give the same pieces: where a read ends must
// never show. The generated lines are shorter than the
// smallest area.
TEST(LogReader, TextDoesNotDependOnReadBoundaries) {
  std::string log;
  qor_bench::SessionGen gen(7);
  gen.fill(log, 120000);
  struct Settings {
    int cr, er, es, bs, lf, n;
  };
  const Settings settings[] = {
      {0, 2, 0, 2, 1, 256}, {1, 2, 2, 2, 2, 82}, {2, 0, 0, 0, 1, 256},
      {3, 2, 0, 0, 2, 100}, {1, 0, 2, 2, 1, 22}, {2, 2, 0, 2, 2, 256},
  };
  struct Sizes {
    std::size_t area, max_read;
    bool byte_steps = false;
  };
  const Sizes sizes[] = {{32768, 0}, {1500, 0},    {997, 0},         {4096, 7},
                         {2000, 1},  {32768, 333}, {32768, 0, true}, {997, 0, true}};
  for (const Settings& s : settings) {
    SCOPED_TRACE(testing::Message() << "cr " << s.cr << " er " << s.er << " es " << s.es << " bs "
                                    << s.bs << " lf " << s.lf << " n " << s.n);
    std::vector<Piece> first;
    for (const Sizes& z : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "area " << z.area << " read " << z.max_read << " steps " << z.byte_steps);
      auto rd = make_reader();
      rd->opt.cr = s.cr;
      rd->opt.er = s.er;
      rd->opt.es = s.es;
      rd->opt.bs = s.bs;
      rd->opt.lf = s.lf;
      rd->opt.bs_text = "$ ";
      log_buffer_set_test_sizes(rd->reader, z.area, z.max_read);
      rd->reader.byte_steps = z.byte_steps;
      auto pieces = read_pieces(*rd, log, s.n);
      if (first.empty()) {
        first = pieces;
        EXPECT_GT(first.size(), 1000u);
      } else {
        ASSERT_EQ(pieces.size(), first.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          ASSERT_EQ(pieces[i], first[i]) << "piece " << i;
        }
      }
    }
  }
}

// Copy mode takes runs of whole lines straight from the text area and leaves the rest to
// log_readline: together they must give the very bytes that log_readline gives alone, with
// lines at and around the room of the line area (cut or not, with a double-byte character
// at the cut, with lf 1 and 2), lines split by a carriage return with cr 2, runs of lines
// without a line feed in 64 bytes, many lines too long in one text area, a line longer than
// the text area and a last line without a line feed.
TEST(LogReader, TakenLinesMatchLineByLine) {
  std::string log;
  qor_bench::SessionGen gen(11);
  gen.fill(log, 60000);
  for (int len = 1; len < 300; ++len) {
    log += std::string(static_cast<std::size_t>(len), 'a') + "\n";
    if (len > 240) log += std::string(static_cast<std::size_t>(len - 1), 'b') + kKanji + "\n";
    log += std::string(static_cast<std::size_t>(len % 70), 'c') + "\r\n";
    // Two lines with cr 2, one too long without.
    if (len % 30 == 0) log += std::string(static_cast<std::size_t>(len), 'e') + "\r" + "ff\n";
  }
  // More lines too long than the cleanup keeps track of in one text area.
  for (int i = 0; i < 100; ++i) log += std::string(300, 'g') + "\nh\n";
  log += std::string(40000, 'd') + "\n" + "x\n\nlast";
  for (auto [lf, cr] : {std::pair{1, 0}, {2, 0}, {1, 2}, {2, 2}}) {
    for (int n : {256, 129, 128, 100, 60}) {
      for (auto [area, max_read] :
           {std::pair<std::size_t, std::size_t>{32768, 0}, {997, 0}, {4096, 7}}) {
        SCOPED_TRACE(testing::Message() << "lf " << lf << " cr " << cr << " n " << n << " area "
                                        << area << " read " << max_read);
        auto rd = make_reader();
        rd->opt.lf = lf;
        rd->opt.cr = cr;
        log_buffer_set_test_sizes(rd->reader, area, max_read);
        std::string one_by_one;
        for (const Piece& p : read_pieces(*rd, log, n)) one_by_one += p.text;

        LogFile f(log);
        log_begin_file(rd->reader, "test.log");
        std::vector<char> buf(static_cast<std::size_t>(n));
        std::uint32_t counter = 0;
        std::string taken;
        std::size_t in_runs = 0;
        for (;;) {
          const unsigned char* lines;
          if (std::size_t k = log_take_lines(rd->input(f.get()), n, lines); k != 0) {
            ASSERT_EQ(lines[k - 1], '\n');
            taken.append(reinterpret_cast<const char*>(lines), k);
            in_runs += k;
            continue;
          }
          if (log_readline(rd->input(f.get()), buf.data(), n, counter) != 0) break;
          taken.append(buf.data(), rd->reader.line_length);
        }
        ASSERT_EQ(taken, one_by_one);
        EXPECT_GT(in_runs, taken.size() / 8);
      }
    }
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The start of a log in the other encoding than u8 says is told once, and the log is read
// whole all the same: the bytes looked at come first. With md off the warning needs standard
// error to be a terminal, which it is not here.
TEST(LogReader, MismatchOfTheEncodingIsTold) {
  const std::string utf8_text = "Привет мир\n";  // 9 multi-byte
  const std::string sjis_text =
      "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\n";
  const std::string big = std::string(70000, 'a') + "\n";  // past the bytes looked at
  struct Case {
    std::string log;
    int md, u8;
    std::string told;
  };
  const Case cases[] = {
      {utf8_text + big, 1, 0, "s.log: looks like UTF-8 text, -u8 reads it so\n"},
      {sjis_text + big, 1, 1, "s.log: looks like Shift-JIS text, -u8- reads it so\n"},
      {utf8_text, 1, 1, ""},
      {sjis_text, 1, 0, ""},
      {"Привет\n", 1, 0, ""},  // too few characters to tell
      {utf8_text, 0, 0, ""},   // md off, standard error no terminal
      {"", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.log.substr(0, 40)));
    for (std::size_t max_read : {0, 1000}) {
      auto rd = make_reader();
      rd->opt.md = c.md;
      rd->opt.u8 = c.u8;
      rd->opt.er = 0;  // the bytes come out as they are
      log_buffer_set_test_sizes(rd->reader, 32768, max_read);
      LogFile f(c.log);
      log_begin_file(rd->reader, "s.log");
      testing::internal::CaptureStderr();
      log_tell_mismatch(rd->input(f.get()));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
      std::string all;
      std::vector<char> buf(100000);
      std::uint32_t counter = 0;
      while (log_readline(rd->input(f.get()), buf.data(), 100000, counter) == 0) {
        all.append(buf.data(), rd->reader.line_length);
      }
      EXPECT_EQ(all, c.log);
    }
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// With u8 a line cut at the line area never falls inside a character, and marks stay with
// their base: each piece is whole characters, and the pieces join to the line. Small areas
// and single-byte reads put the refills at every place.
TEST(LogReader, Utf8LinesAreCutBetweenCharacters) {
  std::string line;
  for (int i = 0; i < 40; ++i) line += i % 3 == 0 ? "日" : i % 3 == 1 ? "e\u0301\u0302" : "😀a";
  line += "\n";
  for (std::size_t area : {64, 32768}) {
    for (std::size_t max_read : {0, 1}) {
      for (int n = 8; n <= 40; ++n) {
        SCOPED_TRACE(testing::Message() << "area " << area << " read " << max_read << " n " << n);
        auto rd = make_reader();
        rd->opt.u8 = 1;
        log_buffer_set_test_sizes(rd->reader, area, max_read);
        std::string joined;
        for (const Piece& p : read_pieces(*rd, line, n)) {
          const std::string text = p.text.substr(0, p.text.size() - 1);
          const auto* s = reinterpret_cast<const unsigned char*>(text.data());
          ASSERT_EQ(utf8_cut(s, text.size(), text.size()), text.size());
          if (p.result == 1) {
            ASSERT_NE(text.size(), 0u);
            // The next piece does not start with a mark or inside a character.
            const std::string next = line.substr(joined.size() + text.size());
            const auto* t = reinterpret_cast<const unsigned char*>(next.data());
            ASSERT_FALSE(is_utf8_continuation(t[0]));
            ASSERT_NE(utf8_width(utf8_decode(t, t + next.size()).cp), 0)
                << testing::PrintToString(text) << " " << testing::PrintToString(next.substr(0, 8));
          }
          joined += text;
        }
        EXPECT_EQ(joined + "\n", line);
      }
    }
  }
}

// Every code point from U+0020 to U+FFFF that is a character (but the controls, which the
// cleanup drops), and a sample above, each followed by a blank and each at a line end:
// read with u8, in copy mode's line area, every line comes out unchanged.
TEST(LogReader, EveryUtf8CharacterComesThrough) {
  std::string log;
  std::size_t lines = 0;
  auto add = [&](char32_t cp) {
    unsigned char b[4];
    const std::string ch(reinterpret_cast<const char*>(b),
                         static_cast<std::size_t>(utf8_encode(cp, b)));
    log += ch + " \n" + ch + "\n";
    lines += 2;
  };
  for (char32_t cp = 0x20; cp <= 0xFFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || utf8_is_control(cp)) continue;
    add(cp);
  }
  for (char32_t cp = 0x10000; cp <= kMaxCodePoint; cp += 0x3FF) add(cp);
  for (int cr : {0, 4}) {
    SCOPED_TRACE(cr);
    auto rd = make_reader();
    rd->opt.u8 = 1;
    rd->opt.cr = cr;
    rd->opt.ee = 1;
    rd->opt.es = 2;
    const std::vector<Piece> pieces = read_pieces(*rd, log, 254);
    ASSERT_EQ(pieces.size(), lines);
    std::string joined;
    for (const Piece& p : pieces) joined += p.text;
    EXPECT_TRUE(joined == log);
  }
}

}  // namespace
}  // namespace qor
