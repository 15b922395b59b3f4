#include "driver/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages/console.h"
#include "script/command_line.h"
#include "script/reader.h"
#include "support/test_files.h"
#include "vars/variables.h"

namespace qor {
namespace {

constexpr char kScript[] =
    "*OPTION\n-bp-\n-ld-\n"
    "*INPUT\n"
    "BEGIN\t\t//b WORK\n"
    "END\t\t//t+1 WORK\n"
    "secret\t\t//d\n"
    "noise\t\t//n\n"
    "INNER\t\t//b WORK.IN\n";

// Builds the records of logs as the log-file loop does, from a script compiled with the
// options given as command-line words, and shows each record as it leaves the overhead
// buffer: its line number, mark and state columns, "|", and the text at the text position.
class Records {
 public:
  // The script is compiled in the working directory, which is a scratch one.
  explicit Records(std::vector<std::string> options) {
    arena_init(arena_, kHeapReserve, kArenaBlock);
    log_buffer_init(reader_);
    compile(std::move(options));
  }

  void compile(std::vector<std::string> options) {
    testing_files::write_file("t.scr", kScript);
    words_ = {"qor", "t.scr", "t.log"};
    words_.insert(words_.end(), options.begin(), options.end());
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    args_.argc = static_cast<int>(words_.size());
    args_.argv = argv_.data();
    args_.plan = classify_arguments(args_.argc, args_.argv);
    const ScriptContext cx{opt_, arena_, console_, vars_, script_, script_reader_};
    ASSERT_EQ(read_script(cx, args_), 1);
    ASSERT_TRUE(init_record_buffers(arena_, opt_, script_, lines_, run_, [](int) {}));
  }

  // The log read directly, or (ahead) through the reading thread whatever its size.
  std::vector<std::string> records(const std::string& log, bool ahead) {
    testing_files::write_file("t.log", log);
    host::File* f = host::file_open("t.log", "rb");
    EXPECT_NE(f, nullptr);
    log_begin_file(reader_, "t.log");
    std::vector<std::string> shown;
    {
      LineReadAhead thread(reader_, opt_, ahead ? f : nullptr, opt_.ll + 2, 0);
      EXPECT_EQ(reader_.ahead != nullptr, ahead);
      run_.line_counter = 0;
      for (int b = kDeleteBuffer; b <= kOverheadBuffer; ++b) linebuf_clear(lines_, b);
      reset_states(opt_, script_, engine_);
      const EngineRun engine_run{opt_, script_, engine_, lines_, match_};
      LogRecords records(
          RecordParts{opt_, script_, match_, engine_, lines_, reader_, status_, run_}, engine_run,
          f);
      records.fill();
      const std::size_t header =
          kFirstStateColumn + static_cast<std::size_t>(script_.highest_state + 1);
      for (;;) {
        char* r = linebuf_pop(lines_.buf[kOverheadBuffer]);
        if (r == nullptr || is_end_of_file(r)) break;
        EXPECT_EQ(r[header], '\0');  // the header's end, before the text position
        shown.push_back(std::string(r, header) + "|" + overhead_text(lines_, r));
        records.advance();
      }
      thread.finish();
    }
    host::file_close(f);
    return shown;
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  Options opt_;
  Arena arena_;
  Console console_;
  CommandLine args_;
  Script script_;
  ScriptReader script_reader_;
  VarStore vars_;
  MatchState match_;
  EngineState engine_;
  LineBuffers lines_;
  LogReader reader_;
  RunStatus status_;
  Run run_;
};

TEST(LogRecords, ALineBecomesItsNumberMarkColumnsAndText) {
  testing_files::ScratchDir scratch;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string log;
    std::vector<std::string> records;
  } cases[] = {
      {"states, a deleted and a no-out line",
       {},
       "before\nBEGIN\ninside\nsecret\nnoise\nINNER\nEND\nafter\n",
       {"00001: --|before\n", "00002: b-|BEGIN\n", "00003: +-|inside\n", "00005:n+-|noise\n",
        "00006: +b|INNER\n", "00007: ++|END\n", "00008: --|after\n"}},
      {"a line cut at the line length keeps its number",
       {"-ll20"},
       "short\n" + std::string(45, 'x') + "\nBEGIN\n",
       {"00001: --|short\n", "00002: --|" + std::string(20, 'x') + "\n",
        "00002: --|" + std::string(20, 'x') + "\n", "00002: --|xxxxx\n", "00003: b-|BEGIN\n"}},
      {"the last line without a line feed, and empty lines",
       {},
       "\nBEGIN\n\nlast",
       {"00001: --|\n", "00002: b-|BEGIN\n", "00003: +-|\n", "00004: +-|last\n"}},
      {"a zero byte kept (er off) ends the record's text",
       {"-er-"},
       std::string("BEGIN\nab\0cd\nEND\n", 16),
       {"00001: b-|BEGIN\n", "00002: +-|ab", "00003: +-|END\n"}},
      {"an empty log", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_unique<Records>(c.options);
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "read ahead" : "read directly");
      EXPECT_EQ(run->records(c.log, ahead), c.records);
    }
  }
}

// The numbers are counted up by hand from line to line; they are "%05u" of the line number,
// 99999 turning into 00000, whether the lines come from the reading thread or not.
TEST(LogRecords, LineNumbersCountOnPastTheFifthDigit) {
  testing_files::ScratchDir scratch;
  auto run = std::make_unique<Records>(std::vector<std::string>{});
  std::string log;
  const unsigned lines = 100010;
  for (unsigned i = 0; i < lines; ++i) log += i % 7 == 0 ? "BEGIN\n" : "x\n";
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read directly");
    std::vector<std::string> got = run->records(log, ahead);
    ASSERT_EQ(got.size(), lines);
    for (unsigned i = 0; i < lines; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%05u:", (i + 1) % 100000);
      if (got[i].compare(0, 6, number) != 0) {
        ADD_FAILURE() << "line " << i + 1 << ": " << got[i];
        break;
      }
    }
  }
}

}  // namespace
}  // namespace qor
