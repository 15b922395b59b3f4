// The keyword search over blocks of generated log text: a keyword file of a few thousand
// entries, English and Japanese (Shift-JIS), searched line by line as the dispatch runs
// the keyword step. Throughput is reported in bytes of log text, and the block length is
// varied to show that the work grows linearly with it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/output_files.h"
#include "steps/keyword_step.h"
#include "support/arena.h"
#include "support/options.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace {

using namespace qor;

std::string english_word(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(4, 10), letter(0, 25);
  std::string w;
  for (int i = len(rng); i > 0; --i) w += static_cast<char>('A' + letter(rng));
  return w;
}

// Full-width katakana, hiragana and kanji in Shift-JIS.
std::string japanese_word(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(2, 6), kind(0, 2);
  std::uniform_int_distribution<int> kata(0x40, 0x93), hira(0x9F, 0xF1), kanji_lead(0x88, 0x97),
      kanji_trail(0x40, 0x9E);
  std::string w;
  for (int i = len(rng); i > 0; --i) {
    switch (kind(rng)) {
      case 0: {
        int t = kata(rng);
        if (t == 0x7F) t = 0x80;
        w += '\x83';
        w += static_cast<char>(t);
        break;
      }
      case 1:
        w += '\x82';
        w += static_cast<char>(hira(rng));
        break;
      default: {
        int t = kanji_trail(rng);
        if (t == 0x7F) t = 0x80;
        w += static_cast<char>(kanji_lead(rng));
        w += static_cast<char>(t);
        break;
      }
    }
  }
  return w;
}

struct Corpus {
  std::string dir;
  std::string keyfile;
  std::vector<std::string> keys;   // every token of the file
  std::vector<std::string> lines;  // 4096 generated log lines

  Corpus() {
    char tmpl[] = "/tmp/qor-keybench-XXXXXX";
    dir = mkdtemp(tmpl);
    keyfile = dir + "/keys.txt";
    std::mt19937 rng(12345);
    std::ofstream out(keyfile, std::ios::binary);
    out << "; a generated keyword file\n";
    for (int i = 0; i < 3000; ++i) {
      bool japanese = i % 2 == 1;
      std::string line;
      for (int t = 0; t < 3; ++t) {
        std::string w = japanese ? japanese_word(rng) : english_word(rng);
        keys.push_back(w);
        line += (t ? " " : "") + w;
      }
      out << line << "\n";
    }
    out.close();

    // Lines of 60 to 78 bytes: plain words, lower-case English, half-width katakana and
    // now and then a keyword.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(keys.size()) - 1), what(0, 9);
    std::uniform_int_distribution<int> kana(0xA6, 0xDD);
    for (int i = 0; i < 4096; ++i) {
      std::string l;
      while (l.size() < 60) {
        int w = what(rng);
        std::string word;
        if (w == 0) {
          word = keys[static_cast<std::size_t>(pick(rng))];
        } else if (w < 5) {
          word = english_word(rng);
          for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
        } else if (w < 7) {
          for (int k = 0; k < 4; ++k) word += static_cast<char>(kana(rng));
        } else {
          word = japanese_word(rng);
        }
        if (l.size() + word.size() + 1 > 78) break;
        l += word + " ";
      }
      lines.push_back(l + "\n");
    }
  }
  ~Corpus() { std::filesystem::remove_all(dir); }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

// A board log's shape: a keyword file of four lines of katakana and English synonyms, and
// Japanese lines of about 37 bytes where a keyword is found on most lines, mostly one the
// block has already listed.
struct DenseCorpus {
  std::string dir;
  std::string keyfile;
  std::vector<std::string> lines;

  DenseCorpus() {
    char tmpl[] = "/tmp/qor-keybench-XXXXXX";
    dir = mkdtemp(tmpl);
    keyfile = dir + "/topics.key";
    const char* pc = "\x83\x70\x83\x5c\x83\x52\x83\x93";
    const char* note = "\x83\x6d\x81\x5b\x83\x67\x83\x70\x83\x5c\x83\x52\x83\x93";
    const char* printer = "\x83\x76\x83\x8a\x83\x93\x83\x5e";
    const char* network = "\x83\x6c\x83\x62\x83\x67\x83\x8f\x81\x5b\x83\x4e";
    const char* router = "\x83\x8b\x81\x5b\x83\x5e";
    std::ofstream out(keyfile, std::ios::binary);
    out << "; topics\n"
        << pc << " PC " << note << "\n"
        << printer << " PRINTER\n"
        << network << " LAN " << router << "\n";
    out.close();
    // Hiragana and kanji phrases between the keywords.
    const std::vector<std::string> words = {
        pc,
        note,
        printer,
        network,
        router,
        "PC",
        "LAN",
        "PRINTER",
        "\x90\x56\x82\xb5\x82\xa2",
        "\x82\xf0\x94\x83\x82\xa2\x82\xdc\x82\xb5\x82\xbd\x81\x42",
        "\x90\xdd\x92\xe8\x82\xcd\x82\xc7\x82\xa4\x82\xb7\x82\xea\x82\xce",
        "\x8b\xa4\x97\x4c\x82\xb5\x82\xbd\x82\xa2",
        "\x95\x5c\x8e\xa6"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < 4096; ++i) {
      std::string l;
      while (l.size() < 30) l += words[pick(rng)];
      lines.push_back(l + "\n");
    }
  }
  ~DenseCorpus() { std::filesystem::remove_all(dir); }
};

const DenseCorpus& dense_corpus() {
  static DenseCorpus c;
  return c;
}

// The structs the keyword step takes.
struct KeywordRun {
  Options opt;
  Arena arena;
  Console console;
  VarStore vars;
  Keywords keys;
  LineBuffers lines;
  OutputFiles out;
};

// Blocks of n lines of state 0 through the overhead buffer, the keyword step on each.
template <typename Texts>
void run_blocks(benchmark::State& state, const Texts& c) {
  const int n = static_cast<int>(state.range(0));
  auto q = std::make_unique<KeywordRun>();
  arena_init(q->arena, 6000, 65280);
  q->console.redirected = true;
  key_buffer_init(q->keys, 512, Charset{Encoding::kShiftJis});
  q->lines.text_pos = 9;
  linebuf_init(q->arena, q->lines, kOverheadBuffer, 8, 82, 2);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    int pushed = 0;
    auto push = [&](int i) {
      char header[16];
      if (i < n) {
        std::snprintf(header, sizeof header, "%05u: %c", static_cast<unsigned>(i % 100000),
                      i == 0 ? 'b' : '+');
        const std::string& l = c.lines[static_cast<std::size_t>(i) % c.lines.size()];
        linebuf_push(q->lines, kOverheadBuffer, header, l.c_str());
        bytes += static_cast<std::int64_t>(l.size());
      } else {
        linebuf_push(q->lines, kOverheadBuffer,
                     "\xff"
                     "0000: -",
                     "\n");
      }
      ++pushed;
    };
    push(0);
    for (int i = 0; i < n; ++i) {
      push(i + 1);
      linebuf_pop(q->lines, kOverheadBuffer);
      keyword_step(q->opt, q->arena, q->console, q->vars, q->keys, q->lines, q->out, 0,
                   c.keyfile.c_str(), "KEY");
    }
    linebuf_pop(q->lines, kOverheadBuffer);
    benchmark::DoNotOptimize(variable_value(q->vars, "KEY"));
  }
  state.SetBytesProcessed(bytes);
  state.SetComplexityN(n);
}
void BM_KeywordBlock(benchmark::State& state) {
  run_blocks(state, corpus());
}
BENCHMARK(BM_KeywordBlock)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

// Blocks of a board log's messages: keywords found on most lines, mostly listed already.
void BM_KeywordBlockDense(benchmark::State& state) {
  run_blocks(state, dense_corpus());
}
BENCHMARK(BM_KeywordBlockDense)->Arg(8)->Arg(64)->Arg(1024);

// Loading the keyword file, as a block that asks for another file does.
void BM_LoadKeywordFile(benchmark::State& state) {
  const Corpus& c = corpus();
  auto q = std::make_unique<KeywordRun>();
  arena_init(q->arena, 6000, 65280);
  key_buffer_init(q->keys, 512, Charset{Encoding::kShiftJis});
  for (auto _ : state)
    benchmark::DoNotOptimize(load_keyword_file(q->opt, q->console, q->keys, c.keyfile.c_str()));
}
BENCHMARK(BM_LoadKeywordFile);

}  // namespace
