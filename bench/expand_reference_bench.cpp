// Cost of one reference expansion, as paid for every template element written, over a
// tree of a few hundred names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/arena.h"
#include "vars/variables.h"

namespace {

// The store and the arena its names live in.
struct Store {
  qor::Arena arena;
  qor::VarStore vars;
};

std::unique_ptr<Store> make_store(int names) {
  auto q = std::make_unique<Store>();
  qor::arena_init(q->arena, 6000, 65280);
  char name[32];
  char value[64];
  for (int i = 0; i < names; ++i) {
    // Mixed spellings so that the tree is not built from one sorted run.
    std::snprintf(name, sizeof name, "%s%03d",
                  i % 3 == 0   ? "SUBJECT"
                  : i % 3 == 1 ? "from"
                               : "N",
                  (i * 7919) % names);
    std::snprintf(value, sizeof value, "  value of %s  ", name);
    qor::set_variable(q->arena, q->vars, name, value, 60, 0);
  }
  return q;
}

std::vector<std::string> references(int names, const char* open, const char* close) {
  std::vector<std::string> refs;
  for (int i = 0; i < names; ++i) {
    char ref[48];
    std::snprintf(ref, sizeof ref, "%s%s%03d%s", open,
                  i % 3 == 0   ? "SUBJECT"
                  : i % 3 == 1 ? "from"
                               : "N",
                  (i * 7919) % names, close);
    refs.push_back(ref);
  }
  return refs;
}

// The same name again and again: the splayed root answers at once.
void BM_ExpandSameName(benchmark::State& state) {
  auto q = make_store(static_cast<int>(state.range(0)));
  char out[161];
  for (auto _ : state) {
    qor::expand_reference(q->arena, q->vars, "(SUBJECT000)", out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExpandSameName)->Arg(300);

// Names in scattered order, trimmed at both ends.
void BM_ExpandScattered(benchmark::State& state) {
  int names = static_cast<int>(state.range(0));
  auto q = make_store(names);
  auto refs = references(names, "(", ")");
  char out[161];
  std::size_t k = 0;
  for (auto _ : state) {
    qor::expand_reference(q->arena, q->vars, refs[k].c_str(), out, sizeof out);
    benchmark::DoNotOptimize(out);
    k = (k + 37) % refs.size();
  }
}
BENCHMARK(BM_ExpandScattered)->Arg(100)->Arg(300)->Arg(1000);

// A template's handful of names in turn, with a case mark.
void BM_ExpandTemplateCycle(benchmark::State& state) {
  auto q = make_store(300);
  const char* refs[] = {"[^from001]", "(SUBJECT000)", "(N002]", "(from004)", "[SUBJECT003]"};
  char out[161];
  std::size_t k = 0;
  for (auto _ : state) {
    qor::expand_reference(q->arena, q->vars, refs[k], out, sizeof out);
    benchmark::DoNotOptimize(out);
    k = (k + 1) % 5;
  }
}
BENCHMARK(BM_ExpandTemplateCycle);

// A name with no value falls back to the environment on every expansion.
void BM_ExpandUnset(benchmark::State& state) {
  auto q = make_store(300);
  char out[161];
  for (auto _ : state) {
    qor::expand_reference(q->arena, q->vars, "(=NO_SUCH_NAME)", out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExpandUnset);

}  // namespace
