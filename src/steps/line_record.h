// How the steps read a record leaving the overhead buffer: its line mark, its state columns
// and its text, as the line buffers lay the record out.
#pragma once

#include <cstddef>

#include "engine/line_buffers.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "script/script.h"
#include "steps/dispatch.h"
#include "support/options.h"

namespace qor::steps_detail {

inline char& line_mark(char* record) {
  return record[kMarkColumn];
}
inline char column_of(const char* record, int state) {
  return record[kFirstStateColumn + state];
}
inline const char* text_of(const LineBuffers& lines, char* record) {
  return overhead_text(lines, record);
}

inline bool marked(const Script& script, int state) {
  return script.states[static_cast<std::size_t>(state)].mark != 0;
}

// How many bytes from the text of a record leaving the overhead buffer may be read: its text
// area, zero-padded, and the record's final zero. 0 when the buffer lays its records out
// otherwise than the text position tells.
inline std::size_t text_room(const LineBuffers& lines) {
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  return ob.text_at == static_cast<unsigned>(lines.text_pos) ? ob.record_size - ob.text_at : 0;
}

// The text appended to a collection, folded at option lo when it is set.
inline void append_text(const Options& opt, const LineBuffers& lines, Collections& collections,
                        Dispatch& dispatch, TmpHandle h, const char* text) {
  if (opt.lo > 0) {
    fold_append(dispatch.charset, collections, text, h, opt.lo, dispatch.fold_buffer);
  } else {
    tmp_append_padded(collections, text, text_room(lines), h);
  }
}

}  // namespace qor::steps_detail
