// What happens to a line record leaving the overhead buffer: display, writing to the open
// direct outputs and collections, block starts and ends, and the garbage file.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/line_buffers.h"
#include "output/output_files.h"
#include "support/charset.h"
#include "support/limits.h"

namespace qor {

struct Options;
struct Arena;
struct Console;
struct Script;
struct VarStore;
struct Keywords;
struct LineBuffers;
struct Collections;
struct Assembly;
struct RunStatus;

// The sets of state_dispatch hold sixteen states each.
inline constexpr int kStateGroups = (kMaxStates + 15) / 16;

struct DirectSlot {
  host::File* file = nullptr;
  int state = -1;
  int cache_slot = -1;  // the open-file cache's slot of the stream, for its close
};

struct Dispatch {
  DirectSlot direct[kDirectOutputs];
  // The direct slots in use, in slot order: set when block_start takes a slot and when
  // block_end gives slots back.
  unsigned char in_use[kDirectOutputs] = {};
  int in_use_count = 0;
  // The collection slots in use, in slot order, as block_start and block_end leave them
  // (a slot emptied elsewhere is passed over); collections_held tells that there are any.
  unsigned char collecting[kCollections] = {};
  int collecting_count = 0;
  bool collections_held = false;
  // The direct output every line goes to, when it is the only slot in use and lines are
  // not folded (else null), and whether its state is marked: the common case of
  // write_line, set with the lists above.
  host::File* only_file = nullptr;
  host::File* garbage_file = nullptr;  // of the log file being read, or null
  // The whole line number of the record the steps are on, in the modern profile, where the
  // block-start line numbers, the display and the garbage file show it past five digits;
  // 0 in the classic one, where they show the five digits of the record's header.
  std::uint32_t record_line = 0;
  char* fold_buffer = nullptr;  // fold_buffer_size(charset, lo) bytes, or null when lo is 0
  Charset charset;              // the run's text: how the display and the folds cut it
  bool only_marked = false;
  // The bytes of a record's text that may be read, its zero padding and final zero
  // among them (0: measure the text).
  std::size_t text_room = 0;
  // What the states' lists tell, worked out once for the run (for `prepared` states): the
  // states with a keyword file, those whose block end has something to do (outputs or
  // collections), those whose block start does more than set the line number, and for
  // every output record the hint its opens keep (state j's from first_hint[j] on, in list
  // order).
  // The sets hold sixteen states each, state 16 * g + i as bit i of set g.
  int prepared = -1;
  // `prepared` again when the states are one group read sixteen columns at once (at most
  // sixteen states, and the records' text gives room to read past their columns), else -1:
  // the one test of state_dispatch's common case.
  int one_group = -1;
  std::uint16_t keyed[kStateGroups] = {};
  std::uint16_t ending[kStateGroups] = {};
  std::uint16_t starting[kStateGroups] = {};
  std::vector<OutputHint> hints;
  std::vector<int> first_hint;
};

// What the steps of a line leaving the overhead buffer work on, for the whole run: the
// options, the console and the compiled script they only read, and what they change.
struct StepContext {
  const Options& opt;
  Arena& arena;
  const Console& console;
  const Script& script;
  VarStore& vars;
  Keywords& keys;
  LineBuffers& lines;
  Collections& collections;
  OutputFiles& outputs;
  Assembly& assembly;
  Dispatch& dispatch;
  RunStatus& status;  // a keyword file that cannot be opened tells here
};

// The state columns of a record as sets, bit j for column j of the `count` columns at
// `columns` (count at most 16): `open` the columns that are not "-", `begins` those that
// are "b", and `ends` those whose column in the next record, at `next`, is "-" or "b"
// (every column when next is null: the record is the last).
struct ColumnSets {
  unsigned open = 0;
  unsigned begins = 0;
  unsigned ends = 0;
};

// The sets by a look at each column: the reference of column_sets_wide.
inline ColumnSets column_sets_plain(const char* columns, const char* next, int count) {
  ColumnSets c;
  for (int j = 0; j < count; ++j) {
    const unsigned bit = 1u << j;
    if (columns[j] != '-') c.open |= bit;
    if (columns[j] == 'b') c.begins |= bit;
    if (next == nullptr || next[j] == '-' || next[j] == 'b') c.ends |= bit;
  }
  return c;
}

#if defined(__SSE2__)
// The same sets with sixteen bytes read at once from `columns` and from `next`: the caller
// has sixteen bytes readable at each.
inline ColumnSets column_sets_wide(const char* columns, const char* next, int count) {
  ColumnSets c;
  const unsigned all = (1u << count) - 1;
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i begin = _mm_set1_epi8('b');
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns));
  c.open = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dash))) & all;
  c.begins = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, begin))) & all;
  if (next == nullptr) {
    c.ends = all;
  } else {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    __m128i e = _mm_or_si128(_mm_cmpeq_epi8(w, dash), _mm_cmpeq_epi8(w, begin));
    c.ends = static_cast<unsigned>(_mm_movemask_epi8(e)) & all;
  }
  return c;
}
#endif

// The sets, read sixteen bytes at once when `wide` tells that they may be.
inline ColumnSets column_sets(const char* columns, const char* next, int count, bool wide) {
#if defined(__SSE2__)
  if (wide) return column_sets_wide(columns, next, count);
#else
  (void)wide;
#endif
  return column_sets_plain(columns, next, count);
}

// Shows the record on the console, its number whole when `line` (the whole number, or 0) is
// past five digits.
void display_line(const Options& opt, const Charset& charset, const Console& console,
                  LineBuffers& lines, char* record, std::uint32_t line = 0);
// Writes the record's text to every open collection and direct output it belongs to, and
// marks the record "o" when it went to any.
void write_line(const StepContext& s, char* record, bool no_out);
// write_line of a record whose text is at `text`, with its most common case inline: one
// direct output takes every line.
inline void write_line(const StepContext& s, char* record, const char* text, bool no_out) {
  const Dispatch& d = s.dispatch;
  if (d.only_file == nullptr) return write_line(s, record, no_out);
  if (no_out && !d.only_marked) return;
  record[kMarkColumn] = 'o';
  host::file_puts_padded(d.only_file, text, d.text_room);
}
// The start of a block of `state` on the record: its line number, its keyword file's name,
// its collections and its direct outputs opened, and the record written to them.
void block_start(const StepContext& s, int state, char* record, bool no_out);
// The end of a block of `state`: its direct outputs closed, its indirect outputs written
// from their templates, its collections released.
void block_end(const StepContext& s, int state);
// The block starts, keyword steps and block ends of the record's states, in state order.
void state_dispatch(const StepContext& s, char* record, bool no_out);
void garbage_line(const StepContext& s, char* record);
void legend(const StepContext& s);

}  // namespace qor
