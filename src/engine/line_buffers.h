// The delete, head and overhead buffers: fixed-capacity queues of line records (header,
// separator, text, final zero) addressed by number. Position 1 is the oldest record, the
// count the newest, and 0 the record removed last.
#pragma once

#include <vector>

namespace qor {

struct Qor;

inline constexpr int kDeleteBuffer = 0;
inline constexpr int kHeadBuffer = 1;
inline constexpr int kOverheadBuffer = 2;

struct LineBuffer {
  unsigned header_length = 0;
  unsigned text_length = 0;
  unsigned capacity = 0;
  unsigned record_size = 0;
  char** slots = nullptr;  // capacity + 1 record addresses, a moving view of `window`
  int count = 0;
  // Twice the record addresses: a removal moves the view one address on instead of moving
  // every address down, and the addresses go back to the start once the view reaches the
  // end of the first half.
  std::vector<char*> window;
};

struct LineBuffers {
  LineBuffer buf[3];
};

int linebuf_init(Qor& q, int n, unsigned header_length, unsigned text_length, unsigned capacity);
int linebuf_push(Qor& q, int n, const char* header, const char* text);
// Pushes a copy of a record of another buffer laid out alike (same header and text
// lengths): the same record as linebuf_push of its header and text would make.
int linebuf_push_record(Qor& q, int n, const char* record);
// Pushes a record made of the first header_length bytes of a record of another buffer with
// the same text length, the given state columns after them (as many as this buffer's header
// is longer) and that record's text: the same as linebuf_push of the joined header and the
// text.
int linebuf_push_columns(Qor& q, int n, const char* record, unsigned header_length,
                         const char* columns);
char* linebuf_pop(Qor& q, int n);
char* linebuf_at(Qor& q, int n, int pos);
int linebuf_set(Qor& q, int n, int pos, int column, char c);
// Empties a buffer (count 0) for a new log file; its storage stays.
void linebuf_clear(Qor& q, int n);

}  // namespace qor
