#include "engine/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/line_buffers.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/options.h"

namespace qor {
namespace {

// holds_byte against its plain reference (strchr): the byte before, at and after the zero byte, at
// the edges of the sixteen-byte steps, in the short rest after them, and bytes after the zero that
// are not zero (an area that is not padded).
TEST(HoldsByte, AsStrchrOnEveryPlace) {
  for (std::size_t readable : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 83u}) {
    for (std::size_t zero_at = 0; zero_at < readable; ++zero_at) {
      for (std::size_t at = 0; at < readable; ++at) {
        if (at == zero_at) continue;  // the area keeps its zero byte
        std::vector<char> area(readable, 'a');
        area[zero_at] = '\0';
        area[at] = 'S';
        const char* text = area.data();
        SCOPED_TRACE(testing::Message() << readable << " " << zero_at << " " << at);
        EXPECT_EQ(holds_byte(text, readable, 'S'), holds_byte_plain(text, 'S'));
      }
    }
  }
}

// What the engine's steps work on, as the log-file loop holds it: the options, the
// arena the script and the buffers take their room from, the script, the group table, the
// engine and the line buffers.
struct EngineWorld {
  Options opt;
  Arena arena;
  Script script;
  MatchState match;
  EngineState engine;
  LineBuffers lines;
};

// One log line and the state columns it must carry when it leaves the overhead buffer,
// one character per state in state-number order.
struct Line {
  const char* text;
  const char* columns;
};

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<EngineWorld>();
    arena_init(q->arena, 6000, 65280);
  }

  int state(const char* name, int higher = -1, char mark = 0) {
    Script& s = q->script;
    int n = ++s.highest_state;
    StateRecord& st = s.states[n];
    st.name = name;
    st.higher = higher;
    st.mark = mark;
    return n;
  }

  // Appends a block to the list; a line text beginning with "!" must not match.
  Block* block(Block** list, int offset, std::initializer_list<const char*> lines) {
    Block* b = arena_new<Block>(q->arena);
    b->offset1 = offset;
    BlockLine** cell = &b->lines;
    for (const char* text : lines) {
      BlockLine* l = arena_new<BlockLine>(q->arena);
      if (text[0] == '!') {
        l->flags = kLineMustNotMatch;
        ++text;
      }
      unsigned char work[kPatternMax];
      EXPECT_GE(compile_pattern(text, 0, '\0', work, false), 0) << text;
      std::size_t len = pattern_length(work);
      auto* copy = static_cast<unsigned char*>(arena_alloc(q->arena, len));
      std::memcpy(copy, work, len);
      l->pattern = copy;
      *cell = l;
      cell = &l->next;
    }
    while (*list != nullptr) list = &(*list)->next;
    *list = b;
    return b;
  }

  StateRecord& st(int n) { return q->script.states[n]; }
  EngineRun engine_run() { return {q->opt, q->script, q->engine, q->lines, q->match}; }

  void buffers(unsigned bd, unsigned bh, unsigned bo) {
    unsigned states = static_cast<unsigned>(q->script.highest_state + 1);
    ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 82, bd), 1);
    ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 82, bh), 1);
    ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 7 + states, 82, bo), 1);
  }

  // Runs the lines through the head and overhead buffers the way the log-file loop does,
  // end-of-file records included, and returns the state columns of every line as it leaves
  // the overhead buffer. With steps, every state's status and countdowns and the group
  // table after each engine step go there, a string per step.
  std::vector<std::string> run(const std::vector<std::string>& lines,
                               std::vector<std::string>* steps = nullptr) {
    const int states = q->script.highest_state + 1;
    reset_states(q->opt, q->script, q->engine);
    linebuf_clear(q->lines, kHeadBuffer);
    linebuf_clear(q->lines, kOverheadBuffer);
    char header[8] = {};
    std::size_t next = 0;
    auto feed = [&] {
      std::string text = "\n";
      if (next < lines.size()) {
        std::snprintf(header, sizeof header, "%05u: ", static_cast<unsigned>(next + 1));
        text = lines[next++] + "\n";
      } else {
        header[0] = '\xff';
      }
      return linebuf_push(q->lines, kHeadBuffer, header, text.c_str());
    };
    auto advance = [&] {
      feed();
      char* cur = engine_step(engine_run());
      if (steps != nullptr) steps->push_back(step_trace());
      std::string h(cur, 7);
      h.append(q->engine.states.status, static_cast<std::size_t>(states));
      expect_sets_of_the_statuses();
      return linebuf_push(q->lines, kOverheadBuffer, h.c_str(), cur + 8);
    };
    while (feed() > 2) {
    }
    while (advance() > 1) {
    }
    std::vector<std::string> out;
    for (;;) {
      char* r = linebuf_pop(q->lines, kOverheadBuffer);
      if (r == nullptr || static_cast<unsigned char>(r[0]) == 0xFF) break;
      out.emplace_back(r + 7, static_cast<std::size_t>(states));
      advance();
    }
    return out;
  }
  // Random logs of the words, run with the engine's shortcuts and without them (the plain
  // walk, which visits every state and tries every list), and with option em, where the
  // matcher sees the line without escape sequences (none here) and the plain walk is taken
  // as well: the state columns must be the same line for line.
  void shortcuts_change_nothing(const std::vector<const char*>& words, unsigned seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> lines;
      for (int i = 0; i < 60; ++i) lines.emplace_back(words[rng() % words.size()]);
      std::vector<std::string> fast = run(lines);
      q->engine.shortcuts = false;
      std::vector<std::string> plain = run(lines);
      q->engine.shortcuts = true;
      q->opt.em = 1;
      std::vector<std::string> em = run(lines);
      q->opt.em = 0;
      ASSERT_EQ(fast, plain) << "round " << round;
      ASSERT_EQ(fast, em) << "round " << round;
    }
  }

  // The sets the engine keeps of the statuses and countdowns, and the hash and count of
  // zero bytes of the statuses (which the log-file loop reads to lay the columns out), are
  // those of the statuses and countdowns as a step leaves them.
  void expect_sets_of_the_statuses() const {
    const StateStatuses& ss = q->engine.states;
    std::uint64_t hash = 0;
    int zeros = 0;
    for (int c = 0; c <= q->script.highest_state; ++c) {
      SCOPED_TRACE(testing::Message() << "state " << c);
      const char s = ss.status[c];
      const Countdowns& k = ss.countdown[c];
      EXPECT_EQ(ss.outside.has(c), s == '-');
      EXPECT_EQ(ss.inside.has(c), s == '+');
      EXPECT_EQ(ss.beginning.has(c), s == 'b');
      EXPECT_EQ(ss.head_begin_pending.has(c), k.head != 0 || k.begin != 0);
      EXPECT_EQ(ss.tail_pending.has(c), k.tail != 0);
      hash ^= status_key(c, s);
      zeros += s == '\0' ? 1 : 0;
    }
    EXPECT_EQ(ss.status_hash, hash);
    EXPECT_EQ(ss.zero_statuses, zeros);
  }

  // Every state's status and countdowns, the marked-state stack and the group table.
  std::string step_trace() const {
    std::string t;
    char cell[40];
    const StateStatuses& ss = q->engine.states;
    for (int s = 0; s <= q->script.highest_state; ++s) {
      const Countdowns& k = ss.countdown[s];
      std::snprintf(cell, sizeof cell, "%c%d,%d,%d ", ss.status[s], k.head, k.begin, k.tail);
      t += cell;
    }
    t += "stack";
    for (int i = 0; i <= q->engine.top; ++i) {
      std::snprintf(cell, sizeof cell, " %d", q->engine.stack[i].state);
      t += cell;
    }
    const MatchState& m = q->match;
    std::snprintf(cell, sizeof cell, " groups %d", m.highest_closed);
    t += cell;
    for (int g = 1; g <= kGroups; ++g) {
      std::snprintf(cell, sizeof cell, " %d-%d", m.group_start[g], m.group_end[g]);
      t += cell;
    }
    return t;
  }

  // Runs the lines with remembered steps and without them, from the same records: every
  // step must leave the same statuses, countdowns, stack and group table, and every record
  // the same columns.
  void remembered_steps_change_nothing(const std::vector<std::string>& lines) {
    std::vector<std::string> steps[2];
    std::vector<std::string> columns[2];
    for (int walked = 0; walked < 2; ++walked) {
      // reset_states leaves the countdowns: both runs begin without any.
      for (int c = 0; c <= q->script.highest_state; ++c) {
        q->engine.states.countdown[c] = Countdowns{};
      }
      q->engine.memo_enabled = walked == 0;
      q->match = MatchState{};
      columns[walked] = run(lines, &steps[walked]);
    }
    ASSERT_EQ(steps[0].size(), steps[1].size());
    for (std::size_t i = 0; i < steps[1].size(); ++i) {
      ASSERT_EQ(steps[0][i], steps[1][i]) << "step " << i;
    }
    ASSERT_EQ(columns[0], columns[1]);
  }

  void expect_columns(const std::vector<Line>& log) {
    std::vector<std::string> texts;
    for (const Line& l : log) texts.emplace_back(l.text);
    std::vector<std::string> got = run(texts);
    ASSERT_EQ(got.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "line " << i + 1 << " \"" << log[i].text << "\"");
      EXPECT_EQ(got[i], log[i].columns);
    }
  }

  std::unique_ptr<EngineWorld> q;
};

TEST_F(EngineTest, HeadOffsetZeroAndOne) {
  int a = state("A");
  Block* h = block(&st(a).head_blocks, 0, {"H"});
  buffers(3, 3, 3);
  expect_columns({{"x", "-"}, {"H", "b"}, {"y", "+"}, {"z", "+"}});
  h->offset1 = 1;
  reset_states(q->opt, q->script, q->engine);
  expect_columns({{"x", "-"}, {"H", "-"}, {"y", "b"}, {"z", "+"}});
}

TEST_F(EngineTest, TailOffsetZeroAndOneAndBeginCountdown) {
  int a = state("A");
  Block* b = block(&st(a).begin_blocks, 0, {"S"});
  Block* t = block(&st(a).tail_blocks, 0, {"E"});
  buffers(3, 3, 3);
  // Offset 0: the tail line is outside; offset 1: it is the block's last line.
  expect_columns({{"S", "b"}, {"x", "+"}, {"E", "-"}, {"y", "-"}});
  t->offset1 = 1;
  expect_columns({{"S", "b"}, {"x", "+"}, {"E", "+"}, {"y", "-"}});
  // A begin countdown fires two lines later.
  b->offset1 = 2;
  t->offset1 = 0;
  expect_columns({{"S", "-"}, {"x", "-"}, {"y", "b"}, {"z", "+"}, {"E", "-"}});
}

TEST_F(EngineTest, BeginInsideABlockStartsANewOneAndRestartsSubstates) {
  int a = state("A");
  int c = state("C", a);
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(c).begin_blocks, 0, {"@c"});
  block(&st(c).head_blocks, 0, {"S h"});
  buffers(3, 3, 3);
  // On a line that begins A again, the substate C first leaves (its higher state begins),
  // then its begin and head blocks are tried on the same line.
  expect_columns({{"S", "b-"},
                  {"x", "+-"},
                  {"c", "+b"},
                  {"S", "b-"},
                  {"y", "+-"},
                  {"S h", "bb"},
                  {"z", "++"},
                  {"S c", "bb"}});
}

TEST_F(EngineTest, NegativeHeadOffsetRewritesHeldLines) {
  int a = state("A");
  int o = state("O");
  block(&st(a).head_blocks, -2, {"H"});
  block(&st(o).begin_blocks, 0, {"O"});
  buffers(3, 3, 4);
  // The two lines before H join A's block; O, a sibling, is cleared from them.
  expect_columns(
      {{"O", "-b"}, {"p", "-+"}, {"q", "-+"}, {"r", "b-"}, {"s", "+-"}, {"H", "+-"}, {"t", "+-"}});
}

TEST_F(EngineTest, NegativeOffsetBeyondTheHeldLinesLandsOnTheCurrentLine) {
  const std::vector<Line> log = {{"p", "-"}, {"q", "-"}, {"r", "-"},
                                 {"s", "-"}, {"H", "b"}, {"t", "+"}};
  // With one overhead place nothing is held; with two only one line is, and the record
  // being written out (place 0) is never changed.
  for (unsigned bo : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "bo " << bo);
    q = std::make_unique<EngineWorld>();
    arena_init(q->arena, 6000, 65280);
    int a = state("A");
    block(&st(a).head_blocks, -2, {"H"});
    buffers(3, 3, bo);
    expect_columns(log);
  }
}

TEST_F(EngineTest, NegativeTailOffsetEndsTheBlockEarlier) {
  int a = state("A");
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(a).tail_blocks, -1, {"T"});
  buffers(3, 3, 3);
  expect_columns({{"S", "b"}, {"x", "+"}, {"y", "-"}, {"T", "-"}, {"z", "-"}});
}

TEST_F(EngineTest, OverheadBlockOpensTheBlockAtTheNearestMatch) {
  int a = state("A");
  int b = state("B");
  block(&st(a).head_blocks, 0, {"H"});
  Block* o = block(&st(a).overhead_blocks, 0, {"O"});
  block(&st(b).begin_blocks, 0, {"B"});
  buffers(3, 3, 5);
  expect_columns({{"B", "-b"}, {"O", "-+"}, {"O", "b-"}, {"x", "+-"}, {"H", "+-"}, {"y", "+-"}});
  o->offset1 = 1;
  expect_columns({{"B", "-b"}, {"O", "-+"}, {"O", "-+"}, {"x", "b-"}, {"H", "+-"}, {"y", "+-"}});
  // A block start before the oldest held line changes no earlier line; the head block
  // alone begins A on the current line.
  o->offset1 = -10;
  expect_columns({{"B", "-b"}, {"O", "-+"}, {"O", "-+"}, {"x", "-+"}, {"H", "b-"}, {"y", "+-"}});
}

TEST_F(EngineTest, EnteringATopLevelStateEmptiesItsSiblingsSubtrees) {
  int a = state("A");
  int c = state("C", a);
  int b = state("B");
  block(&st(a).begin_blocks, 0, {"A"});
  block(&st(c).begin_blocks, 0, {"C"});
  block(&st(b).begin_blocks, 0, {"B"});
  buffers(3, 3, 3);
  expect_columns({{"A", "b--"},
                  {"C", "+b-"},
                  {"x", "++-"},
                  {"B", "--b"},
                  {"y", "--+"},
                  {"A", "b--"},
                  {"z", "+--"}});
}

class MarkedStateTest : public EngineTest, public testing::WithParamInterface<char> {};

// H's tail "T" comes while the marked substate M is inside; M ends on "E".
TEST_P(MarkedStateTest, HigherStateTailAgainstTheMark) {
  const char mark = GetParam();
  int h = state("H");
  int m = state("M", h, mark);
  block(&st(h).begin_blocks, 0, {"H"});
  block(&st(h).tail_blocks, 0, {"T"});
  block(&st(m).begin_blocks, 0, {"M"});
  block(&st(m).tail_blocks, 0, {"E"});
  buffers(3, 3, 3);
  if (mark == '%') {
    // Only M and what lies below it move: the tail of H waits until M has left.
    expect_columns({{"H", "b-"},
                    {"M", "+b"},
                    {"T", "++"},
                    {"x", "++"},
                    {"E", "+-"},
                    {"y", "+-"},
                    {"T", "--"},
                    {"z", "--"}});
  } else {
    // H moves too, and its tail ends both.
    expect_columns({{"H", "b-"},
                    {"M", "+b"},
                    {"T", "--"},
                    {"x", "--"},
                    {"E", "--"},
                    {"y", "--"},
                    {"T", "--"},
                    {"z", "--"}});
  }
  EXPECT_EQ(q->engine.top, -1);
}

INSTANTIATE_TEST_SUITE_P(Marks, MarkedStateTest, testing::Values('%', '!'));

// A "%"-marked substate that begins on the same line as its higher state stays inside on
// the lines after, and its higher state, held still by the marked-state stack, shows "+",
// not "b": the countdowns and the turning of "b" into "+" go before the stack filter, so
// the block began once. Left at "b" while passed over, the higher state would show a
// second block start on the next line and end its substate at once.
TEST_F(EngineTest, MarkedSubstateBegunWithItsHigherStateStaysInside) {
  int h = state("H");
  int m = state("M", h, '%');
  block(&st(h).begin_blocks, 0, {"H"});
  block(&st(m).begin_blocks, 0, {"@M"});
  block(&st(m).tail_blocks, 0, {"E"});
  buffers(3, 3, 3);
  for (bool shortcuts : {true, false}) {
    SCOPED_TRACE(shortcuts ? "shortcuts" : "plain walk");
    q->engine.shortcuts = shortcuts;
    expect_columns({{"H M", "bb"}, {"x", "++"}, {"y", "++"}, {"E", "+-"}, {"z", "+-"}});
    // Every step after the first leaves both inside, M on the stack, until M's tail.
    std::vector<std::string> steps;
    run({"H M", "x", "y", "E"}, &steps);
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[0].substr(0, 21), "b0,0,0 b0,0,0 stack 1");
    EXPECT_EQ(steps[1].substr(0, 21), "+0,0,0 +0,0,0 stack 1");
    EXPECT_EQ(steps[2].substr(0, 21), "+0,0,0 +0,0,0 stack 1");
    EXPECT_EQ(steps[3].substr(0, 26), "+0,0,0 -0,0,0 stack groups");
  }
}

// Eleven nested marked states entered on one line: the stack keeps ten of them.
TEST_F(EngineTest, MarkedStackHoldsTenEntries) {
  static const char* names[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10"};
  for (int i = 0; i < 11; ++i) {
    state(names[i], i - 1, '%');
    block(&st(i).begin_blocks, 0, {"X"});
  }
  buffers(3, 3, 3);
  expect_columns({{"X", "bbbbbbbbbbb"}, {"y", "+++++++++++"}});
  reset_states(q->opt, q->script, q->engine);
  run({"X"});
  EXPECT_EQ(q->engine.top, kMarkedStack - 1);
  for (int i = 0; i < kMarkedStack; ++i) EXPECT_EQ(q->engine.stack[i].state, i);
}

TEST_F(EngineTest, UnmarkedSubstateDoesNotHoldItsHigherState) {
  int h = state("H");
  int m = state("M", h);
  block(&st(h).begin_blocks, 0, {"H"});
  block(&st(h).tail_blocks, 0, {"T"});
  block(&st(m).begin_blocks, 0, {"M"});
  buffers(3, 3, 3);
  expect_columns({{"H", "b-"}, {"M", "+b"}, {"T", "--"}, {"x", "--"}});
}

// A marked state's tail starts a repeat pass. Countdowns run exactly once per line, both
// for states before it (already counted in the abandoned normal pass) and for states after
// it (counted only in the repeat pass).
TEST_F(EngineTest, RepeatPassCountsEveryCountdownOnce) {
  {
    // A's begin countdown was counted in the normal pass that M's tail abandoned.
    int a = state("A");
    int m = state("M", a, '%');
    block(&st(a).begin_blocks, 0, {"A"});
    block(&st(a).begin_blocks, 4, {"K"});
    block(&st(m).begin_blocks, 0, {"M"});
    block(&st(m).tail_blocks, 0, {"E"});
    buffers(3, 3, 3);
    expect_columns({{"A", "b-"},
                    {"K", "+-"},
                    {"M", "+b"},
                    {"x", "++"},
                    {"E", "+-"},
                    {"y", "b-"},
                    {"z", "+-"}});
  }
  // B comes after M and is counted only in the repeat pass.
  q = std::make_unique<EngineWorld>();
  arena_init(q->arena, 6000, 65280);
  int a = state("A");
  int m = state("M", a, '%');
  int b = state("B");
  block(&st(a).begin_blocks, 0, {"A"});
  block(&st(m).begin_blocks, 0, {"M"});
  block(&st(m).tail_blocks, 0, {"E"});
  block(&st(b).head_blocks, 3, {"K"});
  buffers(3, 3, 3);
  expect_columns(
      {{"A", "b--"}, {"K", "+--"}, {"M", "+b-"}, {"x", "++-"}, {"E", "--b"}, {"y", "--+"}});
}

// Lists whose blocks all begin with an anchored literal are passed over on lines that begin
// with another byte. The plain walk, and option em (the matcher alone sees the filtered
// line), take no such shortcut; on lines without escape sequences all runs must agree.
TEST_F(EngineTest, FirstByteShortcutGivesTheColumnsOfTheFullStep) {
  int a = state("A");
  int m = state("M", a, '%');
  int b = state("B", a);
  int c = state("C", -1, '!');
  int d = state("D", c);
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(a).begin_blocks, 1, {"T", "x"});
  block(&st(a).tail_blocks, 0, {"E"});
  block(&st(m).begin_blocks, 0, {"M"});
  block(&st(m).tail_blocks, 1, {"E", "!z"});
  block(&st(b).head_blocks, 0, {"@h"});
  block(&st(b).tail_blocks, -1, {"y"});
  block(&st(c).begin_blocks, 2, {"C"});
  block(&st(c).tail_blocks, 0, {"Ex"});
  block(&st(d).head_blocks, 0, {"q"});
  block(&st(d).head_blocks, 0, {"!S"});
  block(&st(d).tail_blocks, 0, {"z"});
  buffers(4, 4, 6);
  shortcuts_change_nothing({"S", "T", "x", "E", "h", "y", "z", "C", "q", "Sx", "Ex", "M", "w"}, 7);
}

// With option em the matcher sees the line without its escape sequences: a line that
// begins with one may still match a list led by an anchored literal, and a sole anchored
// literal is not compared with the record's own bytes.
TEST_F(EngineTest, OptionEmTriesTheListsOnTheFilteredLine) {
  int a = state("A");
  int b = state("B");
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(b).begin_blocks, 0, {"T", "x"});
  buffers(3, 3, 3);
  for (int em : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "em " << em);
    q->opt.em = em;
    expect_columns({{"x", "--"},
                    {"\x1b[1mS", em != 0 ? "b-" : "--"},
                    {"y", em != 0 ? "+-" : "--"},
                    {"\x1b[mT", em != 0 ? "-b" : "--"},
                    {"x", em != 0 ? "-+" : "--"}});
  }
}

// The same without marked states, whose stack turns the passing over of quiet states off,
// and with lists of anchored literals only, so that most states are passed over on most
// lines: a state inside a block must still leave it when its higher state leaves or begins
// anew, whatever its own lists.
TEST_F(EngineTest, QuietStatesPassedOverGiveTheColumnsOfTheFullStep) {
  int a = state("A");
  int b = state("B", a);
  int c = state("C", b);
  int d = state("D");
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(a).tail_blocks, 0, {"E"});
  block(&st(b).begin_blocks, 0, {"x"});
  block(&st(b).begin_blocks, 2, {"T", "y"});
  block(&st(c).head_blocks, 0, {"y"});
  block(&st(c).tail_blocks, 1, {"z"});
  block(&st(d).head_blocks, 0, {"D"});
  block(&st(d).tail_blocks, -1, {"E"});
  buffers(4, 4, 6);
  shortcuts_change_nothing({"S", "T", "x", "E", "y", "z", "D", "w", "q"}, 5);
}

// The states that a step visits are found from sets of bits, a word for every 64 states:
// a hierarchy across the first word's end, with marks, countdowns, negative offsets and an
// overhead block, must give the columns of the full step, which visits every state.
TEST_F(EngineTest, StatesPastTheFirstSixtyFourGiveTheColumnsOfTheFullStep) {
  for (int i = 0; i < 60; ++i) {
    int f = state("F", i % 3 == 0 ? -1 : i - 1);  // chains of three that nothing begins
    block(&st(f).head_blocks, 0, {"Q"});
  }
  int a = state("A");  // 60
  int m = state("M", a, '%');
  int b = state("B", a);
  int c = state("C", -1, '!');
  int d = state("D", c);  // 64: the second word
  int e = state("E", d);
  int g = state("G", b);
  int u = state("U");
  block(&st(a).begin_blocks, 0, {"S"});
  block(&st(a).tail_blocks, 0, {"E"});
  block(&st(m).begin_blocks, 0, {"M"});
  block(&st(m).tail_blocks, 1, {"E", "!z"});
  block(&st(b).head_blocks, -2, {"y"});
  block(&st(b).overhead_blocks, 0, {"x"});
  block(&st(b).tail_blocks, -1, {"T"});
  block(&st(c).begin_blocks, 2, {"C"});
  block(&st(c).tail_blocks, 0, {"Ex"});
  block(&st(d).head_blocks, 0, {"q"});
  block(&st(d).tail_blocks, 3, {"z"});
  block(&st(e).begin_blocks, 0, {"@h"});
  block(&st(e).tail_blocks, 0, {"y"});
  block(&st(g).head_blocks, 1, {"T", "y"});
  block(&st(u).begin_blocks, 0, {"@Q"});
  block(&st(u).tail_blocks, 0, {"C"});
  buffers(4, 4, 6);
  shortcuts_change_nothing(
      {"S", "T", "x", "E", "h", "y", "z", "C", "q", "Sx", "Ex", "M", "w", "aQ", "Q"}, 11);
}

// Lists whose blocks begin with literals that are not anchored are passed over on lines
// that hold none of a byte picked from each literal (for a blank-led literal, not the
// blank); mixed with anchored blocks, the line is passed over only when its first byte
// fails those too. The plain walk and option em take no such shortcut: all runs must agree.
TEST_F(EngineTest, HeldByteShortcutGivesTheColumnsOfTheFullStep) {
  int a = state("A");
  int b = state("B", a);
  int c = state("C");
  int d = state("D", c, '%');
  block(&st(a).begin_blocks, 0, {"@ ab c"});
  block(&st(a).begin_blocks, 1, {"@xy", "@x"});
  block(&st(a).tail_blocks, 0, {"E"});
  block(&st(a).tail_blocks, 0, {"@zz"});
  block(&st(b).head_blocks, 0, {"@q q"});
  block(&st(b).tail_blocks, -1, {"@ E"});
  block(&st(c).begin_blocks, 0, {"@C"});
  block(&st(c).tail_blocks, 2, {"@xy"});
  block(&st(d).head_blocks, 0, {"@D"});
  block(&st(d).tail_blocks, 0, {"!@D"});
  buffers(4, 4, 6);
  shortcuts_change_nothing({" ab c", "ab c", "x ab cy", "xy", "x", "y", "zz", "z z", "Ezz", "E",
                            "q q", "qq", " E", "C", "aC", "D", "xD", " ", "w"},
                           13);
}

// A step is repeated from a remembered one only when the walk would do the same: random
// hierarchies with marks, head, begin, tail and overhead lists (offsets 0, 1, 2 and -1, so
// countdowns and rewrites of held lines), anchored and unanchored literals, classes and
// group patterns, run on random logs with remembered steps and without them. Every
// status, countdown, the stack and the group table after every step, and the columns of
// every record, must agree.
TEST_F(EngineTest, RememberedStepsGiveWhatTheWalkGives) {
  const char* const patterns[] = {"a",     "ab",       "b",          "c",        "@b", "@ab", "@x",
                                  "[ab]c", "\\(a\\)b", "@x\\(y*\\)", "b\\(.\\)", "!a", "!@b", "xy"};
  const char* const words[] = {"a", "ab", "abc", "b",  "ba",  "bc", "c",  "ac",
                               "x", "xy", "xyy", "yx", "cab", "q",  " a", "ab x"};
  const char* const plain[] = {"q", "zz", "w w", "qq"};  // lines that no list matches
  const int offsets[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, -1};
  std::mt19937 rng(29);
  auto pick = [&rng](const auto& from) { return from[rng() % std::size(from)]; };
  std::uint64_t repeated = 0;
  std::uint64_t steps = 0;
  for (int table = 0; table < 60; ++table) {
    SCOPED_TRACE(testing::Message() << "table " << table);
    SetUp();
    const int n = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const int higher = i == 0 || rng() % 3 == 0 ? -1 : static_cast<int>(rng() % i);
      const unsigned m = rng() % 12;
      const int c = state("S", higher, m == 0 ? '%' : m == 1 ? '!' : 0);
      for (Block** list : {&st(c).head_blocks, &st(c).begin_blocks, &st(c).tail_blocks}) {
        for (unsigned b = rng() % 3; b > 0; --b) {
          if (rng() % 4 == 0) {
            block(list, pick(offsets), {pick(patterns), pick(patterns)});
          } else {
            block(list, pick(offsets), {pick(patterns)});
          }
        }
      }
      if (rng() % 10 == 0) block(&st(c).overhead_blocks, 0, {pick(patterns)});
    }
    buffers(4, 4, 6);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      std::vector<std::string> lines;
      for (int i = 0; i < 120; ++i) lines.emplace_back(rng() % 4 == 0 ? pick(words) : pick(plain));
      const std::uint64_t before = q->engine.repeated;
      ASSERT_NO_FATAL_FAILURE(remembered_steps_change_nothing(lines));
      repeated += q->engine.repeated - before;
      steps += lines.size();
    }
  }
  // A fair part of the steps are repeated ones (lines on which no state is visited are
  // not), or the comparison would tell little.
  EXPECT_GT(repeated * 20, steps);
}

// A remembered step that pushed a marked state, or left a countdown running, would be
// repeated without doing so: such steps are not remembered, and a later step with the same
// statuses and line is walked again.
TEST_F(EngineTest, StepsThatPushOrCountDownAreWalkedAgain) {
  int a = state("A", -1, '%');
  int b = state("B", a);
  int c = state("C");
  block(&st(a).begin_blocks, 0, {"M"});
  block(&st(a).tail_blocks, 0, {"E"});
  block(&st(b).begin_blocks, 0, {"x"});
  block(&st(c).head_blocks, 1, {"C"});
  block(&st(c).tail_blocks, 0, {"E"});
  buffers(4, 4, 6);
  remembered_steps_change_nothing({"q", "M", "q", "x", "q", "E", "q", "M", "q", "x", "E",
                                   "q", "C", "q", "q", "E", "q", "C", "q", "E", "M", "q"});
}

// More steps are remembered than there are places for: steps give way to others, and a
// step found after another one is found that way again only while it still holds its
// place. Top-level states begun by lines of their own first byte, each with a substate
// begun by another, and lines that begin nothing between them, in random order: most
// steps follow a step that changed statuses.
TEST_F(EngineTest, StepsThatGaveWayAreNotFoundAfterTheOnesBeforeThem) {
  constexpr int kTop = 24;
  for (int i = 0; i < kTop; ++i) {
    const int c = state("S", -1);
    const int d = state("T", c);
    const std::string top = {'@', static_cast<char>('A' + i)};
    const std::string sub = {'@', static_cast<char>('a' + i)};
    block(&st(c).begin_blocks, 0, {top.c_str()});
    block(&st(d).begin_blocks, 0, {sub.c_str()});
    if (i % 3 == 0) block(&st(d).tail_blocks, 0, {"@0"});
  }
  buffers(4, 4, 6);
  std::mt19937 rng(41);
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i) {
    const auto k = static_cast<char>(rng() % kTop);
    switch (rng() % 4) {
      case 0:
        lines.push_back(std::string(1, static_cast<char>('A' + k)) + " go");
        break;
      case 1:
        lines.push_back(std::string(1, static_cast<char>('a' + k)) + " in");
        break;
      default:
        lines.push_back(std::string(1, static_cast<char>('0' + rng() % 3)) + " x");
        break;
    }
  }
  const std::uint64_t before = q->engine.repeated;
  remembered_steps_change_nothing(lines);
  EXPECT_GT(q->engine.repeated - before, lines.size() / 10);  // or it would tell little
}

TEST_F(EngineTest, ResetStatesFromTheInitialStateName) {
  int a = state("A");
  int c = state("C", a);
  state("D", c);
  state("B");
  q->engine.top = 0;
  q->engine.stack[0] = MarkedEntry{c, '%'};
  q->engine.states.countdown[c].tail = 3;

  struct ResetCase {
    const char* name;
    const char* statuses;
  };
  const ResetCase cases[] = {{"C", "bb--"}, {"B", "---b"}, {"", "----"}, {"nothing", "----"}};
  for (const ResetCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    q->script.initial_state = rc.name;
    reset_states(q->opt, q->script, q->engine);
    std::string got;
    got.assign(q->engine.states.status, static_cast<std::size_t>(q->script.highest_state + 1));
    EXPECT_EQ(got, rc.statuses);
    EXPECT_EQ(q->engine.top, -1);
    EXPECT_EQ(q->engine.states.countdown[c].tail, 3);
  }

  // The initial states are inside from the first line on, with no block start.
  block(&st(a).tail_blocks, 0, {"T"});
  q->script.initial_state = "C";
  buffers(3, 3, 3);
  expect_columns({{"x", "++--"}, {"T", "----"}});
}

class BlockMatchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    state("A");
    buffers(5, 5, 3);
    for (const char* t : {"one\n", "two\n", "three\n"}) linebuf_push(q->lines, kHeadBuffer, "", t);
  }
};

TEST_F(BlockMatchTest, FirstMatchingBlockWinsAndDeletedLinesAreNotCounted) {
  Block* list = nullptr;
  block(&list, 7, {"one", "three"});
  block(&list, -3, {"one", "!x", "three"});
  block(&list, 5, {"one", "two"});
  int offset = 99;
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 1), 3);
  EXPECT_EQ(offset, -3);

  // With "two" marked deleted, the first block matches over it and counts two lines.
  linebuf_set(q->lines, kHeadBuffer, 2, 6, 'd');
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 1), 2);
  EXPECT_EQ(offset, 7);

  Block* none = nullptr;
  block(&none, 4, {"two"});
  offset = 99;
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, none, &offset, kHeadBuffer, 1), 0);
  EXPECT_EQ(offset, 99);
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, nullptr, &offset, kHeadBuffer, 1), 0);
}

// Lines whose first byte an anchored literal cannot begin with are passed over without a
// search, and a pattern that is an anchored literal alone is compared with the record in one
// move; the outcome must be the search's own, with and without option em (where the search
// sees the line without its escape sequences). The cases share one record place, so a
// shorter line lands where a longer one was.
TEST_F(BlockMatchTest, FirstByteShortcutAgreesWithTheSearch) {
  struct Case {
    const char* pattern;  // "!" first: the line must not match
    const char* line;
    int em;
  };
  const std::string long_literal(90, 'x');
  const std::string long_line = std::string(80, 'x') + "\n";
  const Case cases[] = {
      {"one", "one\n", 0},
      {"one", "onx\n", 0},
      {"two", "one\n", 0},
      {"one", "\x1b[1mone\n", 1},
      {"one", "\x1b[1mone\n", 0},
      {"@one", "xone\n", 0},
      {"!two", "one\n", 0},
      {"!one", "one\n", 0},
      {"!one", "\x1b[1mone\n", 1},
      {"\x1b", "\x1b[1mone\n", 1},
      {"\x1b", "\x1b[1mone\n", 0},
      {"o*n", "nne\n", 0},
      {"one two", "one two\n", 0},
      {"one two", "one\n", 0},  // the longer line's bytes were in this place
      {"on", "one\n", 0},
      {"one", "on\n", 0},
      {"one", "\n", 0},
      {long_literal.c_str(), long_line.c_str(), 0},
      {"!one two", "one\n", 0},
      // Literals of 4 to 17 bytes, unlike the line at their second or last byte.
      {"abcd", "abcd\n", 0},
      {"abcd", "abcX\n", 0},
      {"abcdefg", "aXcdefg\n", 0},
      {"abcdefgh", "abcdefgh\n", 0},
      {"abcdefgh", "abcdefgX\n", 0},
      {"abcdefghijklmnop", "abcdefghijklmnop\n", 0},
      {"abcdefghijklmnop", "abcdefghijklmnoX\n", 0},
      {"abcdefghijklmnop", "aXcdefghijklmnop\n", 0},
      {"abcdefghijklmnopq", "abcdefghijklmnopX\n", 0},
      {"abcdefghijk", "abcdefghij\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " on " << c.line << " em " << c.em);
    q->opt.em = c.em;
    linebuf_clear(q->lines, kHeadBuffer);
    linebuf_push(q->lines, kHeadBuffer, "00001: ", c.line);
    Block* list = nullptr;
    block(&list, 0, {c.pattern});
    const bool must_not = (list->lines->flags & kLineMustNotMatch) != 0;
    const bool found = match_pattern(q->opt, q->match, c.line, list->lines->pattern) >= 0;
    int offset = 99;
    EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 1),
              found != must_not ? 1 : 0);
  }
}

TEST_F(BlockMatchTest, BlockReachingPastTheNewestRecordFails) {
  Block* list = nullptr;
  block(&list, 0, {"two", "three", "!x"});
  int offset = 0;
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 2), 0);
  linebuf_push(q->lines, kHeadBuffer, "", "four\n");
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 2), 3);
  linebuf_pop(q->lines, kHeadBuffer);
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 1), 3);
  // A deleted newest record does not stand in for the last line.
  linebuf_set(q->lines, kHeadBuffer, 3, 6, 'd');
  EXPECT_EQ(block_match(q->opt, q->match, q->lines, list, &offset, kHeadBuffer, 1), 0);
}

class DeleteStepTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    state("A");
    buffers(4, 3, 3);
    char tmpl[] = "/tmp/qor_engine_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/deleted.txt";
  }
  void TearDown() override {
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
  void push(unsigned number, const char* text, char mark = ' ') {
    char header[8];
    std::snprintf(header, sizeof header, "%05u: ", number);
    header[6] = mark;
    linebuf_push(q->lines, kDeleteBuffer, header, text);
  }
  void push_end_of_file() {
    linebuf_push(q->lines, kDeleteBuffer,
                 "\xff"
                 "0009: ",
                 "\n");
  }
  char mark_at(int pos) { return linebuf_at(q->lines, kDeleteBuffer, pos)[6]; }
  // Random logs of the words through the delete step with the first-byte and held-byte
  // shortcuts, without them (the engine's shortcuts off) and with option em (which takes
  // none of them): the marks must be the same, and some lines deleted and kept out.
  void marks_agree(const std::vector<const char*>& words, unsigned seed) {
    std::mt19937 rng(seed);
    std::string marks[3];
    for (int way = 0; way < 3; ++way) {
      q->engine.shortcuts = way != 1;
      q->opt.em = way == 2 ? 1 : 0;
      reset_states(q->opt, q->script, q->engine);
      linebuf_clear(q->lines, kDeleteBuffer);
      std::mt19937 lines(rng);
      auto word = [&] { return std::string(words[lines() % words.size()]) + "\n"; };
      unsigned number = 0;
      for (; number < 3; ++number) push(number + 1, word().c_str());
      for (int i = 0; i < 300; ++i, ++number) {
        push(number + 1, word().c_str());
        marks[way] += delete_step(engine_run())[6];
        // The marks given ahead count too: a no-out block marks its lines when they are met.
        for (int pos = 1; pos <= q->lines.buf[kDeleteBuffer].count; ++pos) {
          marks[way] += mark_at(pos);
        }
        marks[way] += '|';
      }
    }
    q->engine.shortcuts = true;
    q->opt.em = 0;
    EXPECT_EQ(marks[0], marks[1]);
    EXPECT_EQ(marks[0], marks[2]);
    EXPECT_NE(marks[0].find('d'), std::string::npos);
    EXPECT_NE(marks[0].find('n'), std::string::npos);
  }
  std::string deleted_file_contents() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
  std::string path;
};

TEST_F(DeleteStepTest, TwoLineDeleteBlockPassesOverADeletedLine) {
  block(&q->script.delete_blocks, 0, {"A", "B"});
  block(&q->script.noout_blocks, 0, {"c"});
  push(1, "A\n");
  push(2, "B\n", 'd');  // deleted by an earlier step: neither matched nor counted
  push(3, "B\n");
  push(4, "c\n");
  q->engine.deleted_file = host::file_open(path, "w");
  ASSERT_NE(q->engine.deleted_file, nullptr);
  q->opt.dl = 1;

  char* r = delete_step(engine_run());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, 7), "00001:d");
  EXPECT_EQ(q->lines.buf[kDeleteBuffer].count, 3);
  EXPECT_EQ(mark_at(1), 'd');
  EXPECT_EQ(mark_at(2), 'd');
  EXPECT_EQ(mark_at(3), 'n');  // the no-out block matched past the deleted lines
  host::file_close(q->engine.deleted_file);
  q->engine.deleted_file = nullptr;
  EXPECT_EQ(deleted_file_contents(), "00001:A\r\n00003:B\r\n");
}

// With the first-byte sets of reset_states in use, the delete step gives every line the
// mark it gets, when it gets it, with them out of use (the engine's shortcuts off, or option
// em on lines without escape sequences): also when a deletion makes a later line the first
// one the no-out blocks see.
TEST_F(DeleteStepTest, FirstByteShortcutGivesTheMarksOfTheFullStep) {
  block(&q->script.delete_blocks, 0, {"A", "B"});
  block(&q->script.delete_blocks, 0, {"w"});
  block(&q->script.noout_blocks, 0, {"c"});
  block(&q->script.noout_blocks, 0, {"x", "!c"});
  marks_agree({"A", "B", "c", "x", "w", "cx", "Ax"}, 11);
}

// The same with blocks led by literals that are not anchored, alone and among anchored ones.
TEST_F(DeleteStepTest, HeldByteShortcutGivesTheMarksOfTheFullStep) {
  block(&q->script.delete_blocks, 0, {"@xB", "B"});
  block(&q->script.delete_blocks, 0, {"w"});
  block(&q->script.noout_blocks, 0, {"@ c"});
  marks_agree({"A", "B", "c", " c", "x", "xB", "w", "cx", "A c", "AxB"}, 12);
}

// With option em a delete block led by an anchored literal deletes a line that begins
// with an escape sequence before it; without em that line does not begin with it.
TEST_F(DeleteStepTest, OptionEmDeletesByTheFilteredLine) {
  block(&q->script.delete_blocks, 0, {"A"});
  for (int em : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "em " << em);
    q->opt.em = em;
    reset_states(q->opt, q->script, q->engine);
    linebuf_clear(q->lines, kDeleteBuffer);
    push(1, "\x1b[1mA\n");
    push(2, "x\n");
    EXPECT_EQ(delete_step(engine_run())[6], em != 0 ? 'd' : ' ');
  }
}

TEST_F(DeleteStepTest, EndOfFileRecordsAreNeverDeletedOrKeptOut) {
  block(&q->script.delete_blocks, 0, {"$"});
  block(&q->script.noout_blocks, 0, {"@x", "$"});
  push(7, "\n");
  push(8, "x\n");
  push_end_of_file();
  push_end_of_file();
  q->engine.deleted_file = host::file_open(path, "w");
  ASSERT_NE(q->engine.deleted_file, nullptr);
  q->opt.dl = 2;  // text alone

  EXPECT_EQ(std::string(delete_step(engine_run()), 7), "00007:d");
  // "x" and the end-of-file record after it match the no-out block; only "x" is marked.
  EXPECT_EQ(mark_at(1), 'n');
  EXPECT_EQ(mark_at(2), ' ');
  EXPECT_EQ(std::string(delete_step(engine_run()), 7), "00008:n");
  // The empty end-of-file text matches the delete block but stays as it is.
  char* r = delete_step(engine_run());
  EXPECT_EQ(static_cast<unsigned char>(r[0]), 0xFF);
  EXPECT_EQ(r[6], ' ');
  host::file_close(q->engine.deleted_file);
  q->engine.deleted_file = nullptr;
  EXPECT_EQ(deleted_file_contents(), "\r\n");
  // Without a deleted file the lines are still marked.
  push(10, "\n");
  EXPECT_EQ(delete_step(engine_run())[6],
            ' ');  // the second end-of-file record
  EXPECT_EQ(std::string(delete_step(engine_run()), 7), "00010:d");
  EXPECT_EQ(delete_step(engine_run()), nullptr);
}

// The queue of whole line numbers gives them back in order while it grows with its ring
// wrapped round, and after a clear.
TEST(LineNumberQueue, KeepsTheOrderWhileItGrowsWrapped) {
  LineNumberQueue q;
  std::uint32_t pushed = 0;
  std::uint32_t popped = 0;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 50 + 40 * round; ++i) q.push(pushed++);
    for (int i = 0; i < 30 + 20 * round; ++i) ASSERT_EQ(q.pop(), popped++);
  }
  while (!q.empty()) ASSERT_EQ(q.pop(), popped++);
  EXPECT_EQ(popped, pushed);
  q.push(7);
  q.clear();
  EXPECT_TRUE(q.empty());
  q.push(100000);
  EXPECT_EQ(q.pop(), 100000u);
}

}  // namespace
}  // namespace qor
