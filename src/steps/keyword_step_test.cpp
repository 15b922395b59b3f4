#include "steps/keyword_step.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/line_buffers.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "script/script.h"
#include "vars/keyword_test_fixture.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {
namespace {

// One line of a block as the dispatch sees it: its state columns and its text.
struct Line {
  std::string columns;
  std::string text;
};

class KeywordStep : public KeywordFixture {
 protected:
  // Runs the lines through the overhead buffer and calls the keyword step for every line of
  // a block of the state, as the per-state dispatch does; an end-of-file record follows.
  void run_block(const std::vector<Line>& lines, int states, int state, const char* keyfile,
                 const char* var, int ll = 80) {
    lines_.text_pos = 8 + states;
    ASSERT_EQ(linebuf_init(arena_, lines_, kOverheadBuffer, 7 + states, ll + 2,
                           static_cast<unsigned>(lines.size() + 1)),
              1);
    unsigned number = 1;
    for (const Line& l : lines) {
      char header[16];
      std::snprintf(header, sizeof header, "%05u: ", number++);
      std::string h = header + l.columns;
      ASSERT_GT(linebuf_push(lines_, kOverheadBuffer, h.c_str(), l.text.c_str()), 0);
    }
    std::string eof =
        "\xff"
        "0000: " +
        std::string(static_cast<std::size_t>(states), '-');
    ASSERT_GT(linebuf_push(lines_, kOverheadBuffer, eof.c_str(), "\n"), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      char* r = linebuf_pop(lines_, kOverheadBuffer);
      ASSERT_NE(r, nullptr);
      if (r[7 + state] != '-')
        keyword_step(opt_, arena_, console_, vars_, keys_, lines_, out_, state, keyfile, var);
    }
  }

  LineBuffers lines_;
  OutputFiles out_;
};

TEST_F(KeywordStep, StepCollectsAcrossLinesWithKf) {
  std::string keys = file("k.txt", "COMPUTER\n");
  std::vector<Line> lines = {{"b", "ABOUT THE COMPU\n"}, {"+", "   \x81\x40\tTER ROOM\n"}};
  run_block(lines, 1, 0, keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), " COMPUTER ");

  opt_.kf = 0;
  run_block(lines, 1, 0, keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), "");

  // Joined without a separator, a keyword at a line's end runs into the next line's letter.
  opt_.kf = 2;
  run_block({{"b", "THE COMPUTER\n"}, {"+", "ROOM\n"}}, 1, 0, keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), "");
}

// With ki the window holds the lines normalized: lower-case letters, full-width letters and
// half-width katakana find the keys written in capitals and full-width katakana.
TEST_F(KeywordStep, StepNormalizesTheLinesWithKi) {
  std::string keys = file("k.txt", "PRINTER\n\x83\x4a\x83\x4b\n");
  struct Case {
    int ki;
    const char* line;
    const char* expected;
  } cases[] = {
      {2, "a printer here\n", " PRINTER "},
      {2, "a Printer\n", " PRINTER "},
      {0, "a printer here\n", ""},
      {2, "\x82\x6f\x82\x92\x82\x89\x82\x8e\x82\x94\x82\x85\x82\x92 x\n", " PRINTER "},
      {2, "x \xb6\xde\xb6\xde y\n", ""},
      {2, "x \xb6\xb6\xde y\n", " \x83\x4a\x83\x4b "},
      {2, "x \xb6\xb7\xde y\n", ""},
      {0, "x \xb6\xb6\xde y\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    opt_.ki = c.ki;
    run_block({{"b", c.line}}, 1, 0, keys.c_str(), "KEY");
    EXPECT_EQ(value("KEY"), c.expected);
  }
}

TEST_F(KeywordStep, StepRestartsAtEachBlockAndSearchesToTheEnd) {
  std::string keys = file("k.txt", "ALPHA\nOMEGA\n");
  // Two blocks; OMEGA ends the first at the end of a line followed by a new block, and the
  // second block ends at the end of the file with OMEGA in its last bytes.
  run_block({{"b", "ALPHA AND OMEGA\n"}, {"b", "NOTHING\n"}, {"+", "AT LAST OMEGA\n"}}, 1, 0,
            keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), " OMEGA ");
}

TEST_F(KeywordStep, StepOnLongLinesKeepsTheWindowInBounds) {
  std::string keys = file("k.txt", "NEEDLE\n");
  std::string lng(3000, 'x');
  for (int i = 0; i < 3000; i += 100) lng[static_cast<std::size_t>(i)] = ' ';
  std::string line1 = lng + " NEEDLE\n";
  // Half-width katakana double in size when normalized.
  std::string kana(2000, '\xb1');
  run_block({{"b", line1}, {"+", kana + "\n"}, {"+", lng + "\n"}}, 1, 0, keys.c_str(), "KEY", 4000);
  EXPECT_EQ(value("KEY"), " NEEDLE ");
}

TEST_F(KeywordStep, NestedKeywordStatesKeepTheirOwnWindows) {
  std::string outer = file("outer.txt", "OUTERWORD\n");
  std::string inner = file("inner.txt", "INNERWORD\n");
  // State 0 holds state 1; the outer keyword ends the line before the inner block begins.
  std::vector<Line> lines = {
      {"b-", "THIS IS OUTERWORD\n"}, {"+b", "(AND INNERWORD HERE)\n"}, {"+-", "DONE\n"}};
  lines_.text_pos = 10;
  ASSERT_EQ(linebuf_init(arena_, lines_, kOverheadBuffer, 9, 82, 8), 1);
  unsigned number = 1;
  for (const Line& l : lines) {
    char header[16];
    std::snprintf(header, sizeof header, "%05u: ", number++);
    ASSERT_GT(linebuf_push(lines_, kOverheadBuffer, (header + l.columns).c_str(), l.text.c_str()),
              0);
  }
  ASSERT_GT(linebuf_push(lines_, kOverheadBuffer,
                         "\xff"
                         "0000: --",
                         "\n"),
            0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char* r = linebuf_pop(lines_, kOverheadBuffer);
    if (r[7] != '-')
      keyword_step(opt_, arena_, console_, vars_, keys_, lines_, out_, 0, outer.c_str(), "OUT");
    if (r[8] != '-')
      keyword_step(opt_, arena_, console_, vars_, keys_, lines_, out_, 1, inner.c_str(), "IN");
  }
  EXPECT_EQ(value("OUT"), " OUTERWORD ");
  EXPECT_EQ(value("IN"), " INNERWORD ");
}

TEST_F(KeywordStep, AKeywordFileWrittenByThisRunIsReadWhole) {
  // An output stream kept open between blocks still holds the line it was given.
  Script script;
  std::string path = dir_ + "/MADE.KEY";
  std::string spec = "\"" + dir_ + "\" \\ \"MADE\" . \"KEY\"";
  host::File* out =
      open_output(opt_, arena_, console_, script, vars_, out_, 0, spec.c_str(), nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  host::file_puts(out, "MADEKEY\n");
  close_output(out_, out);
  run_block({{"b", "THE MADEKEY HERE\n"}}, 1, 0, path.c_str(), "KEY");
  EXPECT_EQ(keys_.loaded, path);
  KeyRef cursor = 0;
  EXPECT_NE(find_keyword(opt_, keys_, "MADEKEY", 0, cursor), 0u);
  EXPECT_EQ(value("KEY"), " MADEKEY ");
}

TEST_F(KeywordStep, AMissingFileIsReportedOncePerBlock) {
  opt_.bp = 0;
  std::string missing = dir_ + "/none.txt";
  set_variable_named(arena_, vars_, "KEY", " OLD ", 5, 0);
  testing::internal::CaptureStderr();
  run_block({{"b", "ONE\n"}, {"+", "TWO\n"}, {"+", "THREE\n"}, {"b", "FOUR\n"}}, 1, 0,
            missing.c_str(), "KEY");
  std::string msg = "can't open keyword file " + missing + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), msg + msg);
  EXPECT_EQ(value("KEY"), "");
}

TEST_F(KeywordStep, ReloadsOnlyWhenTheNameDiffersIgnoringCase) {
  opt_.do_ = 2;
  std::string keys = file("k.txt", "PC\n");
  std::string upper = dir_ + "/K.TXT";
  testing::internal::CaptureStdout();
  run_block({{"b", "A PC\n"}}, 1, 0, keys.c_str(), "KEY");
  run_block({{"b", "A PC\n"}}, 1, 0, upper.c_str(), "KEY");
  host::out_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading keyword file : " + keys + "\r\n");
  EXPECT_EQ(value("KEY"), " PC ");
}

}  // namespace
}  // namespace qor
