#include "steps/keyword_step.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/utf8.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {
namespace {

// One line of a block as the dispatch sees it: its state columns and its text.
struct Line {
  std::string columns;
  std::string text;
};

// What the keyword step works on.
struct KeywordRun {
  Options opt;
  Arena arena;
  Console console;
  VarStore vars;
  Keywords keys;
  LineBuffers lines;
  OutputFiles out;
};

class KeywordStep : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    char tmpl[] = "/tmp/qor-keys-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fresh_run();
  }
  // A new run: its arena, variables and key buffer empty again.
  void fresh_run() {
    q_ = std::make_unique<KeywordRun>();
    arena_init(q_->arena, kHeapReserve, kArenaBlock);
    key_buffer_init(q_->keys, 30, Charset{Encoding::kShiftJis});
    q_->console.redirected = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file into the scratch directory; returns its path.
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string value(const char* name) {
    const char* v = variable_value(q_->vars, name);
    return v != nullptr ? v : "<none>";
  }

  // Runs the lines through the overhead buffer and calls the keyword step for every line of
  // a block of the state, as the per-state dispatch does; an end-of-file record follows.
  void run_block(const std::vector<Line>& lines, int states, int state, const char* keyfile,
                 const char* var, int ll = 80) {
    q_->lines.text_pos = 8 + states;
    ASSERT_EQ(linebuf_init(q_->arena, q_->lines, kOverheadBuffer, 7 + states, ll + 2,
                           static_cast<unsigned>(lines.size() + 1)),
              1);
    unsigned number = 1;
    for (const Line& l : lines) {
      char header[16];
      std::snprintf(header, sizeof header, "%05u: ", number++);
      std::string h = header + l.columns;
      ASSERT_GT(linebuf_push(q_->lines, kOverheadBuffer, h.c_str(), l.text.c_str()), 0);
    }
    std::string eof =
        "\xff"
        "0000: " +
        std::string(static_cast<std::size_t>(states), '-');
    ASSERT_GT(linebuf_push(q_->lines, kOverheadBuffer, eof.c_str(), "\n"), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      char* r = linebuf_pop(q_->lines, kOverheadBuffer);
      ASSERT_NE(r, nullptr);
      if (r[7 + state] != '-' && !keyword_step(q_->opt, q_->arena, q_->console, q_->vars, q_->keys,
                                               q_->lines, q_->out, state, keyfile, var)) {
        ++unopened_;
      }
    }
  }
  std::string dir_;
  std::unique_ptr<KeywordRun> q_;
  int unopened_ = 0;  // the keyword steps that told of a file they could not open
};

TEST_F(KeywordStep, StepCollectsAcrossLinesWithKf) {
  std::string keys = file("k.txt", "COMPUTER\n");
  std::vector<Line> lines = {{"b", "ABOUT THE COMPU\n"}, {"+", "   \x81\x40\tTER ROOM\n"}};
  run_block(lines, 1, 0, keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), " COMPUTER ");

  q_->opt.kf = 0;
  run_block(lines, 1, 0, keys.c_str(), "KEY");
  EXPECT_EQ(value("KEY"), "");

  // Joined without a separator, a keyword at a line's end runs into the next line's letter.
  q_->opt.kf = 2;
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
    q_->opt.ki = c.ki;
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

// A plain key variable is edited in place, its word boundaries judged by scanning from each
// found key; a name with a reference goes through the name and the byte kinds of the whole
// window. Both must collect the same, over blocks whose cut between lines falls inside and
// beside double-byte characters and lone lead bytes.
TEST_F(KeywordStep, APlainNameCollectsWhatANameWithAReferenceCollects) {
  std::string keys = file("k.txt",
                          "\x83\x70\x83\x5c\x83\x52\x83\x93 PC \x83\x6d\x81\x5b\x83\x67\n"
                          "PRINTER LP\nNET LAN \x83\x8b\x81\x5b\x83\x5e\nAB\n\xb1\xb2\n");
  const char* pieces[] = {"\x83\x70\x83\x5c\x83\x52\x83\x93",
                          "PC",
                          "pc",
                          "LAN",
                          "AB",
                          "X",
                          " ",
                          "\x83\x6d\x81\x5b",
                          "\x83\x67",
                          "\x83\x8b\x81\x5b\x83\x5e",
                          "\x82\xa0\x82\xa2",
                          "\x88\x9f",
                          "\x88",  // a lead byte that may pair with what follows
                          "\x93",
                          "\xb1\xb2",
                          "\xb1",
                          "1",
                          "\x82\x60"};
  struct Options {
    int kf, ki, kw, kc;
  } sets[] = {{2, 2, 1, 2}, {0, 2, 1, 2}, {2, 0, 15, 0}, {2, 2, 0, 2},
              {0, 0, 8, 2}, {2, 0, 1, 2}, {2, 2, 15, 2}, {0, 2, 4, 0}};
  std::mt19937 rng(23);
  for (const Options& o : sets) {
    SCOPED_TRACE("kf " + std::to_string(o.kf) + " ki " + std::to_string(o.ki) + " kw " +
                 std::to_string(o.kw) + " kc " + std::to_string(o.kc));
    // Each set in a run of its own: every block takes line buffers from the arena.
    fresh_run();
    set_variable_named(q_->arena, q_->vars, "N", "EY2", 10, 0);
    q_->opt.kf = o.kf;
    q_->opt.ki = o.ki;
    q_->opt.kw = o.kw;
    q_->opt.kc = o.kc;
    for (int round = 0; round < 35; ++round) {
      std::vector<Line> block;
      const int lines = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < lines; ++i) {
        std::string text;
        const int n = 4 + static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (text.size() > 78) text.resize(78);
        block.push_back({i == 0 ? "b" : "+", text + "\n"});
      }
      run_block(block, 1, 0, keys.c_str(), "KEY");
      run_block(block, 1, 0, keys.c_str(), "K(N)");
      std::string all;
      for (const Line& l : block) all += l.text;
      ASSERT_EQ(value("KEY"), value("KEY2")) << testing::PrintToString(all);
    }
  }
}

// UTF-8 lines: the ideographic space is a leading blank, a keyword runs across a line
// break with kf, and the window's cut between lines never splits a character.
TEST_F(KeywordStep, Utf8LinesAreSearchedByCharacter) {
  std::setlocale(LC_ALL, "C.UTF-8");
  q_->keys.charset = Charset{Encoding::kUtf8};
  q_->opt.u8 = 1;
  std::string keys = file("k.txt", "東京 TOKYO\ncafé\nカメラ\n");
  std::string long_kanji;
  for (int i = 0; i < 20; ++i) long_kanji += "語";  // 60 bytes: the carry's cut falls inside one
  struct Case {
    int kf;
    std::vector<Line> lines;
    const char* expected;
  } cases[] = {
      {2, {{"b", "今日は東\n"}, {"+", "京都へ\n"}}, " 東京 "},
      {0, {{"b", "今日は東\n"}, {"+", "京都へ\n"}}, ""},
      {2, {{"b", "un café\n"}, {"+", "　s\n"}}, ""},  // joined: cafés
      {2, {{"b", "un café\n"}, {"+", "　!\n"}}, " café "},
      {2, {{"b", long_kanji + "東\n"}, {"+", "京\n"}}, " 東京 "},
      {2, {{"b", long_kanji + "ﾃﾞｼﾞﾀﾙｶ\n"}, {"+", "ﾒﾗ\n"}}, " カメラ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0].text + c.lines[1].text);
    q_->opt.kf = c.kf;
    run_block(c.lines, 1, 0, keys.c_str(), "KEY");
    EXPECT_EQ(value("KEY"), c.expected);
  }
}

// The window over UTF-8 lines collects what a search of the block's lines joined at once
// collects (each line normalized, its leading blanks and line feed left out), at every
// character start, whether the variable is edited in place or set through its name; the
// lines are cut between and inside characters, and the carry's cut falls anywhere.
TEST_F(KeywordStep, Utf8WindowCollectsWhatTheJoinedBlockHolds) {
  const char* pieces[] = {"東京",   "東",   "京",  "都",   "café", "cafe", "\u0301", "s",
                          " ",      "　",   "мир", "ный",  "ｶﾒﾗ",  "ｶ",    "ﾞ",      "ｶﾞ",
                          "ガイド", "ｐｃ", "PC",  "１２", "x",    "😀",    "\xE6",   "\x80"};
  std::mt19937 rng(29);
  struct Options {
    int ki, kw, kc;
  } sets[] = {{2, 1, 2}, {0, 15, 0}, {2, 0, 2}, {2, 8, 2}, {0, 1, 2}, {2, 4, 0}};
  for (const Options& o : sets) {
    SCOPED_TRACE("ki " + std::to_string(o.ki) + " kw " + std::to_string(o.kw) + " kc " +
                 std::to_string(o.kc));
    fresh_run();
    std::setlocale(LC_ALL, "C.UTF-8");
    q_->keys.charset = Charset{Encoding::kUtf8};
    q_->opt.u8 = 1;
    std::string keys = file("k.txt",
                            "東京 TOKYO\ncafé\ncafe\nмир\nカメラ ｶﾒﾗ\nガイド\nPC ＰＣ\n12 １２\n"
                            "京都\n");
    set_variable_named(q_->arena, q_->vars, "N", "EY2", 10, 0);
    q_->opt.ki = o.ki;
    q_->opt.kw = o.kw;
    q_->opt.kc = o.kc;
    for (int round = 0; round < 40; ++round) {
      std::vector<Line> block;
      std::string joined = "  ";
      const int lines = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < lines; ++i) {
        std::string text;
        const int n = 4 + static_cast<int>(rng() % 30);
        for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
        if (text.size() > 78) text.resize(78);
        block.push_back({i == 0 ? "b" : "+", text + "\n"});
        std::size_t lead = 0;
        for (;;) {
          if (text.compare(lead, 1, " ") == 0) {
            lead += 1;
          } else if (text.compare(lead, 3, "　") == 0) {
            lead += 3;
          } else {
            break;
          }
        }
        std::string rest = text.substr(lead);
        if (o.ki) {
          std::vector<unsigned char> out(rest.size() + 1);
          rest.resize(utf8_normalize_key_text(reinterpret_cast<const unsigned char*>(rest.c_str()),
                                              out.data()));
          std::memcpy(rest.data(), out.data(), rest.size());
        }
        joined += rest;
      }
      run_block(block, 1, 0, keys.c_str(), "KEY");
      run_block(block, 1, 0, keys.c_str(), "K(N)");
      set_variable_named(q_->arena, q_->vars, "REF", "", 0, 0);
      const auto* u = reinterpret_cast<const unsigned char*>(joined.c_str());
      for (std::size_t s = 2; s < joined.size();
           s += static_cast<std::size_t>(utf8_decode(u + s, nullptr).len)) {
        collect_keywords(q_->opt, q_->arena, q_->console, q_->vars, q_->keys, joined.c_str(),
                         static_cast<int>(s), "REF");
      }
      ASSERT_EQ(value("KEY"), value("REF")) << testing::PrintToString(joined);
      ASSERT_EQ(value("KEY2"), value("REF")) << testing::PrintToString(joined);
    }
  }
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
  q_->lines.text_pos = 10;
  ASSERT_EQ(linebuf_init(q_->arena, q_->lines, kOverheadBuffer, 9, 82, 8), 1);
  unsigned number = 1;
  for (const Line& l : lines) {
    char header[16];
    std::snprintf(header, sizeof header, "%05u: ", number++);
    ASSERT_GT(
        linebuf_push(q_->lines, kOverheadBuffer, (header + l.columns).c_str(), l.text.c_str()), 0);
  }
  ASSERT_GT(linebuf_push(q_->lines, kOverheadBuffer,
                         "\xff"
                         "0000: --",
                         "\n"),
            0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char* r = linebuf_pop(q_->lines, kOverheadBuffer);
    if (r[7] != '-')
      keyword_step(q_->opt, q_->arena, q_->console, q_->vars, q_->keys, q_->lines, q_->out, 0,
                   outer.c_str(), "OUT");
    if (r[8] != '-')
      keyword_step(q_->opt, q_->arena, q_->console, q_->vars, q_->keys, q_->lines, q_->out, 1,
                   inner.c_str(), "IN");
  }
  EXPECT_EQ(value("OUT"), " OUTERWORD ");
  EXPECT_EQ(value("IN"), " INNERWORD ");
}

TEST_F(KeywordStep, AMissingFileIsReportedOncePerBlock) {
  q_->opt.bp = 0;
  std::string missing = dir_ + "/none.txt";
  set_variable_named(q_->arena, q_->vars, "KEY", " OLD ", 5, 0);
  testing::internal::CaptureStderr();
  run_block({{"b", "ONE\n"}, {"+", "TWO\n"}, {"+", "THREE\n"}, {"b", "FOUR\n"}}, 1, 0,
            missing.c_str(), "KEY");
  std::string msg = "can't open keyword file " + missing + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), msg + msg);
  EXPECT_EQ(value("KEY"), "");
  EXPECT_EQ(unopened_, 2);
}

TEST_F(KeywordStep, ReloadsOnlyWhenTheNameDiffersIgnoringCase) {
  q_->opt.do_ = 2;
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
