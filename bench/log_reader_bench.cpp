// The log reader and cleanup on a generated captured session of 8 MB: line by line into a
// 256-byte line area (as the log-file loop reads, and copy mode for lines it cannot take
// whole), line by line where the lines that lie whole in the text area are not copied, and
// as copy mode reads, runs of whole lines straight from the text area with the rest line by
// line; and line by line through the reading thread, where the caller only takes the lines
// the thread has read and cleaned (its time is the caller's share when the caller has work
// of its own, or the thread's when the caller waits). Options vary the cleanup's work: the
// defaults keep known escape sequences, es drops them, and er off keeps every control byte.
// Throughput is reported in bytes of raw log.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../bench/session_gen.h"
#include "input/log_reader.h"
#include "input/read_ahead.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/limits.h"
#include "support/options.h"

namespace {

using namespace qor;

const std::string& log_path() {
  static const std::string path = [] {
    std::string log;
    qor_bench::SessionGen gen(42);
    gen.fill(log, 8u << 20);
    std::string p = (std::filesystem::temp_directory_path() / "qor_log_reader_bench.log").string();
    std::ofstream(p, std::ios::binary) << log;
    return p;
  }();
  return path;
}

enum class Reading { LineByLine, TakeRuns, ReadAhead };

// What the reader works with.
struct Reader {
  Options opt;
  RunStatus status;
  MatchState match;
  LogReader reader;
};

void run(benchmark::State& state, Reading reading) {
  auto q = std::make_unique<Reader>();
  log_buffer_init(q->reader);
  q->opt.es = static_cast<int>(state.range(0));
  q->opt.er = static_cast<int>(state.range(1));
  const std::string& path = log_path();
  char line[kCopyLine];
  std::size_t bytes = 0;
  for (auto _ : state) {
    host::File* f = host::file_open(path, "rb");
    log_begin_file(q->reader, path.c_str());
    const LogInput in{q->reader, f, q->opt, q->match, q->status};
    std::uint32_t counter = 0;
    std::size_t out = 0;
    LineReadAhead ahead(q->reader, q->opt, reading == Reading::ReadAhead ? f : nullptr, kCopyLine,
                        0);
    for (;;) {
      const unsigned char* lines;
      if (reading == Reading::TakeRuns) {
        if (std::size_t n = log_take_lines(in, kCopyLine, lines); n != 0) {
          out += n;
          continue;
        }
      }
      if (log_readline(in, line, kCopyLine, counter) != 0) break;
      out += q->reader.line_length;
    }
    benchmark::DoNotOptimize(out);
    ahead.finish();
    host::file_close(f);
    bytes += static_cast<std::size_t>(std::filesystem::file_size(path));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_LineByLine(benchmark::State& state) {
  run(state, Reading::LineByLine);
}
void BM_CopyModeRuns(benchmark::State& state) {
  run(state, Reading::TakeRuns);
}
void BM_ReadAhead(benchmark::State& state) {
  run(state, Reading::ReadAhead);
}

// {es, er}
BENCHMARK(BM_LineByLine)->Args({0, 2})->Args({2, 2})->Args({0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyModeRuns)->Args({0, 2})->Args({2, 2})->Args({0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAhead)->Args({0, 2})->Args({2, 2})->Args({0, 0})->Unit(benchmark::kMillisecond);

}  // namespace
