// The delete, head and overhead buffers: fixed-capacity queues of line records (header,
// separator, text, final zero) addressed by number. Position 1 is the oldest record, the
// count the newest, and 0 the record removed last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qor {

struct Arena;

inline constexpr int kDeleteBuffer = 0;
inline constexpr int kHeadBuffer = 1;
inline constexpr int kOverheadBuffer = 2;

struct LineBuffer {
  unsigned header_length = 0;
  unsigned text_length = 0;
  unsigned capacity = 0;
  unsigned record_size = 0;
  // Where a record's text begins: right after the header's end, or further on in a buffer
  // that keeps spare room there (see linebuf_init).
  unsigned text_at = 0;
  // The record size and text place in one number: buffers with the same one lay their
  // records out alike but for the header's length.
  std::uint64_t places_layout = 0;
  char** slots = nullptr;  // capacity + 1 record addresses, a moving view of `window`
  int count = 0;
  // Twice the record addresses: a removal moves the view one address on instead of moving
  // every address down, and the addresses go back to the start once the view reaches the
  // end of the first half.
  std::vector<char*> window;
  char** wrap = nullptr;  // where the view goes back to the start: capacity + 1 places on
  // The records of a buffer with spare room, which do not fit the arena's block.
  std::vector<char> spare_records;
};

struct LineBuffers {
  LineBuffer buf[3];
  int text_pos = 8;  // where an overhead record's text begins: 8 + the number of states
};

// The record header: the line number and ":" in columns 0-5, the line mark in column 6
// (blank, "d" deleted, "n" no-out, "o" written), and in an overhead record the state
// columns from column 7 on, one per state. An end-of-file record's header begins with the
// byte 0xFF. A zero byte separates the header from the text.
inline constexpr int kMarkColumn = 6;
inline constexpr int kFirstStateColumn = 7;
inline constexpr unsigned char kEndOfFileByte = 0xFF;

inline bool is_end_of_file(const char* rec) {
  return static_cast<unsigned char>(rec[0]) == kEndOfFileByte;
}

// The text of a record of that buffer.
inline const char* record_text(const LineBuffer& b, const char* rec) {
  return rec + b.text_at;
}

// The text of an overhead record.
inline char* overhead_text(const LineBuffers& lines, char* rec) {
  return rec + lines.text_pos;
}

// Sets the separator of an overhead record to ":", so that its header, ":" and its text
// read as one string.
inline void join_header_to_text(const LineBuffers& lines, char* rec) {
  rec[lines.text_pos - 1] = ':';
}

// The operations on a buffer known to exist, inline for the log-file loop; the numbered
// operations below check the number and call them. A record goes in in one of four ways:
// pushed from its header and text, pushed with the text written in place first, or moved
// on from the buffer before, as it is or joined with state columns.
namespace linebuf_detail {

// Copies at most n bytes of s into dst and pads the rest of the n bytes with zeros.
inline void copy_padded(char* dst, const char* s, unsigned n) {
  std::size_t len = s != nullptr ? strnlen(s, n) : 0;
  if (len != 0) std::memcpy(dst, s, len);
  std::memset(dst + len, 0, n - len);
}

// The same for a short field, byte by byte.
inline void copy_padded_short(char* dst, const char* s, unsigned n) {
  unsigned i = 0;
  if (s != nullptr) {
    for (; i < n && s[i] != '\0'; ++i) dst[i] = s[i];
  }
  for (; i < n; ++i) dst[i] = '\0';
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), by two words that may overlap.
template <class Word>
inline void copy_two_words(char* dst, const char* s, unsigned n) {
  Word a;
  Word z;
  std::memcpy(&a, s, sizeof a);
  std::memcpy(&z, s + n - sizeof z, sizeof z);
  std::memcpy(dst, &a, sizeof a);
  std::memcpy(dst + n - sizeof z, &z, sizeof z);
}

// Copies n bytes, n small (state columns): two overlapping word moves in place of a call.
inline void copy_short(char* dst, const char* s, unsigned n) {
  if (n >= 8 && n <= 16) {
    copy_two_words<std::uint64_t>(dst, s, n);
  } else if (n >= 4 && n < 8) {
    copy_two_words<std::uint32_t>(dst, s, n);
  } else if (n < 4) {
    for (unsigned i = 0; i < n; ++i) dst[i] = s[i];
  } else {
    std::memcpy(dst, s, n);
  }
}

// The next free place, now counted as held; null when full.
inline char* claim(LineBuffer& b) {
  if (b.count >= static_cast<int>(b.capacity)) return nullptr;
  return b.slots[++b.count];
}

// The joined header of a record with state columns into r, whose first header_length
// bytes are the record's already. The record is padded: a zero byte in its header leaves
// the last one zero, and the joined header ends there, as linebuf_push would cut it.
inline void join_columns(const LineBuffer& b, char* r, unsigned header_length,
                         const char* columns) {
  const unsigned columns_length = b.header_length - header_length;
  if (header_length > 0 && r[header_length - 1] == '\0') {
    std::memset(r + header_length, 0, columns_length);
  } else {
    copy_padded(r + header_length, columns, columns_length);
  }
  r[b.header_length] = '\0';
}

// A copy of a record of a buffer laid out alike (same header and text lengths).
inline int push_copy(LineBuffer& b, const char* record) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, record, b.record_size);
  return free_places;
}

// The first header_length bytes of a record of a buffer with the same text length, the
// columns after them and that record's text (with the padding after it) from `text`.
inline int push_copy_with_columns(LineBuffer& b, const char* record, unsigned header_length,
                                  const char* text, const char* columns) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, record, header_length);
  join_columns(b, r, header_length, columns);
  std::memcpy(r + b.text_at, text, b.text_length + 1);
  return free_places;
}

}  // namespace linebuf_detail

// Pushes a record of the header and text, each cut to its field and padded with zeros;
// returns the free places before the push (nothing is stored when there are none).
inline int linebuf_push(LineBuffer& b, const char* header, const char* text) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  if (free_places <= 0) return free_places;
  char* r = b.slots[++b.count];
  linebuf_detail::copy_padded_short(r, header, b.header_length);
  r[b.header_length] = '\0';
  linebuf_detail::copy_padded(r + b.text_at, text, b.text_length);
  r[b.record_size - 1] = '\0';
  return free_places;
}

// Where the text of the record that the next push fills goes, for a caller that writes
// the text there itself before linebuf_push_in_place counts the record as held; null when
// the buffer is full.
inline char* linebuf_next_text(LineBuffer& b) {
  return b.count < static_cast<int>(b.capacity) ? b.slots[b.count + 1] + b.text_at : nullptr;
}

// linebuf_push of a header of exactly header_length bytes, none of them zero, and of the
// text that the caller put at linebuf_next_text (at most text_length bytes with its
// terminator): the same record as linebuf_push of that header and text. With `padded`,
// the caller has cut the text at its first zero byte and padded it with zeros to
// text_length bytes already.
inline int linebuf_push_in_place(LineBuffer& b, const char* header, bool padded) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, header, b.header_length);
  r[b.header_length] = '\0';
  if (!padded) {
    char* text = r + b.text_at;
    const std::size_t len = strnlen(text, b.text_length);
    std::memset(text + len, 0, b.text_length - len);
  }
  r[b.record_size - 1] = '\0';
  return free_places;
}

// Pushes r, the record just removed from buffer `from` (at its position 0), into buffer
// `to`, which lays its records out with the same header and text lengths: the same record
// as linebuf_push of its header and text. When the two lay their records out alike, the
// free place of `to` and r's place trade owners instead of r's bytes being copied: `to`
// then holds r where a copy would put the same bytes, and `from`'s position 0 holds what
// was a free place of `to`. For a caller that never reads `from`'s removed record again;
// another record of `from` is copied.
inline int linebuf_move_record(LineBuffer& from, LineBuffer& to, char* r) {
  if (from.places_layout != to.places_layout || from.header_length != to.header_length ||
      from.slots[0] != r) {
    return linebuf_detail::push_copy(to, r);
  }
  int free_places = static_cast<int>(to.capacity) - to.count;
  if (free_places <= 0) return free_places;
  ++to.count;
  from.slots[0] = to.slots[to.count];
  to.slots[to.count] = r;
  return free_places;
}

// Pushes r, the record just removed from buffer `from` (at its position 0), into buffer
// `to` joined with state columns: the same record as linebuf_push of its first
// from.header_length bytes followed by the columns (as many as `to`'s header is longer),
// and of its text. When `from` keeps as much spare room after its header as `to`'s header
// is longer, so that the text of a record is where `to` has it, the places trade owners as
// in linebuf_move_record and only the columns are written; otherwise r is copied. With
// `whole`, the caller tells that r's first from.header_length bytes hold no zero byte and
// that the columns hold none: they go in with one move.
inline int linebuf_move_columns(LineBuffer& from, LineBuffer& to, char* r, const char* columns,
                                bool whole = false) {
  if (from.places_layout != to.places_layout || from.header_length >= to.header_length ||
      from.slots[0] != r) {
    return linebuf_detail::push_copy_with_columns(to, r, from.header_length, r + from.text_at,
                                                  columns);
  }
  int free_places = static_cast<int>(to.capacity) - to.count;
  if (free_places <= 0) return free_places;
  ++to.count;
  from.slots[0] = to.slots[to.count];
  to.slots[to.count] = r;
  if (whole) {
    linebuf_detail::copy_short(r + from.header_length, columns,
                               to.header_length - from.header_length);
    r[to.header_length] = '\0';
  } else {
    linebuf_detail::join_columns(to, r, from.header_length, columns);
  }
  return free_places;
}

inline char* linebuf_pop(LineBuffer& b) {
  if (b.count <= 0) return nullptr;
  // The held records move one position down with the view; the freed place joins the
  // free ones at its end. Which free place the next record takes does not matter: a push
  // writes every byte of it.
  char* freed = b.slots[0];
  ++b.slots;
  b.slots[b.capacity] = freed;
  --b.count;
  if (b.slots == b.wrap) {
    std::copy(b.slots, b.slots + b.capacity + 1, b.window.begin());
    b.slots = b.window.data();
  }
  return b.slots[0];
}

// Sets up buffer n with records of a header of header_length bytes and a text of
// text_length bytes. With `spare`, the text begins that many bytes further on, so that the
// records are laid out as those of a buffer whose header is that much longer and can trade
// places with them; the arena still gives the room of the records without it.
int linebuf_init(Arena& mem, LineBuffers& lines, int n, unsigned header_length,
                 unsigned text_length, unsigned capacity, unsigned spare = 0);
int linebuf_push(LineBuffers& lines, int n, const char* header, const char* text);
char* linebuf_pop(LineBuffers& lines, int n);
char* linebuf_at(LineBuffers& lines, int n, int pos);
int linebuf_set(LineBuffers& lines, int n, int pos, int column, char c);
// Empties a buffer (count 0) for a new log file; its storage stays.
void linebuf_clear(LineBuffers& lines, int n);

}  // namespace qor
