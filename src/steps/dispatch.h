// What happens to a line record leaving the overhead buffer: display, writing to the open
// direct outputs and collections, block starts and ends, and the garbage file.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "output/output_files.h"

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

struct DirectSlot {
  host::File* file = nullptr;
  int state = -1;
  int cache_slot = -1;  // the open-file cache's slot of the stream, for its close
};

struct Dispatch {
  DirectSlot direct[5];
  // The direct slots in use, in slot order: set when block_start takes a slot and when
  // block_end gives slots back.
  unsigned char in_use[5] = {};
  int in_use_count = 0;
  // The collection slots in use, in slot order, as block_start and block_end leave them
  // (a slot emptied elsewhere is passed over); collections_held tells that there are any.
  unsigned char collecting[10] = {};
  int collecting_count = 0;
  bool collections_held = false;
  // The direct output every line goes to, when it is the only slot in use and lines are
  // not folded (else null), and whether its state is marked: the common case of
  // write_line, set with the lists above.
  host::File* only_file = nullptr;
  host::File* garbage_file = nullptr;  // of the log file being read, or null
  char* fold_buffer = nullptr;         // 2 * (lo + 2) bytes, or null when lo is 0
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
  std::uint16_t keyed[5] = {};
  std::uint16_t ending[5] = {};
  std::uint16_t starting[5] = {};
  std::vector<OutputHint> hints;
  std::vector<int> first_hint;
};

// The state columns of a record as sets, bit j for column j of the `count` columns at
// `columns` (count at most 16): `open` the columns that are not "-", `begins` those that
// are "b", and `ends` those whose column in the next record, at `next`, is "-" or "b"
// (every column when next is null: the record is the last). With `wide`, the caller has
// sixteen bytes readable from `columns` and from `next`, and they are read at once.
struct ColumnSets {
  unsigned open = 0;
  unsigned begins = 0;
  unsigned ends = 0;
};

inline ColumnSets column_sets(const char* columns, const char* next, int count, bool wide) {
  ColumnSets c;
  const unsigned all = (1u << count) - 1;
#if defined(__SSE2__)
  if (wide) {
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
#else
  (void)wide;
#endif
  for (int j = 0; j < count; ++j) {
    const unsigned bit = 1u << j;
    if (columns[j] != '-') c.open |= bit;
    if (columns[j] == 'b') c.begins |= bit;
    if (next == nullptr || next[j] == '-' || next[j] == 'b') c.ends |= bit;
  }
  return c;
}

void display_line(Options& opt, Console& console, LineBuffers& lines, char* record);
void write_line(Options& opt, Script& script, LineBuffers& lines, Collections& collections,
                Dispatch& dispatch, char* record, bool no_out);
// write_line of a record whose text is at `text`, with its most common case inline: one
// direct output takes every line (d is q's dispatch).
inline void write_line(Options& opt, Script& script, LineBuffers& lines, Collections& collections,
                       Dispatch& dispatch, const Dispatch& d, char* record, const char* text,
                       bool no_out) {
  if (d.only_file == nullptr)
    return write_line(opt, script, lines, collections, dispatch, record, no_out);
  if (no_out && !d.only_marked) return;
  record[6] = 'o';
  host::file_puts_padded(d.only_file, text, d.text_room);
}
void block_start(Options& opt, Arena& arena, Console& console, Script& script, VarStore& vars,
                 LineBuffers& lines, Collections& collections, OutputFiles& outputs,
                 Dispatch& dispatch, int state, char* record, bool no_out);
void block_end(Options& opt, Arena& arena, Console& console, Script& script, VarStore& vars,
               LineBuffers& lines, Collections& colls, OutputFiles& outputs, Assembly& assembly,
               Dispatch& dispatch, int state);
void state_dispatch(Options& opt, Arena& arena, Console& console, Script& compiled, VarStore& vars,
                    Keywords& keys, LineBuffers& lines, Collections& collections,
                    OutputFiles& outputs, Assembly& assembly, Dispatch& dispatch, char* record,
                    bool no_out);
void garbage_line(Options& opt, LineBuffers& lines, Dispatch& dispatch, char* record);
void legend(Console& console, Script& script);

}  // namespace qor
