// The terminal line against a plain append: 1 MB of 80-byte lines written a byte at a time
// into a line area with attributes, once by plain stores and once through TerminalLine::put
// (the cursor stays at the end, so every write takes the append path) and a run at a time
// through put_run; then lines that a progress counter rewrites after each carriage return,
// and the whole replay of raw bytes.
// Throughput is reported in bytes written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/log_reader.h"
#include "input/terminal_line.h"

namespace {

using namespace qor;

const std::string& plain_text() {
  static const std::string text = [] {
    std::string s;
    while (s.size() < (1u << 20)) {
      for (int i = 0; i < 79; ++i) s += static_cast<char>('a' + (s.size() + i) % 26);
      s += '\n';
    }
    return s;
  }();
  return text;
}

const std::string& progress_text() {
  static const std::string text = [] {
    std::string s;
    char buf[64];
    while (s.size() < (1u << 20)) {
      for (int i = 0; i <= 100; ++i) {
        std::snprintf(buf, sizeof buf, "\rcopying files ... %3d%%", i);
        s += buf;
      }
      s += '\n';
    }
    return s;
  }();
  return text;
}

void BM_PlainAppend(benchmark::State& state) {
  const std::string& s = plain_text();
  std::vector<unsigned char> text(4096), attr(4096);
  for (auto _ : state) {
    std::size_t w = 0;
    for (unsigned char c : s) {
      if (c == '\n') {
        w = 0;
        continue;
      }
      text[w] = c;
      attr[w] = kAttrPlain;
      ++w;
    }
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * s.size()));
}
BENCHMARK(BM_PlainAppend);

void BM_TerminalLineAppend(benchmark::State& state) {
  const std::string& s = plain_text();
  std::vector<unsigned char> text(4096), attr(4096);
  TerminalLine line(text.data(), attr.data(), 0, text.size(), kSjisCells, kInPlaceBudget);
  const unsigned char a = kAttrPlain;
  for (auto _ : state) {
    for (unsigned char c : s) {
      if (c == '\n') {
        line.restart(0);
        continue;
      }
      line.put(&c, &a, 1, 1);
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * s.size()));
}
BENCHMARK(BM_TerminalLineAppend);

// Runs of plain bytes up to each line feed in one call, as the cleanup's bulk copy takes them.
void BM_TerminalLineRuns(benchmark::State& state) {
  const std::string& s = plain_text();
  std::vector<unsigned char> text(4096), attr(4096);
  TerminalLine line(text.data(), attr.data(), 0, text.size(), kSjisCells, kInPlaceBudget);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t k = 0;
      while (p[i + k] != '\n') ++k;
      line.put_run(p + i, k, kAttrPlain);
      line.restart(0);
      i += k + 1;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * s.size()));
}
BENCHMARK(BM_TerminalLineRuns);

void BM_TerminalLineProgress(benchmark::State& state) {
  const std::string& s = progress_text();
  std::vector<unsigned char> text(4096), attr(4096);
  TerminalLine line(text.data(), attr.data(), 0, text.size(), kSjisCells, kInPlaceBudget);
  const unsigned char a = kAttrPlain;
  for (auto _ : state) {
    for (unsigned char c : s) {
      if (c == '\n') {
        line.restart(0);
      } else if (c == '\r') {
        line.carriage_return();
      } else {
        line.put(&c, &a, 1, 1);
      }
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * s.size()));
}
BENCHMARK(BM_TerminalLineProgress);

void BM_ReplayTerminal(benchmark::State& state) {
  const std::string& s = state.range(0) == 0 ? plain_text() : progress_text();
  for (auto _ : state) benchmark::DoNotOptimize(replay_terminal(s, 32768));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * s.size()));
}
BENCHMARK(BM_ReplayTerminal)->Arg(0)->Arg(1);

}  // namespace
