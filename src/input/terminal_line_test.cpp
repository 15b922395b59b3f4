#include "input/terminal_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/cleanup.h"
#include "input/log_reader.h"
#include "pattern/pattern.h"
#include "support/options.h"
#include "support/test_util.h"
#include "support/utf8.h"

namespace qor {
namespace {

using testing_util::show_bytes;

struct Case {
  std::string raw;
  std::string shown;
};

void run_cases(const char* group, const std::vector<Case>& cases, std::size_t area = 4096) {
  SCOPED_TRACE(group);
  for (const Case& c : cases) {
    SCOPED_TRACE(show_bytes(c.raw));
    EXPECT_EQ(show_bytes(replay_terminal(c.raw, area)), show_bytes(c.shown));
  }
}

std::string progress() {
  std::string s;
  char buf[16];
  for (int i = 1; i <= 100; ++i) {
    std::snprintf(buf, sizeof buf, "\r%3d%%", i);
    s += buf;
  }
  return s + "\n";
}

// Shift-JIS: two double-byte characters of two columns each.
const std::string kA = "\x88\x9f";
const std::string kB = "\x88\xa0";

TEST(TerminalLine, CarriageReturnsOverwrite) {
  run_cases("overwriting",
            {
                {"abcdef\rXY\n", "XYcdef\n"},
                {"Done\r\r\n", "Done\n"},
                {"Reading package lists... Done\r\r\n", "Reading package lists... Done\n"},
                {progress(), "100%\n"},
                {"abc\r\n", "abc\n"},
                {"abc\rxyzw\n", "xyzw\n"},
                {"one\ntwo\rX\n", "one\nXwo\n"},  // never a finished line
                {"abc\rX", "Xbc\n"},              // the last line, without its line feed
                {"\r\r\n\n", "\n\n"},
            });
  run_cases("wide characters",
            {
                {kA + kB + "\rab\n", "ab" + kB + "\n"},
                {kA + kB + "\rX\n", "X " + kB + "\n"},  // a blank in the other half
                {kA + kB + "\r a\n", " a" + kB + "\n"},
                {kA + kB + "\rabc\n", "abc \n"},
                {"abc\r" + kA + "\n", kA + "c\n"},
                {"a" + kA + "\r" + kB + "\n", kB + " \n"},  // over a narrow and half a wide
                {kA + "\x1b[DX\n", " X\n"},                 // over the second half
                {"a" + kA + "\x1b[2D" + kB + "\n", "a" + kB + "\n"},
                {"\xb1\xb2\r\xb3\n", "\xb3\xb2\n"},  // half-width katakana: one column
            });
}

TEST(TerminalLine, BackspacesAndLineEditing) {
  run_cases("backspaces", {
                              {"abcd\b\bx\n", "abx\n"},  // at the end they erase
                              {"ls -l\b \b\b \bx\n", "ls x\n"},
                              {"abcd\x1b[2D\bX\n", "aXcd\n"},  // elsewhere they only move back
                              {"abc\r\bX\n", "Xbc\n"},
                              {"a" + kA + "\bX\n", "a X\n"},  // back one column, into the wide one
                              {"a" + kA + "\b\b  \b\b\n", "a\n"},
                              {"\bab\n", "ab\n"},
                          });
  run_cases("erase in line",
            {
                {"abcdef\r\x1b[K\n", "\n"},
                {"abcdef\rXY\x1b[K\n", "XY\n"},
                {"abcdef\rXY\x1b[0K\n", "XY\n"},
                {"abc\x1b[2D\x1b[K\n", "a\n"},
                {kA + "\x1b[D\x1b[K\n", " \n"},  // from a wide one's second half
                {"abc\x1b[2Kd\n", "   d\n"},     // 2K empties the line; the cursor stays
                {"abc\r\x1b[2K\n", "\n"},
                {"abcdef\x1b[3D\x1b[1K\n", "    ef\n"},
                {"a" + kA + "b\x1b[2D\x1b[1K\n", "   b\n"},
                {"abc\x1b[?1K\n", "abc\n"},  // not the standard form
            });
  run_cases("cursor moves",
            {
                {"abcdef\x1b[3Dx\n", "abcxef\n"},
                {"abc\x1b[Dx\n", "abx\n"},
                {"abc\x1b[0Dx\n", "abx\n"},
                {"abc\x1b[10Dx\n", "xbc\n"},
                {"ab\r\x1b[Cx\n", "ax\n"},
                {"ab\x1b[3Cx\n", "ab   x\n"},  // past the end: blanks before the text
                {"ab\r\x1b[5Cx\n", "ab   x\n"},
                {"abcdef\r\x1b[2C\n", "abcdef\n"},  // a line feed keeps all the text
                {kA + "x\r\x1b[Cy\n", " yx\n"},
                {"abc\r\x1b[1;2Cx\n", "axc\n"},  // the first parameter counts
            });
  run_cases("delete and insert",
            {
                {"abcdef\r\x1b[2P\n", "cdef\n"},
                {"abcdef\x1b[3D\x1b[P\n", "abcef\n"},
                {"abc\x1b[5P\n", "abc\n"},
                {"abc\r\x1b[9P\n", "\n"},
                {"a" + kA + "b\x1b[3D\x1b[P\n", "a b\n"},  // the wide one's second half stays
                {"a" + kA + "b\r\x1b[2P\n", " b\n"},
                {"abcdef\r\x1b[2@\n", "  abcdef\n"},
                {"abcdef\x1b[3D\x1b[1@x\n", "abcxdef\n"},  // a line editor inserting
                {"abc\x1b[4@\n", "abc\n"},
                {kA + "\x1b[D\x1b[@\n", "   \n"},
            });
  // A shell's line editor: "echo helo", back one, insert "l", then return. A line editor
  // moves back one with a backspace, which at the end of the line erases here.
  run_cases("a shell line", {
                                {"$ echo helo\x1b[D\x1b[1@l\r\n", "$ echo hello\n"},
                                {"$ echo helo\b\x1b[1@l\r\n", "$ echo hell\n"},
                                {"$ ls\r\x1b[K$ ls -l\r\n", "$ ls -l\n"},
                            });
}

TEST(TerminalLine, EscapeSequencesAreRemoved) {
  run_cases("removed", {
                           {"\x1b[?2004h$ \x1b[01;32mok\x1b[0m\n", "$ ok\n"},
                           {"\x1b]0;user@host: ~\a$ x\n", "$ x\n"},
                           {"see \x1b]8;;https://h/x\x1b\\link\x1b]8;;\x1b\\\n", "see link\n"},
                           {"\x1b(B\x1b)0\x1b"
                            "7x\x1b"
                            "8\n",
                            "x\n"},
                           {"a\x1b\n", "a\n"},  // an escape character alone is dropped
                           {"a\x1b[12\nb\n", "a[12\nb\n"},
                           {"a\x01\x7f"
                            "b\x1c"
                            "c\n",
                            "ab c\n"},
                       });
}

// A line longer than the area goes out in pieces, all but its last 20 bytes (never half a
// character); a carriage return then goes back to the start of what is still held.
TEST(TerminalLine, LongerThanTheArea) {
  run_cases("area of 64 bytes",
            {
                {std::string(70, 'a') + "\rY\n",
                 std::string(44, 'a') + "\nY" + std::string(25, 'a') + "\n"},
                {std::string(64, 'a') + "\n", std::string(64, 'a') + "\n"},
                {std::string(43, 'a') + kA + std::string(30, 'b') + "\n",
                 std::string(43, 'a') + "\n" + kA + std::string(30, 'b') + "\n"},
            },
            64);
}

// The blanks that no raw byte wrote are paid from the budget: here 1 for the carriage
// return and 6 for the sequence.
TEST(TerminalLine, BlanksArePaidByTheRawBytes) {
  run_cases("in place", {
                            {"abc\r\x1b[500Cx\n", "abc" + std::string(7, ' ') + "x\n"},
                            {"ab\x1b[99@\n", "ab\n"},
                            {"ab\r\x1b[99@\n", std::string(6, ' ') + "ab\n"},
                        });
}

// A line in its own area, with kept escape sequences as units of no columns.
class LineArea : public ::testing::Test {
 protected:
  void write(const std::string& s, unsigned char a = kAttrPlain) {
    for (unsigned char c : s) ASSERT_TRUE(line.put(&c, &a, 1, a == kAttrEscape ? 0 : 1));
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(tx + line.start()), line.size());
  }
  unsigned char tx[64] = {};
  unsigned char at[64] = {};
  TerminalLine line{tx, at, 0, sizeof tx, kSjisCells};
};

TEST_F(LineArea, KeptEscapeSequencesShowNothing) {
  write("\x1b[31m", kAttrEscape);
  write("abc");
  line.carriage_return();
  write("X");
  EXPECT_EQ(show_bytes(text()), show_bytes("\x1b[31mXbc"));
  EXPECT_EQ(line.column(), 1u);
  // A backspace at the end takes the kept sequence after the last character with it.
  line.restart(0);
  write("ab");
  write("\x1b[m", kAttrEscape);
  line.backspace();
  EXPECT_EQ(text(), "a");
  // One kept in the middle of the line goes in before the character under the cursor.
  const std::string osc = "\x1b]8;;https://host/path\x1b\\";
  const std::vector<unsigned char> esc_attrs(osc.size(), kAttrEscape);
  write("bc");
  line.carriage_return();
  ASSERT_TRUE(line.put(reinterpret_cast<const unsigned char*>(osc.data()), esc_attrs.data(),
                       osc.size(), 0));
  write("X");
  EXPECT_EQ(show_bytes(text()), show_bytes(osc + "Xbc"));
}

TEST_F(LineArea, AFullAreaRefusesAndKeepsTheLine) {
  line.set_limit(8);
  write("abcdefgh");
  const unsigned char c = 'x';
  const unsigned char a = kAttrPlain;
  EXPECT_FALSE(line.put(&c, &a, 1, 1));
  line.carriage_return();
  const unsigned char wide[2] = {0x88, 0x9f};
  const unsigned char pair[2] = {kAttrLead, kAttrSecond};
  EXPECT_TRUE(line.put(wide, pair, 2, 2));  // over two narrow ones: no growth
  EXPECT_EQ(show_bytes(text()), show_bytes(kA + "cdefgh"));
  line.release_head(2);
  line.set_limit(10);
  EXPECT_TRUE(line.at_end() == false && line.column() == 0);
  write("XY");
  EXPECT_EQ(text(), "XYefgh");
}

// Bulk appends by the caller, then the model takes over where the cursor moved back.
TEST_F(LineArea, AppendedByTheCaller) {
  std::memcpy(tx, "hello", 5);
  std::memset(at, kAttrPlain, 5);
  line.appended(5);
  EXPECT_TRUE(line.at_end());
  line.backspace();
  line.backspace();
  write("p!");
  EXPECT_EQ(text(), "help!");
}

// The same line rules over UTF-8 text: a character's columns are its display width, and a
// character with its marks is one.
TEST(TerminalLine, Utf8Cells) {
  struct Step {
    std::string text;  // written a character (a cluster) at a time; "\r" and "\b" act
    std::string shown;
  };
  const Step steps[] = {
      {"\xe6\xbc\xa2\xe5\xad\x97\rX", "X \xe5\xad\x97"},  // narrow over half of a wide one
      {"e\xcc\x81\xc3\xa9\rab", "ab"},                    // e with a mark, then é
      {"ae\xcc\x81\b", "a"},                              // a backspace takes the mark too
      {"\xe6\xbc\xa2"
       "ab\r\xe5\xad\x97",
       "\xe5\xad\x97"
       "ab"},  // wide over wide
      {"ab\r\xe5\xad\x97", "\xe5\xad\x97"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(show_bytes(st.text));
    unsigned char tx[64] = {};
    unsigned char at[64] = {};
    TerminalLine line(tx, at, 0, sizeof tx, kUtf8Cells);
    const auto* s = reinterpret_cast<const unsigned char*>(st.text.data());
    const std::size_t n = st.text.size();
    for (std::size_t i = 0; i < n;) {
      if (s[i] == '\r') {
        line.carriage_return();
        ++i;
        continue;
      }
      if (s[i] == '\b') {
        line.backspace();
        ++i;
        continue;
      }
      const std::size_t k = utf8_cluster_end(s, n, i) - i;
      const std::vector<unsigned char> attrs(k, kAttrPlain);
      const int width = utf8_unit_width(utf8_decode(s + i, s + n));
      ASSERT_TRUE(line.put(s + i, attrs.data(), k, static_cast<unsigned>(width)));
      i += k;
    }
    EXPECT_EQ(show_bytes(std::string(reinterpret_cast<const char*>(tx), line.size())),
              show_bytes(st.shown));
  }
}

// A plain model of the line: one entry per column, each a narrow character, the two halves
// of a wide one, or a blank.
struct Columns {
  enum Kind { kNarrow, kLeft, kRight, kBlank };
  struct Col {
    Kind kind;
    char c;
  };
  std::vector<Col> cols;
  std::size_t cur = 0;

  void pad(std::size_t n) {
    while (cols.size() < n) cols.push_back({kBlank, ' '});
  }
  // Whatever was a wide character's other half at column i becomes a blank.
  void break_wide(std::size_t i) {
    if (i >= cols.size()) return;
    if (cols[i].kind == kRight) cols[i - 1] = {kBlank, ' '};
    if (cols[i].kind == kLeft && i + 1 < cols.size()) cols[i + 1] = {kBlank, ' '};
  }
  void put(char c) {
    pad(cur);
    break_wide(cur);
    pad(cur + 1);
    cols[cur++] = {kNarrow, c};
  }
  void put_wide() {
    pad(cur);
    break_wide(cur);
    break_wide(cur + 1);
    pad(cur + 2);
    cols[cur] = {kLeft, 0};
    cols[cur + 1] = {kRight, 0};
    cur += 2;
  }
  void backspace() {
    if (cur == cols.size() && cur > 0) {
      const bool wide = cols.back().kind == kRight;
      cols.resize(cols.size() - (wide ? 2 : 1));
      --cur;
    } else if (cur > 0) {
      --cur;
    }
  }
  void erase(int mode) {
    if (mode == 0 && cur < cols.size()) {
      break_wide(cur);
      cols.resize(cur);
    } else if (mode == 1) {
      for (std::size_t i = 0; i <= cur && i < cols.size(); ++i) {
        break_wide(i);
        cols[i] = {kBlank, ' '};
      }
      if (cur + 1 < cols.size() && cols[cur + 1].kind == kRight) cols[cur + 1] = {kBlank, ' '};
    } else if (mode == 2) {
      cols.clear();
    }
  }
  void remove(std::size_t n) {
    if (cur >= cols.size()) return;
    if (cols[cur].kind == kRight) cols[cur - 1] = {kBlank, ' '};
    const std::size_t end = std::min(cols.size(), cur + n);
    if (end < cols.size() && cols[end].kind == kRight) cols[end] = {kBlank, ' '};
    cols.erase(cols.begin() + static_cast<long>(cur), cols.begin() + static_cast<long>(end));
  }
  void insert(std::size_t n) {
    if (cur >= cols.size()) return;
    if (cols[cur].kind == kRight) {
      cols[cur - 1] = {kBlank, ' '};
      cols[cur] = {kBlank, ' '};
    }
    cols.insert(cols.begin() + static_cast<long>(cur), n, Col{kBlank, ' '});
  }
  std::string shown() const {
    std::string s;
    for (const Col& c : cols) {
      if (c.kind == kLeft) s += kA;
      if (c.kind == kNarrow || c.kind == kBlank) s += c.c;
    }
    return s;
  }
};

// Random edits of a line, replayed and on the plain model of columns, show the same text.
TEST(TerminalLine, AgreesWithAModelOfColumns) {
  std::mt19937 rng(12345);
  const char* const csi_finals = "DCKP@";
  for (int round = 0; round < 4000; ++round) {
    std::string raw;
    Columns model;
    std::string expected;
    for (int step = 0; step < 24; ++step) {
      const int op = static_cast<int>(rng() % 16);
      if (op < 5) {
        const char c = static_cast<char>('a' + rng() % 3);
        raw += c;
        model.put(c);
      } else if (op < 7) {
        raw += kA;
        model.put_wide();
      } else if (op == 7) {
        raw += '\r';
        model.cur = 0;
      } else if (op == 8) {
        raw += '\b';
        model.backspace();
      } else if (op == 9 && rng() % 4 == 0) {
        raw += '\n';
        expected += model.shown() + "\n";
        model = Columns();
      } else {
        const char f = csi_finals[rng() % 5];
        const unsigned n = static_cast<unsigned>(rng() % 4);
        raw += "\x1b[";
        if (f == 'K') {
          raw += static_cast<char>('0' + n % 3);
        } else if (n != 0) {
          raw += static_cast<char>('0' + n);
        }
        raw += f;
        const std::size_t count = n == 0 ? 1 : n;
        switch (f) {
          case 'D':
            model.cur -= std::min(model.cur, count);
            break;
          case 'C':
            model.cur += count;
            break;
          case 'K':
            model.erase(static_cast<int>(n % 3));
            break;
          case 'P':
            model.remove(count);
            break;
          default:
            model.insert(count);
            break;
        }
      }
    }
    raw += '\n';
    expected += model.shown() + "\n";
    ASSERT_EQ(show_bytes(replay_terminal(raw, 4096)), show_bytes(expected)) << show_bytes(raw);
  }
}

// In place, the line's end plus its budget never passes the raw bytes it consumed, whatever
// the sequences ask for.
TEST(TerminalLine, NeverOutgrowsTheRawBytes) {
  std::vector<unsigned char> tx(4096);
  std::vector<unsigned char> at(4096);
  TerminalLine line(tx.data(), at.data(), 0, tx.size(), kSjisCells, 16);
  std::mt19937 rng(777);
  const char* const seqs[] = {"\x1b[50C", "\x1b[99@", "\x1b[2K", "\x1b[3D", "\x1b[P", "\x1b[K"};
  std::size_t raw = 0;
  for (int step = 0; step < 200000; ++step) {
    const int op = static_cast<int>(rng() % 8);
    if (op < 3) {
      const unsigned char c = 'x';
      const unsigned char a = kAttrPlain;
      ASSERT_TRUE(line.put(&c, &a, 1, 1));
      raw += 1;
    } else if (op == 3) {
      const unsigned char pair[2] = {kAttrLead, kAttrSecond};
      ASSERT_TRUE(line.put(reinterpret_cast<const unsigned char*>(kA.data()), pair, 2, 2));
      raw += 2;
    } else if (op == 4) {
      line.carriage_return();
      raw += 1;
    } else if (op == 5) {
      line.backspace();
      raw += 1;
    } else if (op == 6 && rng() % 8 == 0) {
      line.restart(0);
      raw = 0;
    } else {
      const char* s = seqs[rng() % 6];
      const std::size_t n = std::strlen(s);
      const auto* p = reinterpret_cast<const unsigned char*>(s);
      line.control(read_control_sequence(p, n), n);
      raw += n;
    }
    ASSERT_LE(line.size() + line.budget(), raw) << step;
    ASSERT_LE(line.budget(), 16u);
  }
}

// The classic set's NeedMore is exactly where the cleanup waits for more bytes today.
TEST(TerminalLine, ClassicWaitingMatchesTheCleanup) {
  const std::string alphabet = std::string("[=)*03m;>? ML!x") + '\n' + '\x1b' + '\x1f' + '\x80';
  std::vector<std::string> strings = {""};
  for (std::size_t from = 0; from < strings.size(); ++from) {
    if (strings[from].size() == 3) continue;
    for (char c : alphabet) strings.push_back(strings[from] + c);
  }
  LogReader r;
  log_buffer_init(r);
  Options opt;
  MatchState match;
  for (bool byte_steps : {false, true}) {
    r.byte_steps = byte_steps;
    for (const std::string& s : strings) {
      const std::string data = "\x1b" + s;
      std::memcpy(r.text, data.data(), data.size());
      r.proc = r.wr = r.pending = r.end_count = 0;
      r.pairing = 0;
      r.data_end = static_cast<std::uint32_t>(data.size());
      clean_raw(opt, match, r, r.area, false);
      const auto* p = reinterpret_cast<const unsigned char*>(data.data());
      const bool waits =
          match_escape(p, data.size(), true, EscapeSet::Classic).verdict == EscapeVerdict::NeedMore;
      ASSERT_EQ(r.proc == 0, waits) << show_bytes(s) << (byte_steps ? " (byte steps)" : "");
    }
  }
  log_buffer_free(r);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A run written by put_run gives the line that put gives a character at a time, wherever
// the cursor stands: among narrow, wide and zero-column units, on half of a wide one, and
// past the end.
TEST(TerminalLine, RunWritesAsCharactersOneByOne) {
  struct Rules {
    const CellRules* rules;
    std::vector<std::string> units;  // the line is made of these
  };
  const Rules sets[] = {
      {&kSjisCells, {"a", "b", "\x88\x9f", "\x1b[1m"}},
      {&kUtf8Cells, {"a", "b", "\xe6\x97\xa5", "e\xcc\x81", "\x1b[1m"}},
  };
  std::mt19937 rng(5);
  for (const Rules& set : sets) {
    for (int round = 0; round < 500; ++round) {
      std::vector<unsigned char> text_a(512), attr_a(512), text_b(512), attr_b(512);
      TerminalLine a(text_a.data(), attr_a.data(), 0, 512, *set.rules, 64);
      TerminalLine b(text_b.data(), attr_b.data(), 0, 512, *set.rules, 64);
      auto put_unit = [&](TerminalLine& line, const std::string& u) {
        std::vector<unsigned char> attrs(u.size(), kAttrPlain);
        unsigned columns = 1;
        if (u[0] == '\x1b') {
          std::fill(attrs.begin(), attrs.end(), kAttrEscape);
          columns = 0;
        } else if (u == "\x88\x9f") {
          attrs = {kAttrLead, kAttrSecond};
          columns = 2;
        } else if (u == "\xe6\x97\xa5") {
          columns = 2;
        }
        line.put(reinterpret_cast<const unsigned char*>(u.data()), attrs.data(), u.size(), columns);
      };
      const int count = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < count; ++i) {
        const std::string& u = set.units[rng() % set.units.size()];
        put_unit(a, u);
        put_unit(b, u);
      }
      a.carriage_return();
      b.carriage_return();
      const std::string move = "\x1b[" + std::to_string(rng() % 16) + "C";
      const ControlSequence cs =
          read_control_sequence(reinterpret_cast<const unsigned char*>(move.data()), move.size());
      a.control(cs, move.size());
      b.control(cs, move.size());
      std::string run(1 + rng() % 20, 'x');
      for (char& ch : run) ch = static_cast<char>('k' + rng() % 10);
      SCOPED_TRACE(testing::Message() << round << " " << move << " " << run);
      ASSERT_EQ(
          a.put_run(reinterpret_cast<const unsigned char*>(run.data()), run.size(), kAttrPlain),
          run.size());
      for (char ch : run) {
        const auto c = static_cast<unsigned char>(ch);
        const unsigned char at = kAttrPlain;
        ASSERT_TRUE(b.put(&c, &at, 1, 1));
      }
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(std::string(text_a.begin(), text_a.begin() + a.size()),
                std::string(text_b.begin(), text_b.begin() + b.size()));
      EXPECT_EQ(std::string(attr_a.begin(), attr_a.begin() + a.size()),
                std::string(attr_b.begin(), attr_b.begin() + b.size()));
      EXPECT_EQ(a.column(), b.column());
      EXPECT_EQ(a.budget(), b.budget());
      EXPECT_EQ(a.at_end(), b.at_end());
    }
  }
}

// The run of one-column ASCII cells, sixteen bytes at a time, against the byte loop: texts
// of ASCII with bytes from 0x80 up and kept escape bytes at every place of a block, every
// limit and every length.
TEST(TerminalLine, AsciiCellsAsByteByByte) {
  std::uint32_t seed = 11;
  for (int round = 0; round < 300; ++round) {
    std::string tx, at;
    const std::size_t n = 1 + round % 70;
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned r = (seed >> 16) % 40;
      tx += r == 0 ? '\xc3' : r == 1 ? '\xa9' : static_cast<char>('a' + r % 26);
      at += r == 2 ? '\x11' : r == 3 ? '\x06' : '\x01';
    }
    const auto* t = reinterpret_cast<const unsigned char*>(tx.data());
    const auto* a = reinterpret_cast<const unsigned char*>(at.data());
    for (std::size_t most = 0; most <= n + 1; ++most) {
      SCOPED_TRACE(testing::Message() << "round " << round << " most " << most);
      ASSERT_EQ(ascii_cells(t, a, most, n), ascii_cells_bytewise(t, a, most, n));
    }
  }
}

// The cheap backspace against backspace(): lines of ASCII, double-byte characters, UTF-8
// characters with marks and kept escape sequences, with the cursor at the end or moved
// back; where it takes the backspace, the line (text, length, budget, what a write does
// next) is the one backspace() leaves.
TEST(TerminalLine, CheapBackspaceAsBackspace) {
  struct Unit {
    std::string bytes;
    unsigned char attr[4];
    unsigned columns;
  };
  const Unit units[] = {{"a", {kAttrPlain}, 1},
                        {"~", {kAttrPlain}, 1},
                        {"\x7f", {kAttrPlain}, 1},
                        {"\x88\x9f", {kAttrLead, kAttrSecond}, 2},
                        {"\x82\x41", {kAttrLead, kAttrSecond}, 2},
                        {"\xc3\xa9", {kAttrPlain, kAttrPlain}, 1},
                        {"\xe5\xad\x97", {kAttrPlain, kAttrPlain, kAttrPlain}, 2},
                        {"\xcc\x81", {kAttrPlain, kAttrPlain}, 0},
                        {"\x1b[m", {kAttrEscape, kAttrEscape, kAttrEscape}, 0}};
  std::mt19937 rng(5);
  int taken = 0;
  for (const CellRules* rules : {&kSjisCells, &kUtf8Cells}) {
    for (int round = 0; round < 3000; ++round) {
      std::vector<unsigned char> tx1(256), at1(256), tx2(256), at2(256);
      TerminalLine one(tx1.data(), at1.data(), 0, 256, *rules);
      TerminalLine two(tx2.data(), at2.data(), 0, 256, *rules);
      const int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        const Unit& u = units[rng() % std::size(units)];
        const auto* b = reinterpret_cast<const unsigned char*>(u.bytes.data());
        ASSERT_TRUE(one.put(b, u.attr, u.bytes.size(), u.columns));
        ASSERT_TRUE(two.put(b, u.attr, u.bytes.size(), u.columns));
      }
      if (rng() % 4 == 0) {
        one.carriage_return();
        two.carriage_return();
      }
      const bool cheap = one.erase_last_ascii();
      SCOPED_TRACE(testing::Message() << "round " << round << " cheap " << cheap);
      if (cheap) {
        two.backspace();
        ++taken;
      } else {  // nothing changed
        ASSERT_EQ(one.size(), two.size());
        ASSERT_EQ(one.budget(), two.budget());
        ASSERT_EQ(one.at_end(), two.at_end());
        continue;
      }
      const unsigned char x = 'x';
      const unsigned char a = kAttrPlain;
      ASSERT_TRUE(one.put(&x, &a, 1, 1));
      ASSERT_TRUE(two.put(&x, &a, 1, 1));
      ASSERT_EQ(one.size(), two.size());
      ASSERT_EQ(one.budget(), two.budget());
      ASSERT_EQ(one.at_end(), two.at_end());
      ASSERT_EQ(std::string(tx1.begin(), tx1.begin() + static_cast<long>(one.size())),
                std::string(tx2.begin(), tx2.begin() + static_cast<long>(two.size())));
    }
  }
  EXPECT_GT(taken, 500);
}

}  // namespace
}  // namespace qor
