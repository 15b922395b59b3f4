#include "steps/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/test_files.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {
namespace {

using testing_files::entries;
using testing_files::exists;
using testing_files::read_file;

// The sets read sixteen columns at once agree with a byte-by-byte look, for every count of
// columns, for the last record and another, and for column bytes of every kind: "-", the
// statuses, zero bytes, bytes with the high bit set and "-" or "b" with it set, with other
// bytes after the counted columns.
TEST(ColumnSets, AgreeWithByteByByte) {
  const char kinds[] = {'-', '-', '-', 'b', 'b', '+', '\0', '\x80', '\xad', '\xe2', '\xff', ','};
  std::mt19937 rng(3);
  for (int count = 1; count <= 16; ++count) {
    for (int round = 0; round < 200; ++round) {
      // Exactly the bytes read: a read past them shows under the sanitizers.
      const bool wide = round % 2 == 0;
      const std::size_t size = wide ? 16 : static_cast<std::size_t>(count);
      std::vector<char> cols(size), next(size);
      for (char& c : cols) c = kinds[rng() % sizeof kinds];
      for (char& c : next) c = kinds[rng() % sizeof kinds];
      const bool last = round % 5 == 0;
      ColumnSets got = column_sets(cols.data(), last ? nullptr : next.data(), count, wide);
      ColumnSets want;
      for (int j = 0; j < count; ++j) {
        unsigned bit = 1u << j;
        if (cols[j] != '-') want.open |= bit;
        if (cols[j] == 'b') want.begins |= bit;
        if (last || next[j] == '-' || next[j] == 'b') want.ends |= bit;
      }
      ASSERT_EQ(got.open, want.open) << count << " " << wide;
      ASSERT_EQ(got.begins, want.begins) << count << " " << wide;
      ASSERT_EQ(got.ends, want.ends) << count << " " << wide;
    }
  }
}

// The plain look gives the sets of each row, and the sixteen-byte read gives what the plain
// look gives, with the bytes past the counted columns (here "b" and "-") left out.
TEST(ColumnSets, WideReadAgreesWithItsReference) {
  struct Case {
    const char* columns;
    const char* next;  // null: the record is the last
    int count;
    ColumnSets want;
  } cases[] = {
      {"b+-+", "+-b-", 4, {0b1011, 0b0001, 0b1110}},
      {"----", "bbbb", 4, {0, 0, 0b1111}},
      {"bbbb", nullptr, 4, {0b1111, 0b1111, 0b1111}},
      {"+b", "++", 1, {1, 0, 0}},  // the column after the count is not read
      {"b+++++++++++++++", "+++++++++++++++-", 16, {0xFFFF, 1, 0x8000}},
      {"\xe2\x80-b", "\xad-+b", 4, {0b1011, 0b1000, 0b1010}},  // no byte but "-" and "b" counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::string cols(c.columns);
    std::string next(c.next != nullptr ? c.next : "");
    cols.resize(16, 'b');
    next.resize(16, '-');
    const char* after = c.next != nullptr ? next.data() : nullptr;
    const ColumnSets plain = column_sets_plain(cols.data(), after, c.count);
    EXPECT_EQ(plain.open, c.want.open);
    EXPECT_EQ(plain.begins, c.want.begins);
    EXPECT_EQ(plain.ends, c.want.ends);
#if defined(__SSE2__)
    const ColumnSets wide = column_sets_wide(cols.data(), after, c.count);
    EXPECT_EQ(wide.open, plain.open);
    EXPECT_EQ(wide.begins, plain.begins);
    EXPECT_EQ(wide.ends, plain.ends);
#endif
  }
}

// What the steps work on, for a script of two states: S (0) and T (1), the script's
// records in deques of their own.
struct StepRun {
  Options opt;
  Arena arena;
  Console console;
  Script script;
  VarStore vars;
  Keywords keys;
  LineBuffers lines;
  Collections tmp;
  OutputFiles out;
  Assembly assembly;
  Dispatch dispatch;
  RunStatus status;
  StepContext ctx{opt,   arena, console, script,   vars,     keys,
                  lines, tmp,   out,     assembly, dispatch, status};

  std::deque<OutputRecord> outputs;
  std::deque<SubstateRef> substates;
  std::deque<TextElement> elements;
  std::deque<std::string> texts;
  unsigned number = 1;

  // `number_room`: the room of the block-start line variables (the modern profile's is 11).
  explicit StepRun(int number_room = 6) {
    arena_init(arena, kHeapReserve, kArenaBlock);
    console.redirected = true;
    opt.bp = 0;
    std::filesystem::create_directory("tmp");
    tmp.dir = "tmp\\";
    tmp_init(tmp, kMemoryCollection);
    script.highest_state = 1;
    script.states[0].name = "S";
    script.states[1].name = "T";
    for (StateRecord& st : script.states) {
      if (st.name == nullptr) break;
      const std::string name = std::string("N") + st.name;
      st.block_start_line = set_fixed_variable(arena, vars, name.c_str(), "", number_room);
    }
    lines.text_pos = 8 + 2;
    linebuf_init(arena, lines, kOverheadBuffer, 7 + 2, 82, 4);
  }
  ~StepRun() { close_all_outputs(out); }
  void fold(int width) {
    opt.lo = width;
    dispatch.fold_buffer =
        static_cast<char*>(arena_calloc(arena, 2, static_cast<std::size_t>(width) + 2));
  }
  void direct(int state, const char* spec) { add(state, spec, nullptr); }
  // An indirect output whose template has the lines of `collected` between two literals;
  // the block collects them.
  void indirect(int state, const char* spec, int collected) {
    TextElement* first = element(kElemLiteral, "== head");
    element(kElemLineEnd, nullptr, first);
    element(collected, nullptr, &elements.back());
    element(kElemLiteral, "== tail", &elements.back());
    element(kElemLineEnd, nullptr, &elements.back());
    add(state, spec, first);
    substates.push_back(SubstateRef{collected, nullptr});
    SubstateRef** cell = &script.states[static_cast<std::size_t>(state)].substates;
    while (*cell != nullptr) cell = &(*cell)->next;
    *cell = &substates.back();
  }
  // The next record, with the two state columns and the line mark given, as it leaves the
  // overhead buffer; the text ends in a line feed.
  char* record(const char* columns, const std::string& text, char mark = ' ') {
    char header[16];
    std::snprintf(header, sizeof header, "%05u:%c%s", number++, mark, columns);
    texts.push_back(text + "\n");
    linebuf_push(lines, kOverheadBuffer, header, texts.back().c_str());
    char* r = linebuf_pop(lines, kOverheadBuffer);
    r[lines.text_pos - 1] = ':';
    return r;
  }
  std::string value(const char* name) {
    const char* v = variable_value(vars, name);
    return v != nullptr ? v : "(none)";
  }

 private:
  TextElement* element(int type, const char* text, TextElement* after = nullptr) {
    elements.push_back(TextElement{type, 0, text, nullptr});
    if (after != nullptr) after->next = &elements.back();
    return &elements.back();
  }
  void add(int state, const char* spec, TextElement* tmpl) {
    outputs.push_back(OutputRecord{spec, nullptr, nullptr, tmpl, tmpl == nullptr, nullptr});
    OutputRecord** cell = &script.states[static_cast<std::size_t>(state)].outputs;
    while (*cell != nullptr) cell = &(*cell)->next;
    *cell = &outputs.back();
  }
};

// The file's bytes, or "(none)" when it does not exist.
std::string file(const char* name) {
  return exists(name) ? read_file(name) : "(none)";
}

// A line goes to the direct outputs open for its states, whatever its columns, and to the
// collections whose state's column is "+" or "b"; a no-out line only to those of a marked
// state; the line mark tells that it went somewhere. S has the direct output A and an
// indirect output C of T's lines, T the direct output B; each block starts on the line
// before, which every one of them gets.
TEST(Steps, WriteLineGoesToTheOutputsOfItsColumns) {
  enum Opens { kA = 1, kB = 2, kC = 4 };
  struct Case {
    int opens;
    bool t_marked;
    int fold;
    const char* columns;
    char mark;
    const char* a;  // what A, B and C hold after the line and the block ends
    const char* b;
    const char* c;
    char mark_after;
  } cases[] = {
      // One direct output: write_line's inline case.
      {kA, false, 0, "+-", ' ', "first\r\nline\r\n", "(none)", "(none)", 'o'},
      {kA, false, 0, "+-", 'n', "first\r\n", "(none)", "(none)", 'n'},
      // One collection.
      {kC, false, 0, "++", ' ', "(none)", "(none)", "== head\r\nfirst\r\nline\r\n== tail\r\n", 'o'},
      {kC, false, 0, "+-", ' ', "(none)", "(none)", "== head\r\nfirst\r\n== tail\r\n", ' '},
      {kC, true, 0, "+b", 'n', "(none)", "(none)", "== head\r\nfirst\r\nline\r\n== tail\r\n", 'o'},
      {kC, false, 0, "++", 'n', "(none)", "(none)", "== head\r\nfirst\r\n== tail\r\n", 'n'},
      // Everything at once.
      {kA | kB | kC, false, 0, "++", ' ', "first\r\nline\r\n", "first\r\nline\r\n",
       "== head\r\nfirst\r\nline\r\n== tail\r\n", 'o'},
      {kA | kB | kC, true, 0, "++", 'n', "first\r\n", "first\r\nline\r\n",
       "== head\r\nfirst\r\nline\r\n== tail\r\n", 'o'},
      {kA | kB | kC, true, 0, "+b", 'n', "first\r\n", "first\r\nline\r\n",
       "== head\r\nfirst\r\nline\r\n== tail\r\n", 'o'},
      {kA | kB | kC, false, 0, "++", 'n', "first\r\n", "first\r\n",
       "== head\r\nfirst\r\n== tail\r\n", 'n'},
      // A direct output takes the line whatever its state's column; a collection does not.
      {kA | kB | kC, false, 0, "+-", ' ', "first\r\nline\r\n", "first\r\nline\r\n",
       "== head\r\nfirst\r\n== tail\r\n", 'o'},
      {kA | kB, true, 0, "+-", 'n', "first\r\n", "first\r\nline\r\n", "(none)", 'o'},
      // Folded at three bytes, into the outputs and the collection alike.
      {kA, false, 3, "++", ' ', "fir\r\nst\r\nlin\r\ne\r\n", "(none)", "(none)", 'o'},
      {kA | kC, false, 3, "++", ' ', "fir\r\nst\r\nlin\r\ne\r\n", "(none)",
       "== head\r\nfir\r\nst\r\nlin\r\ne\r\n== tail\r\n", 'o'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.opens << " " << c.t_marked << " " << c.fold << " "
                                    << c.columns << " '" << c.mark << "'");
    testing_files::ScratchDir scratch;
    auto run = std::make_unique<StepRun>();
    if (c.fold != 0) run->fold(c.fold);
    run->script.states[1].mark = c.t_marked ? '!' : 0;
    if (c.opens & kA) run->direct(0, R"("A")");
    if (c.opens & kC) run->indirect(0, R"("C")", 1);
    if (c.opens & kB) run->direct(1, R"("B")");
    const StepContext& s = run->ctx;
    char* first = run->record("bb", "first");
    block_start(s, 0, first, false);
    block_start(s, 1, first, false);
    char* r = run->record(c.columns, "line", c.mark);
    write_line(s, r, r + run->lines.text_pos, c.mark == 'n');
    EXPECT_EQ(r[6], c.mark_after);
    block_end(s, 1);
    block_end(s, 0);
    close_all_outputs(run->out);
    EXPECT_EQ(file("A"), c.a);
    EXPECT_EQ(file("B"), c.b);
    EXPECT_EQ(file("C"), c.c);
  }
}

// A block start sets the state's line number, opens the collections and direct outputs of
// the new block and writes the line to them: to a collection when its state's column is
// "b", and a no-out line only for a marked state.
TEST(Steps, BlockStartOpensTheBlockAndWritesItsFirstLine) {
  struct Case {
    const char* columns;
    char mark;
    bool s_marked;
    const char* a;  // S's direct output A after the block
    const char* c;  // S's indirect output C of its own lines and T's
    char mark_after;
  } cases[] = {
      {"bb", ' ', false, "first\r\n",
       "== head\r\nfirst\r\n== tail\r\n== head\r\nfirst\r\n== tail\r\n", 'o'},
      // T's collection takes the first line only when T's block starts on it too.
      {"b+", ' ', false, "first\r\n", "== head\r\nfirst\r\n== tail\r\n== head\r\n== tail\r\n", 'o'},
      // A no-out line of an unmarked state: the file is opened all the same, and S's own
      // collection stays empty, so that C is not written.
      {"b+", 'n', false, "", "(none)", 'n'},
      {"bb", 'n', true, "first\r\n", "== head\r\nfirst\r\n== tail\r\n== head\r\n== tail\r\n", 'o'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " '" << c.mark << "' " << c.s_marked);
    testing_files::ScratchDir scratch;
    auto run = std::make_unique<StepRun>();
    run->script.states[0].mark = c.s_marked ? '%' : 0;
    run->direct(0, R"("A")");
    run->indirect(0, R"("C")", 0);
    run->indirect(0, R"("C")", 1);
    const StepContext& s = run->ctx;
    run->record("--", "before");
    run->record("--", "before");
    char* r = run->record(c.columns, "first", c.mark);
    block_start(s, 0, r, c.mark == 'n');
    EXPECT_EQ(r[6], c.mark_after);
    EXPECT_EQ(run->value("NS"), "00003");
    EXPECT_EQ(run->value("NT"), "");  // T's block did not start here
    // The first collection is held in memory, the second in a file of its block's pair.
    EXPECT_EQ(entries(run->tmp.own_dir), std::vector<std::string>{"001{000}.'~'"});
    EXPECT_EQ(run->dispatch.in_use_count, 1);
    EXPECT_EQ(run->dispatch.collecting_count, 2);
    block_end(s, 0);
    close_all_outputs(run->out);
    EXPECT_EQ(file("A"), c.a);
    EXPECT_EQ(file("C"), c.c);
  }
}

// The record's whole number (the modern profile's, 0 in the classic one) goes in front of
// the header's five digits in the block-start line variable and in the garbage record; the
// garbage text alone shows no number.
TEST(Steps, WholeLineNumbersGoInFrontOfTheHeadersDigits) {
  struct Case {
    std::uint32_t line;
    int gb;
    const char* ns;
    const char* garbage;
  } cases[] = {
      {0, 1, "00001", "00001: b-:first\n"},
      {99999, 1, "00001", "00001: b-:first\n"},
      {100001, 1, "100001", "100001: b-:first\n"},
      {4294900001u, 1, "4294900001", "4294900001: b-:first\n"},
      {100001, 2, "100001", "first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " gb " << c.gb);
    testing_files::ScratchDir scratch;
    auto run = std::make_unique<StepRun>(11);
    run->opt.gb = c.gb;
    run->dispatch.garbage_file = host::file_open("G", "w");
    run->dispatch.garbage_file->lf_only = true;
    run->dispatch.record_line = c.line;
    char* r = run->record("b-", "first");
    block_start(run->ctx, 0, r, false);
    garbage_line(run->ctx, r);
    host::file_close(run->dispatch.garbage_file);
    EXPECT_EQ(run->value("NS"), c.ns);
    EXPECT_EQ(file("G"), c.garbage);
  }
}

// A block end closes the state's direct outputs, writes each indirect output from its
// template unless the state's own collection is empty, and releases the block's
// collections: the memory one is free again and no file is left. A nested block of T
// ends on its own and leaves S's collections as they are.
TEST(Steps, BlockEndWritesTheTemplatesAndReleasesTheCollections) {
  struct Case {
    const char* lines[3];  // the block's lines after its first, with their columns
    char marks[3];
    const char* c;  // C, of S's own lines
    const char* d;  // D, of T's lines
  } cases[] = {
      {{"++", "+-", "++"},
       {' ', ' ', ' '},
       "== head\r\none\r\ntwo\r\nthree\r\nfour\r\n== tail\r\n",
       "== head\r\none\r\ntwo\r\nfour\r\n== tail\r\n"},
      // T's lines only in its collection.
      {{"+-", "+-", "+-"},
       {' ', 'n', ' '},
       "== head\r\none\r\ntwo\r\nfour\r\n== tail\r\n",
       "== head\r\none\r\n== tail\r\n"},
      // No line of S's own reached its collection: C is passed over, D is written.
      {{"++", "++", "++"}, {'n', 'n', 'n'}, "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    testing_files::ScratchDir scratch;
    auto run = std::make_unique<StepRun>();
    run->indirect(0, R"("C")", 0);
    run->indirect(0, R"("D")", 1);
    const StepContext& s = run->ctx;
    const bool all_no_out = c.marks[0] == 'n' && c.marks[1] == 'n' && c.marks[2] == 'n';
    char* r = run->record("bb", "one", all_no_out ? 'n' : ' ');
    block_start(s, 0, r, all_no_out);
    const char* texts[] = {"two", "three", "four"};
    for (int i = 0; i < 3; ++i) {
      r = run->record(c.lines[i], texts[i], c.marks[i]);
      write_line(s, r, r + run->lines.text_pos, c.marks[i] == 'n');
    }
    ASSERT_EQ(entries(run->tmp.own_dir).size(), 1u);
    // T has nothing to close: S's collections stay.
    block_end(s, 1);
    EXPECT_EQ(run->dispatch.collecting_count, 2);
    block_end(s, 0);
    EXPECT_EQ(run->dispatch.collecting_count, 0);
    EXPECT_FALSE(run->dispatch.collections_held);
    EXPECT_FALSE(run->tmp.memory_in_use);
    for (const CollectionSlot& slot : run->tmp.slots) EXPECT_FALSE(slot.handle);
    EXPECT_TRUE(entries(run->tmp.own_dir).empty());
    close_all_outputs(run->out);
    EXPECT_EQ(file("C"), c.c);
    EXPECT_EQ(file("D"), c.d);
  }
}

// When the descriptors have run out, the idle streams kept by the outputs give theirs to a
// collection that a block start must open, rather than the run ending for want of one.
TEST(Steps, BlockStartTakesTheDescriptorsOfIdleOutputs) {
  testing_files::ScratchDir scratch;
  auto run = std::make_unique<StepRun>();
  run->indirect(0, R"("C")", 0);
  run->indirect(0, R"("C")", 1);
  run->out.limit = 64;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int in_use = 0;
  while (fcntl(in_use, F_GETFD) != -1) ++in_use;
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(in_use + 4);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Idle streams in the cache take every descriptor left.
  for (int i = 0; i < 4; ++i) {
    const std::string spec = "\"F" + std::to_string(i) + "\"";
    host::File* f = open_output(run->opt, run->arena, run->console, run->script, run->vars,
                                run->out, 0, spec.c_str(), nullptr, nullptr);
    ASSERT_NE(f, nullptr) << i;
    close_output(run->out, f);
  }
  char* r = run->record("bb", "first");
  bool ended = false;
  try {
    block_start(run->ctx, 0, r, false);
  } catch (const Termination&) {
    ended = true;
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(ended);
  EXPECT_EQ(entries(run->tmp.own_dir), std::vector<std::string>{"001{000}.'~'"});
  block_end(run->ctx, 0);
  close_all_outputs(run->out);
  EXPECT_EQ(file("C"), "== head\r\nfirst\r\n== tail\r\n== head\r\nfirst\r\n== tail\r\n");
  EXPECT_TRUE(entries(run->tmp.own_dir).empty());
}

}  // namespace
}  // namespace qor
