#include "input/cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "input/reader_test_util.h"
#include "input/terminal_line.h"
#include "pattern/pattern.h"

namespace qor {
namespace {

using test::make_reader;
using test::read_text;
using test::TestReader;

struct CleanCase {
  std::string in;
  std::string out;
  int cr = 0;
  int er = 2;
  int es = 0;
  int bs = 2;
  const char* bs_text = "";
  int ee = 0;
  int u8 = 0;
};

// Each case is cleaned whole and again with the file read one byte at a time: the text
// must not depend on where a read ends.
void run_cases(const std::vector<CleanCase>& cases) {
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    for (std::size_t max_read : {0, 1, 2, 3}) {
      SCOPED_TRACE(max_read);
      auto rd = make_reader();
      rd->opt.cr = c.cr;
      rd->opt.er = c.er;
      rd->opt.es = c.es;
      rd->opt.bs = c.bs;
      rd->opt.bs_text = c.bs_text;
      rd->opt.ee = c.ee;
      rd->opt.u8 = c.u8;
      log_buffer_set_test_sizes(rd->reader, 32768, max_read);
      EXPECT_EQ(read_text(*rd, c.in), c.out);
    }
  }
}

TEST(Cleanup, CarriageReturns) {
  run_cases({
      {"abc\rxy\n", "abcxy\n", 0},
      {"abc\rxy\n", "xy\n", 1},
      {"abc\rxy\n", "abc\nxy\n", 2},
      {"abc\rxy\n", "abc\rxy\n", 3},
      {"abc\rxy\n", "abcxy\n", 7},
      {"abc\r\n", "abc\n", 0},
      {"abc\r\n", "abc\n", 1},
      {"abc\r\n", "abc\n", 2},
      {"abc\r\n", "abc\n", 3},
      {"1%\r2%\r3%\r\n", "3%\n", 1},
      {"1%\r2%\r\r\n", "2%\n", 1},  // CR CR LF ends the line
      // At the end of the data a carriage return has too few bytes after it and is dropped.
      {"abc\r", "abc\n", 2},
      {"abc\rx", "abcx\n", 1},
      {"abc\rxy", "xy\n", 1},
      // A lone CR discards only the pending line, never a finished one.
      {"one\ntwo\rX\n", "one\nX\n", 1},
  });
}

// A program that writes CR LF through a line discipline adding a CR of its own leaves
// CR CR LF. With cr 1 and 2 every carriage return up to a line feed goes with the line end;
// with cr 0 and 3 each is taken as before. Each case is read whole and with every size of
// read, so that a run of carriage returns is split at each of its places.
TEST(Cleanup, CarriageReturnsBeforeALineFeed) {
  struct Case {
    std::string in;
    std::string out[4];  // by cr
  };
  const Case cases[] = {
      {"Done\r\r\n", {"Done\n", "Done\n", "Done\n", "Done\r\n"}},
      {"abc\r\r\r\n", {"abc\n", "abc\n", "abc\n", "abc\r\r\n"}},
      {"abc\rxy\r\r\n", {"abcxy\n", "xy\n", "abc\nxy\n", "abc\rxy\r\n"}},
      // Carriage returns before another byte are each alone.
      {"ab\r\rcd\n", {"abcd\n", "cd\n", "ab\n\ncd\n", "ab\r\rcd\n"}},
      // Between lines, and at the end of the file with no line feed.
      {"one\r\r\ntwo\r\r\r\nthree\r\r",
       {"one\ntwo\nthree\n", "one\ntwo\nthree\n", "one\ntwo\nthree\n", "one\r\ntwo\r\r\nthree\n"}},
  };
  for (const Case& c : cases) {
    for (int cr = 0; cr <= 3; ++cr) {
      for (std::size_t max_read = 0; max_read <= c.in.size(); ++max_read) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(c.in) << " cr " << cr << " read " << max_read);
        auto rd = make_reader();
        rd->opt.cr = cr;
        log_buffer_set_test_sizes(rd->reader, 32768, max_read);
        EXPECT_EQ(read_text(*rd, c.in), c.out[cr]);
      }
    }
  }
}

TEST(Cleanup, Backspaces) {
  run_cases({
      {"abcd\b\bx\n", "abx\n"},
      {"abcd\x1d\x1dx\n", "abx\n"},
      {"abcd\b\bx\n", "abcdx\n", 0, 2, 0, 0},
      {"abcd\b\bx\n", "abcd\b\bx\n", 0, 0, 0, 0},
      {"\bab\n", "ab\n"},                // nothing to erase: ignored
      {"a\n\bb\n", "a\nb\n"},            // never erases a finished line
      {"ls -l\b \b\b \bx\n", "ls x\n"},  // echo of BS blank BS
      {"> \bx\n", "> x\n", 0, 2, 0, 2, "> "},
      {"a>\bx\n", "ax\n", 0, 2, 0, 2, "> "},  // only the whole pair protects
      {"name:\bx\n", "name:x\n", 0, 2, 0, 2, "?:"},
      {":\bx\n", ":x\n", 0, 2, 0, 2, "?:"},
      {"name:\bx\n", "namex\n"},
      {"ab#\bx\n", "ab#x\n", 0, 2, 0, 2, "> ?#"},  // second pair
      {"ab#\bx\n", "abx\n", 0, 2, 0, 2, "> ?"},    // an incomplete pair is not used
      // A kept escape sequence goes with the byte before it.
      {"ab\x1b[1m\b\n", "a\n"},
      {"ab\x1b[1mc\b\n", "ab\x1b[1m\n"},
      {"\x1b[1m\bz\n", "z\n"},  // a sequence opening the line: only the sequence goes
      {"x\n\x1b[1m\bz\n", "x\nz\n"},
      {"ab\x1b[1m\x1b[2J\b\n", "a\n"},  // every kept byte up to a plain one
      // With es on nothing of a sequence is left to remove.
      {"ab\x1b[1m\b\n", "a\n", 0, 2, 2},
      // A backspace ends a double-byte pairing.
      {"a\x82\xa0\b\n", "a\x82\n"},
  });
}

TEST(Cleanup, EscapeSequences) {
  run_cases({
      {"a\x1b[1mb\n", "ab\n", 0, 2, 2},
      {"a\x1b[1mb\n", "a\x1b[1mb\n", 0, 2, 0},
      {"a\x1bxb\n", "axb\n"},
      {"a\x1bxb\n", "a\x1bxb\n", 0, 0},
      {"a\x1b[?25hb\n", "a[?25hb\n"},
      {"\x1b=!!x\x1b)0y\x1bMz\x1b*\n", "xyz\n", 0, 2, 2},
      {"a\x1b[12", "a[12\n"},  // cut off by the end of the file: not recognised
      {"a\x1b", "a\n"},
      {"a\x1b", "a\x1b\n", 0, 0},
      {"a\x1b=!\n", "a=!\n"},
  });
}

// With ee every escape sequence is recognised; one cut by a line feed or by the end of the
// file, and a control string that is not ended or too long, is none, and with er its escape
// character alone goes.
TEST(Cleanup, EverySequenceWithEe) {
  const std::string long_title = "\x1b]0;" + std::string(4091, 't') + "\x07";  // 4096 bytes
  const std::string too_long = "\x1b]0;" + std::string(4092, 't') + "\x07";
  // The text of a line as the reader hands it out in pieces of 1022 bytes.
  auto pieces = [](const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); i += 1022) out += line.substr(i, 1022) + "\n";
    return out;
  };
  auto ee = [](std::string in, std::string out, int es = 2, int er = 2) {
    return CleanCase{std::move(in), std::move(out), 0, er, es, 2, "", 1};
  };
  run_cases({
      ee("\x1b[?2004h$ \n", "$ \n"),
      ee("a\x1b[>4;2mb\x1b[38;5;208mc\n", "abc\n"),
      ee("\x1b]0;user@host: ~\x07$ \n", "$ \n"),
      ee("\x1b]0;title\x1b\\$ \n", "$ \n"),
      ee("\x1b]8;;https://gcc.gnu.org/\x1b\\-Wall\x1b]8;;\x1b\\\n", "-Wall\n"),
      ee("\x1bPq#0\x07x\x1b\\y\n", "y\n"),  // BEL ends only an OSC
      ee("\x1bX1\x1b\\\x1b^2\x1b\\\x1b_3\x1b\\z\n", "z\n"),
      ee("\x1b(Ba\x1b)0b\x1b"
         "7c\x1b"
         "8d\x1b=e\x1b>f\x1bMg\n",
         "abcdefg\n"),
      ee("\x1b=!!x\n", "!!x\n"),  // two bytes with ee
      ee("\x1b*Fx\x1b$)Ay\n", "xy\n"),
      // Kept with es off, whole.
      ee("a\x1b]0;t\x07"
         "b\n",
         "a\x1b]0;t\x07"
         "b\n",
         0),
      ee("a\x1b[?25lb\n", "a\x1b[?25lb\n", 0),
      // Cut by a line feed or the end of the file, unterminated, too long: no sequence.
      ee("a\x1b[12\nb\n", "a[12\nb\n"),
      ee("a\x1b]0;ti\ntle\n", "a]0;ti\ntle\n"),
      ee("a\x1b[12", "a[12\n"),
      ee("a\x1b]0;title", "a]0;title\n"),
      ee("a\x1b(", "a(\n"),
      ee("a\x1b", "a\n"),
      ee("a\x1b", "a\x1b\n", 2, 0),
      ee("a\x1b]0;ti\ntle\n", "a\x1b]0;ti\ntle\n", 2, 0),
      ee("a" + long_title + "b\n", "ab\n"),
      ee("a" + too_long + "b\n", pieces("a]0;" + std::string(4092, 't') + "\ab")),
      ee("a\x1b\x01"
         "b\n",
         "ab\n"),
  });
  // The same bytes with ee off: the classic set alone.
  run_cases({
      {"\x1b[?2004h$ \n", "[?2004h$ \n", 0, 2, 2},
      {"\x1b(Bx\x1b"
       "7\n",
       "(Bx7\n", 0, 2, 2},
      {"\x1b=!!x\n", "x\n", 0, 2, 2},
  });
}

// With cr 4 the pending line has a cursor, as on a terminal: a lone carriage return goes
// to its start, writing overwrites, a line feed ends the line with all its text, and with
// ee and es the control sequences of one line edit it.
TEST(Cleanup, CarriageReturnsAsATerminal) {
  auto t = [](std::string in, std::string out, int es = 2, int ee = 1) {
    return CleanCase{std::move(in), std::move(out), 4, 2, es, 2, "", ee};
  };
  run_cases({
      t("abcdef\rXY\n", "XYcdef\n"),
      t("Done\r\r\n", "Done\n"),
      t("\r 1%\r 2%\r 9%\r 10%\r 50%\r100%\n", "100%\n"),
      t("abc\rX\nnext\rN\n", "Xbc\nNext\n"),
      t("abc\r\n", "abc\n"),
      t("abc\r", "abc\n"),
      // A narrow character over one half of a wide one leaves a blank in the other half.
      t("\x82\xa0\x82\xa2\rx\n", "x \x82\xa2\n"),
      t("\x82\xa0\x82\xa2\rxyz\n", "xyz \n"),
      t("ab\x82\xa0\rABCD\n", "ABCD\n"),
      // Erase in line, cursor moves, deletion and insertion.
      t("abcdef\r\x1b[Kxy\n", "xy\n"),
      t("abcdef\rab\x1b[0K\n", "ab\n"),
      t("abcdef\x1b[3D\x1b[K\n", "abc\n"),
      t("abc\x1b[2Kx\n", "   x\n"),
      t("abcdef\r\x1b[2Cx\n", "abxdef\n"),
      t("abcdef\x1b[Dx\n", "abcdex\n"),
      t("abcdef\r\x1b[2P\n", "cdef\n"),
      t("abc\r\x1b[2@\n", "  abc\n"),
      t("abc\r\x1b[@x\n", "xabc\n"),
      // Backspaces: at the end one erases, elsewhere it only moves back.
      t("abc\b\bX\n", "aX\n"),
      t("abc\r\bX\n", "Xbc\n"),
      t("abcd\x1b[2D\bX\n", "aXcd\n"),
      // A kept sequence is a unit of no columns; without ee a sequence edits nothing.
      t("a\x1b[1mb\rX\n", "X\x1b[1mb\n", 0),
      t("abc\r\x1b[Kx\n", "xbc\n", 2, 0),
      t("a\x1b]0;t\x07"
        "bc\rX\n",
        "Xbc\n"),
  });
}

// The cleanup with cr 4 against the plain replay of a terminal line, on random logs of
// the pieces that move the cursor or edit the line, read whole and a few bytes at a time.
TEST(Cleanup, TerminalLineMatchesTheReplay) {
  const std::string pieces[] = {
      "ab",       "xyz",
      "\r",       "\n",
      "\r\n",     "\b",
      "\x1b[K",   "\x1b[1K",
      "\x1b[2K",  "\x1b[3D",
      "\x1b[D",   "\x1b[5C",
      "\x1b[2P",  "\x1b[3@",
      "\x1b[1m",  "\x1b]0;t\x07",
      "\x82\xa0", "\x82",
      "\t",       "\x01",
      "\x1b",     "\x1b(B",
      " ",        "\x1b[0;1m",
      "\x1b[12",  "\x82\xa0\x82\xa2",
  };
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    std::string in;
    const int count = 1 + static_cast<int>(next() % 200);
    for (int i = 0; i < count; ++i) in += pieces[next() % std::size(pieces)];
    SCOPED_TRACE(testing::PrintToString(in));
    const std::string want = replay_terminal(in, 32768);
    for (std::size_t max_read : {0, 1, 5}) {
      auto rd = make_reader();
      rd->opt.cr = 4;
      rd->opt.ee = 1;
      rd->opt.es = 2;
      log_buffer_set_test_sizes(rd->reader, 32768, max_read);
      ASSERT_EQ(read_text(*rd, in, 4096), want) << "max_read " << max_read;
      // A line longer than a small area goes out in pieces, and reading goes on.
      log_buffer_set_test_sizes(rd->reader, 128, max_read);
      read_text(*rd, in, 4096);
    }
  }
}

// With u8 the text is UTF-8: with er each maximal ill-formed part goes, as do C1 controls
// and a byte-order mark opening the log; without er all stay. A backspace erases one
// column: a character with its marks, or half of a wide one, which leaves a blank.
TEST(Cleanup, Utf8Text) {
  auto u = [](std::string in, std::string out, int er = 2, int cr = 0, int es = 0) {
    return CleanCase{std::move(in), std::move(out), cr, er, es, 2, "", 0, 1};
  };
  const std::string text = "Привет мир ✓ 你好 안녕 😀 e\u0301 ｶﾞ\u00a0x\n";
  run_cases({
      u(text, text),
      u("a\xc3"
        "b\n",
        "ab\n"),  // truncated
      u("a\xe2\x82"
        "b\xf0\x9f\x98"
        "c\n",
        "abc\n"),
      u("a\xe2\x82\n", "a\n"),  // cut by a line end
      u("a\xe2\x82", "a\n"),    // ... by the end of the file
      u("a\xe2\x01\x82"
        "b\n",
        "ab\n"),  // ... by a control byte
      u("a\xe2\x1b[1m\x82"
        "b\n",
        "ab\n", 2, 0, 2),  // ... by an escape sequence
      u("a\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf"
        "b\n",
        "ab\n"),  // overlong
      u("a\xed\xa0\x80\xed\xbf\xbf"
        "b\n",
        "ab\n"),  // surrogates
      u("a\xf4\x90\x80\x80\xf5\x80\xff"
        "b\n",
        "ab\n"),  // above U+10FFFF
      u("a\x80\xbf\x82\xa0"
        "b\n",
        "ab\n"),  // stray continuation bytes (Shift-JIS)
      u("a\xc2\x85\xc2\x9f\xc2\x80"
        "b\xc2\xa0\n",
        "ab\xc2\xa0\n"),  // C1 controls
      u("\xef\xbb\xbf"
        "ab\n",
        "ab\n"),
      u("a\xef\xbb\xbf"
        "b\n",
        "a\xef\xbb\xbf"
        "b\n"),           // not at the start: a character
      u("\xef\xbb", ""),  // no mark: an ill-formed part
      // Without er every byte stays.
      u("\xef\xbb\xbf"
        "a\xc3"
        "b\xc2\x85\xed\xa0\x80\n",
        "\xef\xbb\xbf"
        "a\xc3"
        "b\xc2\x85\xed\xa0\x80\n",
        0),
      // Backspaces over narrow, wide and combining characters.
      u("aπ\bc\n", "ac\n"),
      u("a你\bc\n", "a c\n"),
      u("a你\b\bc\n", "ac\n"),
      u("a你好\b\b\b\bc\n", "ac\n"),
      u("ae\u0301\u0302\bc\n", "ac\n"),
      u("\u0301\bc\n", "c\n"),      // a mark with no base before it goes alone
      u("aé\x1b[1m\bc\n", "ac\n"),  // a kept sequence goes with the character before
      // Carriage returns by characters and columns.
      u("x日本\rab\n", "ab 本\n", 2, 4),
      u("日本\rabcd\n", "abcd\n", 2, 4),
      u("ab\rе\u0301\n", "е\u0301b\n", 2, 4),
      {"日本\r\x1b[C\x1b[Kx\n", " x\n", 4, 2, 2, 2, "", 1, 1},
  });
  // The same bytes with u8 off take the Shift-JIS rules.
  run_cases(
      {{"a\xc2\x85"
        "b\n",
        "a\xc2\x85"
        "b\n"}});
}

TEST(Cleanup, DoubleByteCharacters) {
  run_cases({
      {"\x82\xa0\n", "\x82\xa0\n"},
      {"\x82\x01\xa0\n", "\x82\xa0\n"},  // the stray byte between the halves is dropped
      {"\x82"
       "5\xa0\n",
       "\x82\xa0\n"},  // a digit between the halves is lost
      {"\x82"
       "5 \n",
       "5 \n"},  // no second byte: the lead goes
      {"\x82"
       "5x\n",
       "\x82x\n"},  // x is a second byte: it replaces the 5
      {"\x82\x01"
       "5\n",
       "5\n"},
      {"a\x82\n", "a\n"},
      {"a\x82\n", "a\x82\n", 0, 0},
      {"a\x82\r\n", "a\n"},
      {"a\x82\x1b[1mb\n", "a\x1b[1mb\n"},  // the lead before an escape goes
      {"a\x82\x1b[1mb\n", "a\x82\x1b[1mb\n", 0, 0},
      {"\x82\x82\x82\xa0\n", "\x82\x82\x82\xa0\n"},  // a lead byte is also a second byte
      {"\x82\x82\xa0\n", "\x82\x82\n"},              // 0xA0 alone is dropped
      {"\xb1\xdf\n", "\xb1\xdf\n"},                  // half-width katakana
      {"\x82", "\x82\n"},                            // at the end of the file the lead stays
  });
}

TEST(Cleanup, ControlBytes) {
  run_cases({
      {"a\x1c"
       "b\tc\x07\n",
       "a b\tc\x07\n"},
      {std::string("a\x00\x01\x02\x03\x04\x05\x06\x7f\x80\xa0\xfd\xfe\xff"
                   "b\n",
                   16),
       "ab\n"},
      {std::string("a\x00\x01\x7f\x80\xa0\xfd\xfe\xff"
                   "b\n",
                   11),
       std::string("a\x00\x01\x7f\x80\xa0\xfd\xfe\xff"
                   "b\n",
                   11),
       0, 0},
      {"\x0e\x0f\x10\x1f\n", "\n"},
  });
}

// Runs of printable bytes and katakana, runs of double-byte characters and runs of UTF-8
// text are moved 16 bytes at a time, and line feeds, escape sequences, control bytes,
// ill-formed UTF-8 and backspaces at the end of a terminal line are handled beside that
// scan. Each special byte is
// put at every place of a 16-byte block after runs of every length, behind 0 to 17 bytes
// already dropped (the distance the cleaned text lags the raw one), and the text must be
// the same as when the file comes one byte at a time and the scan never has 16 bytes, and
// as when every byte takes the general step.
TEST(Cleanup, BlockScanMatchesByteSteps) {
  const std::string specials[] = {
      "\n",
      "\r\n",
      "\r\r\n",
      "\rx",
      "\x1b[1;32m",
      "\x1b[0123456789;;1m",
      "\x1bx",
      "\x1b[?25l",
      "\x1b=!!",
      "\x1bM",
      "\x82\xa0",
      "\x82\xa0\x93\xfa\x82",
      "\x82\x01\xa0",
      "\x82"
      "5",
      "\xb1\xdf\xa0\xa1",
      // Runs of double-byte characters longer than a block: second bytes of both ranges,
      // lead bytes as second bytes, and a run ending in a lead byte alone.
      "\x82\xa0\x88\x40\xe0\x7e\xfc\xfc\x81\x81\x9f\x80\x93\xfa\x82\xa0\x82\xa0",
      "\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82",
      "\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\xfd",
      "\x08",
      "\x01\x7f",
      std::string(1, '\0'),
      "\x1c\t\x07",
      "\xfd\xff",
      "\x1b]0;title\x07",
      "\x1b]8;;u\x1b\\",
      "\x1b(B\x1b"
      "7",
      "\x1b]0;ti",
      // UTF-8 and the terminal line: characters, ill-formed parts, C1 controls, backspaces
      // over each kind, cursor moves.
      "\xe5\xad\x97\xc3\xa9\xf0\x9f\x98\x80",
      "\xe2\x82\xc0\xaf\xed\xa0\x80\xc2\x85\xff",
      "\xe5\xad\x97\x08\x08x\x08",
      "e\xcc\x81\x08\x1b[1m\x08 \x08",
      "\x08 \x08\x08 \x08\x1d",
      "\rab\x1b[D\x08\x1b[K",
  };
  struct Options {
    int cr, er, es, ee = 0, u8 = 0;
  };
  const Options options[] = {{0, 2, 0},       {1, 0, 2},       {2, 2, 2},       {3, 0, 0},
                             {0, 2, 2, 1},    {1, 0, 0, 1},    {0, 2, 2, 1, 1}, {0, 0, 0, 1, 1},
                             {4, 2, 2, 1, 1}, {4, 0, 2, 1, 1}, {4, 2, 0, 1, 1}, {4, 2, 2, 1, 0},
                             {4, 2, 2, 0, 0}};
  for (const Options& o : options) {
    auto whole = make_reader();
    auto bytes = make_reader();
    auto steps = make_reader();  // every byte by the general step
    for (TestReader* rd : {whole.get(), bytes.get(), steps.get()}) {
      rd->opt.cr = o.cr;
      rd->opt.er = o.er;
      rd->opt.es = o.es;
      rd->opt.ee = o.ee;
      rd->opt.u8 = o.u8;
    }
    log_buffer_set_test_sizes(bytes->reader, 32768, 1);
    steps->reader.byte_steps = true;
    for (const std::string& special : specials) {
      for (int lag : {0, 1, 15, 16, 17}) {
        for (int before : {0, 1, 2, 7, 14, 15, 16, 17, 31, 32, 33}) {
          for (int after : {0, 1, 16, 40}) {
            std::string in;
            for (int i = 0; i < lag; ++i) in += "\r\n";
            in += std::string(static_cast<std::size_t>(before), 'a') + special +
                  std::string(static_cast<std::size_t>(after), '\xb5') + "z\n";
            SCOPED_TRACE(testing::Message()
                         << "cr " << o.cr << " er " << o.er << " es " << o.es << " ee " << o.ee
                         << " u8 " << o.u8 << " " << testing::PrintToString(in));
            const std::string text = read_text(*whole, in);
            ASSERT_EQ(text, read_text(*bytes, in));
            ASSERT_EQ(text, read_text(*steps, in));
          }
        }
      }
    }
  }
  // Katakana go with the printable bytes around them.
  auto rd = make_reader();
  std::string kana = "ab\xb1\xb2\xb3 \xdf\xa1";
  EXPECT_EQ(read_text(*rd, kana + kana + kana + "\n"), kana + kana + kana + "\n");
}

// Control sequences are measured 16 bytes at a time when enough raw bytes follow: every
// parameter count up to past that window, with every byte after the parameters, gives the
// text of byte-at-a-time cleaning, where the escape filter measures it.
TEST(Cleanup, ControlSequenceLengthMatchesTheFilter) {
  const std::string params = "0123456789;> 1;22;333";
  for (int es : {0, 2}) {
    auto whole = make_reader();
    auto bytes = make_reader();
    whole->opt.es = es;
    bytes->opt.es = es;
    log_buffer_set_test_sizes(bytes->reader, 32768, 1);
    for (std::size_t len = 0; len <= 17; ++len) {
      for (int last = 0; last < 256; ++last) {
        std::string in = "a\x1b[" + params.substr(0, len) + static_cast<char>(last) +
                         std::string(20, 'b') + "\n";
        SCOPED_TRACE(testing::Message() << "es " << es << " " << testing::PrintToString(in));
        ASSERT_EQ(read_text(*whole, in), read_text(*bytes, in));
      }
    }
  }
}

// The prompt list is tried in order before the bs pairs: "r" ignores the backspace, "b"
// keeps it in the text.
TEST(BackspaceDecision, PromptList) {
  static unsigned char forms[3][kPatternMax];
  ASSERT_GE(compile_pattern("Pass", 0, '\0', forms[0], false), 0);
  ASSERT_GE(compile_pattern("Password:", 0, '\0', forms[1], false), 0);
  ASSERT_GE(compile_pattern("@> $", 0, '\0', forms[2], false), 0);
  struct Case {
    std::vector<PromptEntry> prompts;
    std::string in, out;
  };
  const Case cases[] = {
      {{{'r', forms[1]}}, "Password: ab\bc\n", "Password: abc\n"},
      {{{'b', forms[1]}}, "Password: ab\bc\n", "Password: ab\bc\n"},
      {{{'b', forms[0]}, {'r', forms[1]}}, "Password: ab\bc\n", "Password: ab\bc\n"},
      {{{'r', forms[1]}, {'b', forms[0]}}, "Password: ab\bc\n", "Password: abc\n"},
      {{{'r', forms[1]}}, "login: ab\bc\n", "login: ac\n"},  // no match: erase
      {{{'r', forms[2]}}, "mail> \bx\n", "mail> x\n"},       // the line feed ends the subject
      {{{'r', forms[2]}}, "mail> a\bx\n", "mail> x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto rd = make_reader();
    rd->opt.prompts = c.prompts;
    EXPECT_EQ(read_text(*rd, c.in), c.out);
  }
}

TEST(BackspaceDecision, PendingLineRules) {
  auto rd = make_reader();
  rd->opt.bs_text = "> ?:";
  struct Case {
    std::string line;
    BackspaceDecision want;
  };
  const Case cases[] = {
      {"", BackspaceDecision::Ignore},
      {"abc", BackspaceDecision::Erase},
      {"$ > ", BackspaceDecision::Ignore},
      {"> ", BackspaceDecision::Ignore},
      {" ", BackspaceDecision::Erase},
      {"x:", BackspaceDecision::Ignore},
      {":", BackspaceDecision::Ignore},
      {std::string(254, ':'), BackspaceDecision::Ignore},
      {std::string(255, ':'), BackspaceDecision::Erase},  // over 254 bytes: always erase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto* p = reinterpret_cast<const unsigned char*>(c.line.data());
    EXPECT_EQ(backspace_decision(rd->opt, rd->match, p, static_cast<long>(c.line.size())), c.want);
  }
}

}  // namespace
}  // namespace qor
