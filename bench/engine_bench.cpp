// Per-line cost of the state engine on a realistic script of a dozen states: the delete
// step and the engine step, with the line moving on through the overhead buffer as in the
// log-file loop (records handed on by trading places, the statuses written as the columns).
// The log is a generated session log replayed in a circle, so the figures are per line
// and do not depend on a log's length. The shell cases run the states of the six-prompt
// session script on a generated shell session, with remembered steps and walking every
// step; "repeated" is the share of steps repeated from remembered ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/line_buffers.h"
#include "pattern/pattern.h"
#include "script/script.h"
#include "session_gen.h"
#include "support/arena.h"
#include "support/options.h"

namespace qor {
namespace {

// What the engine's steps work on, as the log-file loop holds it.
struct EngineWorld {
  Options opt;
  Arena arena;
  Script script;
  MatchState match;
  EngineState engine;
  LineBuffers lines;
};

struct Rule {
  const char* pattern;
  int offset;
};

struct StateDef {
  const char* name;
  int higher;
  char mark;
  std::vector<Rule> head, begin, tail;
};

Block* make_block(EngineWorld& q, const Rule& r) {
  unsigned char work[kPatternMax];
  if (compile_pattern(r.pattern, 0, '\0', work, false) < 0) return nullptr;
  std::size_t len = pattern_length(work);
  auto* copy = static_cast<unsigned char*>(arena_alloc(q.arena, len));
  std::memcpy(copy, work, len);
  Block* b = arena_new<Block>(q.arena);
  BlockLine* l = arena_new<BlockLine>(q.arena);
  l->pattern = copy;
  b->lines = l;
  b->offset1 = r.offset;
  return b;
}

void add_blocks(EngineWorld& q, Block** list, const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    *list = make_block(q, r);
    if (*list != nullptr) list = &(*list)->next;
  }
}

// A board session: marked states, countdowns and a negative offset.
const StateDef kBoard[] = {
    {"LOGIN", -1, 0, {}, {{"login:", 0}}, {{"logout", 1}}},
    {"MENU", 0, 0, {{"Main menu", 0}}, {}, {{"Select", 1}}},
    {"MAIL", 0, '%', {}, {{"Mail list", 0}}, {{"End of list", 1}}},
    {"MSG", 2, 0, {}, {{"From ", 0}}, {{"\\.$", 1}}},
    {"SUBJ", 3, 0, {{"Subject: ", 0}}, {}, {{"@", 1}}},
    {"NEWS", 0, 0, {}, {{"News of", 0}}, {{"End of news", 0}}},
    {"ITEM", 5, 0, {{"---", -1}}, {{"Item [0-9]", 0}}, {}},
    {"FILES", 0, '!', {}, {{"Directory of", 0}}, {{"@files listed", 1}}},
    {"ENTRY", 7, 0, {{"@\\.txt", 0}}, {}, {{"@", 1}}},
    {"BANNER", -1, 0, {{"Welcome", -1}}, {}, {{"$", 0}}},
    {"ERROR", -1, 0, {}, {{"ERROR", 0}}, {{"@", 1}}},
    {"PROMPT", 0, 0, {}, {{"> ", 0}}, {{"@", 1}}},
};

// The states of bench/scripts/session6.scr: six prompts that start top-level states, and
// listings and progress counters below them.
const StateDef kShell[] = {
    {"USER", -1, 0, {}, {{"user@host:~$ ", 0}}, {}},
    {"ROOT", -1, 0, {}, {{"\\[root@srv01 ", 0}}, {}},
    {"DOS", -1, 0, {}, {{"C:\\\\> ", 0}}, {}},
    {"MAILER", -1, 0, {}, {{"mail> ", 0}}, {}},
    {"OPER", -1, 0, {}, {{"op@gw:~$ ", 0}}, {}},
    {"SCREEN", -1, 0, {}, {{"@  STATUS  ", 0}}, {}},
    {"ULIST", 0, 0, {}, {{"-rw-r--r--", 0}}, {}},
    {"RLIST", 1, 0, {}, {{"-rw-r--r--", 0}}, {}},
    {"OLIST", 4, 0, {}, {{"-rw-r--r--", 0}}, {}},
    {"UPROG", 0, 0, {}, {{"receiving ", 0}}, {}},
    {"RPROG", 1, 0, {}, {{"receiving ", 0}}, {}},
    {"DPROG", 2, 0, {}, {{"receiving ", 0}}, {}},
};

template <std::size_t N>
std::unique_ptr<EngineWorld> build_run(const StateDef (&defs)[N], bool with_delete_rules) {
  auto q = std::make_unique<EngineWorld>();
  arena_init(q->arena, 6000, 65280);
  Script& s = q->script;
  for (const StateDef& d : defs) {
    StateRecord& st = s.states[++s.highest_state];
    st.name = d.name;
    st.higher = d.higher;
    st.mark = d.mark;
    add_blocks(*q, &st.head_blocks, d.head);
    add_blocks(*q, &st.begin_blocks, d.begin);
    add_blocks(*q, &st.tail_blocks, d.tail);
  }
  if (with_delete_rules) {
    add_blocks(*q, &s.delete_blocks, {{"Password:", 0}, {"$", 0}});
    add_blocks(*q, &s.noout_blocks, {{"@\\[more\\]", 0}});
  }
  const unsigned states = static_cast<unsigned>(s.highest_state + 1);
  // Room for the state columns in the records, as the log-file loop sets them up.
  linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 82, 5, states);
  linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 82, 5, states);
  linebuf_init(q->arena, q->lines, kOverheadBuffer, 7 + states, 82, 30);
  reset_states(q->opt, q->script, q->engine);
  return q;
}

std::vector<std::string> session_log() {
  std::vector<std::string> log;
  char buf[96];
  for (int session = 0; log.size() < 4096; ++session) {
    log.push_back("Welcome to host alpha, node " + std::to_string(session % 7) + "\n");
    log.push_back("\n");
    log.push_back("login: user" + std::to_string(session) + "\n");
    log.push_back("Password:\n");
    log.push_back("Main menu\n");
    log.push_back(" 1 mail  2 news  3 files\n");
    log.push_back("Select 1\n");
    log.push_back("Mail list\n");
    for (int m = 0; m < 4; ++m) {
      std::snprintf(buf, sizeof buf, "From sender%d@example.org  Mon Dec %2d 10:%02d\n", m, 1 + m,
                    10 + m);
      log.push_back(buf);
      log.push_back("Subject: weekly report number " + std::to_string(m) + "\n");
      for (int l = 0; l < 6; ++l) {
        log.push_back("  the body text of the message, line " + std::to_string(l) + "\n");
      }
      log.push_back(" [more] \n");
      log.push_back(".\n");
    }
    log.push_back("End of list\n");
    log.push_back("> news\n");
    log.push_back("News of the day\n");
    for (int i = 0; i < 3; ++i) {
      log.push_back("---\n");
      log.push_back("Item " + std::to_string(i) + ": maintenance window tonight\n");
      log.push_back("  details follow in the bulletin\n");
    }
    log.push_back("End of news\n");
    log.push_back("Directory of /home/user\n");
    log.push_back("  report.txt   1024\n");
    log.push_back("  notes.txt     512\n");
    log.push_back("  image.bin    4096\n");
    log.push_back("3 files listed\n");
    if (session % 5 == 0) log.push_back("ERROR 42: connection reset\n");
    log.push_back("logout\n");
  }
  return log;
}

// A generated shell session, a line per entry.
std::vector<std::string> shell_log() {
  std::string text;
  qor_bench::SessionGen(5).fill(text, std::size_t{1} << 20);
  std::vector<std::string> log;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) break;
    log.push_back(text.substr(at, end + 1 - at));
  }
  return log;
}

template <std::size_t N>
void run_lines(benchmark::State& state, const StateDef (&defs)[N],
               const std::vector<std::string>& log, bool with_delete, bool remembered = true) {
  auto q = build_run(defs, with_delete);
  q->engine.memo_enabled = remembered;
  const EngineRun run{q->opt, q->script, q->engine, q->lines, q->match};
  std::size_t next = 0;
  unsigned number = 0;
  char header[8];
  std::size_t bytes = 0;

  auto read_line = [&]() -> const std::string& {
    const std::string& line = log[next];
    next = next + 1 == log.size() ? 0 : next + 1;
    std::snprintf(header, sizeof header, "%05u: ", ++number % 100000);
    bytes += line.size();
    return line;
  };
  // The line that survived the delete step, as the log-file loop's next_line gives it.
  auto next_line = [&]() -> char* {
    if (!with_delete) {
      linebuf_push(q->lines, kDeleteBuffer, header, read_line().c_str());
      return linebuf_pop(q->lines, kDeleteBuffer);
    }
    for (;;) {
      const std::string& line = read_line();
      linebuf_push(q->lines, kDeleteBuffer, header, line.c_str());
      char* r = delete_step(run);
      if (r[6] != 'd') return r;
    }
  };
  LineBuffer& deletes = q->lines.buf[kDeleteBuffer];
  LineBuffer& heads = q->lines.buf[kHeadBuffer];
  LineBuffer& overheads = q->lines.buf[kOverheadBuffer];
  // The record goes on as in the log-file loop: it trades places into the head buffer and
  // on into the overhead buffer, where it takes the engine's statuses as its columns.
  auto push_current = [&](char* cur) {
    const bool whole = q->engine.states.zero_statuses == 0 && cur[kMarkColumn] != '\0';
    return linebuf_move_columns(heads, overheads, cur, q->engine.states.status, whole);
  };
  auto advance = [&] {
    linebuf_move_record(deletes, heads, next_line());
    char* cur = engine_step(run);
    if (push_current(cur) <= 0) {
      linebuf_pop(overheads);
      push_current(cur);
    }
  };
  for (int i = 0; i < 4; ++i) {
    linebuf_push(q->lines, kDeleteBuffer, header, read_line().c_str());
  }
  for (int i = 0; i < 4; ++i) {
    linebuf_move_record(deletes, heads, next_line());
  }
  bytes = 0;
  std::int64_t lines = 0;
  const std::uint64_t repeated = q->engine.repeated;
  for (auto _ : state) {
    advance();
    ++lines;
  }
  state.SetItemsProcessed(lines);
  state.counters["repeated"] =
      lines > 0 ? static_cast<double>(q->engine.repeated - repeated) / static_cast<double>(lines)
                : 0.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_EngineStep(benchmark::State& state) {
  run_lines(state, kBoard, session_log(), false);
}
void BM_DeleteAndEngineStep(benchmark::State& state) {
  run_lines(state, kBoard, session_log(), true);
}
void BM_ShellEngineStep(benchmark::State& state) {
  run_lines(state, kShell, shell_log(), false);
}
void BM_ShellEngineStepWalked(benchmark::State& state) {
  run_lines(state, kShell, shell_log(), false, false);
}

BENCHMARK(BM_EngineStep);
BENCHMARK(BM_ShellEngineStep);
BENCHMARK(BM_ShellEngineStepWalked);
BENCHMARK(BM_DeleteAndEngineStep);

}  // namespace
}  // namespace qor

BENCHMARK_MAIN();
