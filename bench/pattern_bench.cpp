// match_pattern on 80-byte log lines for the kinds of pattern scripts use most.
#include <benchmark/benchmark.h>

#include <string>

#include "pattern/pattern.h"
#include "support/options.h"

namespace {

// An 80-byte line: 79 characters and the line feed.
std::string line(const std::string& text) {
  std::string s = text;
  s.resize(79, '.');
  return s + "\n";
}

const std::string kPlain =
    line("Jan 12 10:42:17 host042 sshd[4711]: session opened for user guest by (uid=0) ");
const std::string kLogin = line("login: guest                                          ");
const std::string kError =
    line("Jan 12 10:42:17 host042 mailer[88]: queue run finished, 12 sent; ERROR 451 ");
const std::string kJapanese = line(
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x81\x81\x5b\x83\x8b 12 "
    "\x8c\x8f\x82\xcc\x90\x56\x92\x85 ");

void run(benchmark::State& state, const char* pattern, bool sr, const std::string& subject,
         int expected, bool em = false, bool plain = false) {
  qor::Options opt;
  qor::MatchState match;
  opt.em = em ? 1 : 0;
  unsigned char form[qor::kPatternMax];
  if (qor::compile_pattern(pattern, 0, '\0', form, sr) < 0) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  auto search = [&] {
    return plain ? qor::match_pattern_plain(opt, match, subject.c_str(), form)
                 : qor::match_pattern(opt, match, subject.c_str(), form);
  };
  if (search() != expected) {
    state.SkipWithError("unexpected result");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(search());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(subject.size()));
}

// Anchored literal: the usual begin pattern, tried at offset 0 only.
void BM_AnchoredLiteralHit(benchmark::State& s) {
  run(s, "login:", false, kLogin, 0);
}
void BM_AnchoredLiteralMiss(benchmark::State& s) {
  run(s, "login:", false, kPlain, -1);
}
// A class with repetition, anchored and unanchored.
void BM_ClassRepetitionAnchored(benchmark::State& s) {
  run(s, "[A-Z][a-z]* [0-9]+ [0-9:]+ \\([a-z0-9]+\\)", false, kPlain, 0);
}
void BM_ClassRepetitionSearch(benchmark::State& s) {
  run(s, "@[0-9]+ sent", false, kError, 56);
}
// Unanchored search for a literal: missing (scans the whole line) and near the end.
void BM_SearchLiteralMiss(benchmark::State& s) {
  run(s, "@ERROR", false, kPlain, -1);
}
void BM_SearchLiteralHit(benchmark::State& s) {
  run(s, "@ERROR [0-9]+", false, kError, 65);
}
// A literal led by blanks, on a line full of them: found from its rarest byte.
void BM_SearchBlankLedLiteralMiss(benchmark::State& s) {
  static const std::string listing =
      line("-rw-r--r--  1 user  staff    661392 Dec 21 05:12 drafts   and  more  text ");
  run(s, "@  STATUS  ", false, listing, -1);
}
void BM_SearchBlankLedLiteralHit(benchmark::State& s) {
  static const std::string screen =
      line("  PID  USER  TIME  COMMAND      1  root  0:01  init    STATUS  up ");
  run(s, "@  STATUS  ", false, screen, 53);
}
// Unanchored search that starts with a wildcard: every offset is tried.
void BM_SearchWildcardMiss(benchmark::State& s) {
  run(s, "@.ERROR", false, kPlain, -1);
}
// Shift-JIS text, stepping by characters.
void BM_SearchJapanese(benchmark::State& s) {
  run(s, "@[0-9]+ \x8c\x8f", false, kJapanese, 15);
}
// Escape filtering first, then an anchored literal.
void BM_EscapeFilteredAnchored(benchmark::State& s) {
  static const std::string colored = line("\x1b[1mlogin:\x1b[m guest\x1b[K");
  run(s, "login:", false, colored, 0, true);
}

// The rest of a line taken as a group, as the variables step takes a sender or subject:
// a run of "." to the line's end, in ASCII and in Shift-JIS text.
void BM_CaptureRestOfLine(benchmark::State& s) {
  run(s, "Jan 12 \\(.*\\)", false, kPlain, 0);
}
void BM_CaptureRestOfLineJapanese(benchmark::State& s) {
  run(s, "@12 \\(.*\\)", false, kJapanese, 15);
}
// A run of a negated set, as a word taken up to the next blank.
void BM_CaptureWord(benchmark::State& s) {
  run(s, "Jan 12 [0-9:]* \\([^ ]*\\)", false, kPlain, 0);
}

// Repetitions one after the other with a rest that never matches: plain backtracking tries
// every way of splitting the line among them (a count that grows with the power of their
// number); the record of failed places walks each place once.
void BM_TenWildcardsOn35Bytes(benchmark::State& s) {
  run(s, ".*.*.*.*.*.*.*.*.*.*X", false, std::string(35, 'a') + "\n", -1);
}
// Plain backtracking on the same pattern and a line of 16 bytes only.
void BM_TenWildcardsOn16BytesPlain(benchmark::State& s) {
  run(s, ".*.*.*.*.*.*.*.*.*.*X", false, std::string(16, 'a') + "\n", -1, false, true);
}
void BM_EightWildcardsOnALine(benchmark::State& s) {
  run(s, ".*.*.*.*.*.*.*.*X", false, kPlain, -1);
}
void BM_EightWildcardsSearched(benchmark::State& s) {
  run(s, "@.*.*.*.*.*.*.*.*X", false, kPlain, -1);
}

BENCHMARK(BM_AnchoredLiteralHit);
BENCHMARK(BM_AnchoredLiteralMiss);
BENCHMARK(BM_ClassRepetitionAnchored);
BENCHMARK(BM_ClassRepetitionSearch);
BENCHMARK(BM_SearchLiteralMiss);
BENCHMARK(BM_SearchLiteralHit);
BENCHMARK(BM_SearchBlankLedLiteralMiss);
BENCHMARK(BM_SearchBlankLedLiteralHit);
BENCHMARK(BM_SearchWildcardMiss);
BENCHMARK(BM_SearchJapanese);
BENCHMARK(BM_EscapeFilteredAnchored);
BENCHMARK(BM_CaptureRestOfLine);
BENCHMARK(BM_CaptureRestOfLineJapanese);
BENCHMARK(BM_CaptureWord);
BENCHMARK(BM_TenWildcardsOn35Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenWildcardsOn16BytesPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightWildcardsOnALine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightWildcardsSearched)->Unit(benchmark::kMillisecond);

}  // namespace
