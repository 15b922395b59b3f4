// The character rules in the loops that will call them: stepping through text character by
// character, measuring and cutting lines by display columns, and the same walk over
// Shift-JIS text with the byte tests called directly and through a Charset chosen at run
// time, member by member or by a loop over its rules. Texts are lines of log-like words, mostly
// ASCII (arg 0) or mostly Japanese (arg 1); throughput is reported in bytes of text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "support/charset.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace {

using namespace qor;

// Lines of words, each word ASCII or Japanese (UTF-8 or Shift-JIS), about 64 KB.
std::string make_text(bool japanese_mostly, bool sjis) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> len(2, 9), letter('a', 'z'), pick(0, 9);
  std::uniform_int_distribution<int> kanji(0x4E00, 0x9FA0), kana(0x30A1, 0x30F6),
      hira(0x3041, 0x3093), sjis_lead(0x88, 0x9F), sjis_trail(0x40, 0xFC);
  std::string text;
  std::size_t line = 0;
  while (text.size() < 65536) {
    const bool jp = pick(rng) < (japanese_mostly ? 8 : 1);
    for (int i = len(rng); i > 0; --i) {
      if (!jp) {
        text += static_cast<char>(letter(rng));
      } else if (sjis) {
        int t = sjis_trail(rng);
        if (t == 0x7F) t = 0x80;
        text += static_cast<char>(sjis_lead(rng));
        text += static_cast<char>(t);
      } else {
        unsigned char buf[kUtf8Max];
        const int k = pick(rng) % 3;
        const char32_t cp = k == 0 ? kanji(rng) : k == 1 ? kana(rng) : hira(rng);
        text.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(utf8_encode(cp, buf)));
      }
    }
    if (text.size() - line > 100) {
      text += '\n';
      line = text.size();
    } else {
      text += ' ';
    }
  }
  return text;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void BM_Utf8Decode(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, false);
  const unsigned char* s = bytes(text);
  const unsigned char* end = s + text.size();
  for (auto _ : state) {
    char32_t sum = 0;
    for (const unsigned char* p = s; p < end;) {
      const Utf8Unit u = utf8_decode(p, end);
      sum += u.cp;
      p += u.len;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Decode)->Arg(0)->Arg(1);

// Width of every character, one by one, as a column rule places text.
void BM_Utf8Widths(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, false);
  const unsigned char* s = bytes(text);
  const unsigned char* end = s + text.size();
  for (auto _ : state) {
    int cols = 0;
    for (const unsigned char* p = s; p < end;) {
      const Utf8Unit u = utf8_decode(p, end);
      cols += utf8_unit_width(u);
      p += u.len;
    }
    benchmark::DoNotOptimize(cols);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Widths)->Arg(0)->Arg(1);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// Each line measured, then cut to 80 columns and to 60 bytes.
void BM_Utf8LineCuts(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, false);
  const std::vector<std::string> lines = lines_of(text);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& l : lines) {
      sum += utf8_columns(bytes(l), l.size());
      sum += utf8_cut_columns(bytes(l), l.size(), 80).bytes;
      sum += utf8_cut(bytes(l), l.size(), 60);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8LineCuts)->Arg(0)->Arg(1);

// Shift-JIS characters stepped over with the byte tests, as the code does today, ...
void BM_SjisStepDirect(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, true);
  const unsigned char* s = bytes(text);
  for (auto _ : state) {
    std::size_t count = 0;
    for (std::size_t p = 0; p < text.size(); ++count) {
      p += is_lead(s[p]) && is_trail(s[p + 1]) ? 2 : 1;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SjisStepDirect)->Arg(0)->Arg(1);

// ... through a Charset whose encoding the compiler cannot see, member by member, ...
void BM_SjisStepCharset(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, true);
  const unsigned char* s = bytes(text);
  Charset cs{Encoding::kShiftJis};
  benchmark::DoNotOptimize(cs);
  for (auto _ : state) {
    std::size_t count = 0;
    for (std::size_t p = 0; p < text.size(); ++count) {
      p += static_cast<std::size_t>(cs.length_at(s + p, nullptr));
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SjisStepCharset)->Arg(0)->Arg(1);

// ... and by a loop over the rules as a type, the encoding tested once per call.
template <class Rules>
std::size_t count_characters(Rules, const unsigned char* s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t p = 0; p < n; ++count) {
    p += static_cast<std::size_t>(Rules::length_at(s + p, nullptr));
  }
  return count;
}
void BM_SjisStepRules(benchmark::State& state) {
  const std::string text = make_text(state.range(0) != 0, true);
  const unsigned char* s = bytes(text);
  Charset cs{Encoding::kShiftJis};
  benchmark::DoNotOptimize(cs);
  for (auto _ : state) {
    const std::size_t count =
        cs.with_rules([&](auto rules) { return count_characters(rules, s, text.size()); });
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SjisStepRules)->Arg(0)->Arg(1);

}  // namespace
