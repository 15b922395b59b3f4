#include "input/read_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../../bench/session_gen.h"
#include "input/reader_test_util.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"

namespace qor {
namespace {

using test::LogFile;
using test::make_reader;
using test::TestReader;

// One call of log_readline: the line, the result, the line number and the exit status
// right after it, so that a read error shows at the call that reported it.
struct Step {
  std::string text;
  int result;
  std::uint32_t number;
  int status;
  bool operator==(const Step&) const = default;
};

// Every call of log_readline up to and including the end of the file, with a line area of
// n bytes, through the reading thread or directly. With `padded`, the thread's lines are
// taken with readline_padded into an area that holds a text padded with zeros, of another
// length each time, and an area it tells padded must hold the line cut at its first zero
// byte and zeros to its end.
std::vector<Step> read_steps(TestReader& rd, const std::string& data, int n, bool ahead,
                             bool padded = false) {
  LogFile f(data);
  log_begin_file(rd.reader, "test.log");
  rd.status.exit_status = 0;
  std::optional<LineReadAhead> thread;
  if (ahead) {
    thread.emplace(rd.reader, rd.opt, f.get(), n, 0);
    EXPECT_TRUE(thread->active());
  }
  std::vector<Step> steps;
  std::vector<char> buf(static_cast<std::size_t>(n));
  std::uint32_t counter = 0;
  for (;;) {
    int end;
    if (padded && rd.reader.ahead != nullptr) {
      // The text of a record before, as long as the area or shorter.
      const std::size_t before = (counter * 7919u) % buf.size();
      std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(before), 'x');
      std::fill(buf.begin() + static_cast<std::ptrdiff_t>(before), buf.end(), '\0');
      bool whole = false;
      end = rd.reader.ahead->readline_padded(rd.status, buf.data(), counter, whole);
      if (whole) {
        const std::size_t len = strnlen(buf.data(), buf.size());
        EXPECT_EQ(len, rd.reader.line_length);
        EXPECT_EQ(std::string(buf.data() + len, buf.size() - len),
                  std::string(buf.size() - len, '\0'));
      }
    } else {
      end = log_readline(rd.input(f.get()), buf.data(), n, counter);
    }
    steps.push_back({std::string(buf.data(), rd.reader.line_length + 1), rd.reader.last_result,
                     counter, rd.status.exit_status});
    if (end != 0) break;
  }
  // The end of the file joined the thread and gave the buffer back.
  EXPECT_EQ(rd.reader.ahead, nullptr);
  EXPECT_NE(rd.reader.text, nullptr);
  return steps;
}

void expect_same_steps(const std::vector<Step>& direct, const std::vector<Step>& ahead) {
  ASSERT_EQ(ahead.size(), direct.size());
  for (std::size_t i = 0; i < direct.size(); ++i) ASSERT_EQ(ahead[i], direct[i]) << "call " << i;
}

std::string session(unsigned seed, std::size_t bytes) {
  std::string log;
  qor_bench::SessionGen gen(seed);
  gen.fill(log, bytes);
  return log;
}

// The thread hands out exactly what the direct reader does: generated sessions of many
// slots, lines longer than the line area and the text area, a double-byte character at
// the cut, carriage returns and backspaces, zero bytes in a line, a last line without a
// line feed and an empty
// file; with line areas from the smallest up, the cleanup's options, a plain prompt list,
// and the test settings of the reader (small text areas, short reads, every byte by the
// general step).
TEST(ReadAhead, HandsOutTheLinesOfTheDirectReader) {
  static unsigned char prompt[kPatternMax];
  ASSERT_GE(compile_pattern("@> $", 0, '\0', prompt, false), 0);
  std::string mixed = session(3, 150000);
  for (int len : {20, 78, 79, 80, 81, 253, 254, 255}) {
    mixed += std::string(static_cast<std::size_t>(len), 'a') + "\x93\xfa" + "b\n";
  }
  mixed += "1%\r2%\r3%\r\nab\bc\nmail> x\by\n" + std::string(100000, 'z') + "\n";
  mixed += std::string("zero\0 inside\n\0\n", 16) + "last";
  const std::string inputs[] = {session(5, 700000), mixed, "", "one line without end"};
  struct Settings {
    int cr, er, es, lf, n;
    std::size_t area, max_read;
    bool byte_steps, prompts;
  };
  const Settings settings[] = {
      {0, 2, 0, 1, 82, 32768, 0, false, false},
      {1, 2, 2, 2, 256, 32768, 0, false, true},
      {2, 0, 0, 1, 3, 32768, 0, false, false},
      {3, 2, 0, 2, 82, 997, 7, false, false},
      {1, 0, 2, 1, 70000, 32768, 0, false, true},
      {0, 2, 0, 2, 256, 2000, 0, true, false},
      // Line areas that slots hold by the line's length: just past whole ones, and ll 4096.
      {0, 2, 0, 1, 258, 32768, 0, false, false},
      {4, 2, 2, 1, 4098, 32768, 0, false, false},
  };
  for (const std::string& data : inputs) {
    for (const Settings& s : settings) {
      SCOPED_TRACE(testing::Message() << "size " << data.size() << " cr " << s.cr << " er " << s.er
                                      << " es " << s.es << " lf " << s.lf << " n " << s.n
                                      << " area " << s.area << " read " << s.max_read);
      std::vector<Step> runs[3];
      for (int ahead : {0, 1, 2}) {
        auto rd = make_reader();
        rd->opt.cr = s.cr;
        rd->opt.er = s.er;
        rd->opt.es = s.es;
        rd->opt.lf = s.lf;
        rd->opt.bs_text = "$ ";
        if (s.prompts) rd->opt.prompts.push_back({'r', prompt});
        log_buffer_set_test_sizes(rd->reader, s.area, s.max_read);
        rd->reader.byte_steps = s.byte_steps;
        runs[ahead] = read_steps(*rd, data, s.n, ahead != 0, ahead == 2);
      }
      expect_same_steps(runs[0], runs[1]);
      expect_same_steps(runs[0], runs[2]);
    }
  }
}

// A read that fails is reported once, by the caller, at the call of log_readline where the
// direct reader reports it: at the start, inside a read, at a read's end, several slots in.
TEST(ReadAhead, ReadErrorIsReportedAtTheSameCall) {
  const std::string data = session(9, 400000);
  for (long long at : {0LL, 1LL, 5000LL, 32767LL, 32768LL, 65536LL, 300001LL}) {
    for (std::size_t max_read : {0, 1000}) {
      SCOPED_TRACE(testing::Message() << "fails after " << at << " read " << max_read);
      std::vector<Step> runs[2];
      std::string messages[2];
      for (bool ahead : {false, true}) {
        auto rd = make_reader();
        log_buffer_set_test_sizes(rd->reader, 32768, max_read);
        rd->reader.fail_after = at;
        testing::internal::CaptureStderr();
        runs[ahead] = read_steps(*rd, data, 82, ahead);
        messages[ahead] = testing::internal::GetCapturedStderr();
      }
      expect_same_steps(runs[0], runs[1]);
      EXPECT_EQ(runs[1].back().status, 1);
      EXPECT_EQ(messages[1], "can't read log file : test.log\n");
      EXPECT_EQ(messages[0], messages[1]);
    }
  }
}

// Only a regular file large enough is read ahead, and only when the cleanup needs nothing
// but the bytes and the options: a prompt pattern with a group or a reference keeps the
// direct reader while backspaces are decided at all.
TEST(ReadAhead, OnlyWhereNothingCanChange) {
  struct Case {
    const char* prompt;  // null: no prompt list
    int bs;
    bool ahead;
  };
  const Case cases[] = {
      {nullptr, 2, true},       {"Password: $", 2, true}, {"[a-z]*> .$", 2, true},
      {"\\(a\\)> $", 2, false}, {"\\0(NAME)$", 2, false}, {"x\\(a\\)*\\1$", 2, false},
      {"\\0(NAME)$", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt != nullptr ? c.prompt : "none");
    auto rd = make_reader();
    unsigned char form[kPatternMax];
    rd->opt.bs = c.bs;
    if (c.prompt != nullptr) {
      ASSERT_GE(compile_pattern(c.prompt, 0, '\0', form, false), 0);
      rd->opt.prompts.push_back({'b', form});
    }
    LogFile f("text\n");
    log_begin_file(rd->reader, "test.log");
    EXPECT_EQ(LineReadAhead(rd->reader, rd->opt, f.get(), 82, 0).active(), c.ahead);
  }

  // A file smaller than the least size asked for is read directly.
  auto rd = make_reader();
  LogFile small(std::string(100, 'x'));
  for (long long at_least : {99LL, 100LL, 101LL, LineReadAhead::kFrom}) {
    log_begin_file(rd->reader, "small.log");
    EXPECT_EQ(LineReadAhead(rd->reader, rd->opt, small.get(), 82, at_least).active(),
              at_least <= 100)
        << at_least;
  }

  // Nor is standard input, whatever it is. (Nor, by the log-file loop, a file that an
  // output stream of the run holds open: see written_by_the_run.)
  host::File* as_stdin = small.get();
  as_stdin->is_std = true;
  log_begin_file(rd->reader, "-");
  EXPECT_FALSE(LineReadAhead(rd->reader, rd->opt, as_stdin, 82, 0).active());
  as_stdin->is_std = false;

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\n", 2), 2);
  close(fds[1]);
  host::File pipe_end;
  pipe_end.fp = fdopen(fds[0], "rb");
  pipe_end.text = false;
  log_begin_file(rd->reader, "pipe");
  {
    LineReadAhead thread(rd->reader, rd->opt, &pipe_end, 82, 0);
    EXPECT_FALSE(thread.active());
    char buf[82];
    std::uint32_t counter = 0;
    EXPECT_EQ(log_readline(rd->input(&pipe_end), buf, 82, counter), 0);
    EXPECT_STREQ(buf, "a\n");
  }
  std::fclose(pipe_end.fp);
}

// The caller stops early, by an exception or an interrupt, while the thread waits for room
// several slots ahead: the thread is joined, the buffer comes back, and the next file reads
// as with a fresh reader.
TEST(ReadAhead, EarlyStopJoinsTheThread) {
  const std::string data = session(13, 1000000);
  const std::string next = session(17, 50000) + "tail";
  auto fresh = make_reader();
  const std::vector<Step> want = read_steps(*fresh, next, 82, false);
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupt" : "exception");
    auto rd = make_reader();
    LogFile f(data);
    log_begin_file(rd->reader, "big.log");
    char buf[82];
    std::uint32_t counter = 0;
    try {
      LineReadAhead thread(rd->reader, rd->opt, f.get(), 82, 0);
      ASSERT_TRUE(thread.active());
      for (int i = 0; i < 100; ++i)
        ASSERT_EQ(log_readline(rd->input(f.get()), buf, 82, counter), 0);
      if (!interrupt) throw Termination{6};
      host::g_interrupted = 1;
      // The interrupt is acted on when the caller needs the next slot.
      for (;;) ASSERT_EQ(log_readline(rd->input(f.get()), buf, 82, counter), 0);
    } catch (const Termination& t) {
      EXPECT_EQ(t.status, interrupt ? 5 : 6);
    }
    host::g_interrupted = 0;
    EXPECT_EQ(rd->reader.ahead, nullptr);
    EXPECT_NE(rd->reader.buffer, nullptr);
    EXPECT_EQ(read_steps(*rd, next, 82, true), want);
  }
}

}  // namespace
}  // namespace qor
