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
// byte 0xFF.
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

// The operations on a buffer known to exist, inline for the log-file loop; the numbered
// operations below check the number and call them.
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

}  // namespace linebuf_detail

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

// The place the next push fills, for a caller that writes the text there itself before
// linebuf_push_in_place counts it as held; null when full.
inline char* linebuf_next_place(LineBuffer& b) {
  return b.count < static_cast<int>(b.capacity) ? b.slots[b.count + 1] : nullptr;
}

// linebuf_push of a header of exactly header_length bytes, none of them zero, and of the
// text that the caller put at the text place of linebuf_next_place (at most text_length
// bytes with its terminator): the same record as linebuf_push of that header and text.
inline int linebuf_push_in_place(LineBuffer& b, const char* header) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, header, b.header_length);
  r[b.header_length] = '\0';
  char* text = r + b.text_at;
  const std::size_t len = strnlen(text, b.text_length);
  std::memset(text + len, 0, b.text_length - len);
  r[b.record_size - 1] = '\0';
  return free_places;
}

// linebuf_push_in_place for a text that the caller put at the text place already cut at its
// first zero byte and padded with zeros to text_length bytes: only the header goes in.
inline int linebuf_push_in_place_padded(LineBuffer& b, const char* header) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, header, b.header_length);
  r[b.header_length] = '\0';
  r[b.record_size - 1] = '\0';
  return free_places;
}

// linebuf_push for a header of exactly header_length bytes, none of them zero (a formatted
// line number): nothing to cut or pad, so it goes in with one move.
inline int linebuf_push_whole_header(LineBuffer& b, const char* header, const char* text) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, header, b.header_length);
  r[b.header_length] = '\0';
  linebuf_detail::copy_padded(r + b.text_at, text, b.text_length);
  r[b.record_size - 1] = '\0';
  return free_places;
}

inline int linebuf_push_record(LineBuffer& b, const char* record) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, record, b.record_size);
  return free_places;
}

namespace linebuf_detail {

// The joined header of linebuf_push_columns into r, whose first header_length bytes are
// the record's already. The record is padded: a zero byte in its header leaves the last
// one zero, and the joined header ends there, as linebuf_push would cut it.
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

}  // namespace linebuf_detail

// linebuf_push_columns for a record whose text (with the padding after it) is at `text`.
inline int linebuf_push_columns_text(LineBuffer& b, const char* record, unsigned header_length,
                                     const char* text, const char* columns) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, record, header_length);
  linebuf_detail::join_columns(b, r, header_length, columns);
  std::memcpy(r + b.text_at, text, b.text_length + 1);
  return free_places;
}

inline int linebuf_push_columns(LineBuffer& b, const char* record, unsigned header_length,
                                const char* columns) {
  return linebuf_push_columns_text(b, record, header_length, record + header_length + 1, columns);
}

// linebuf_push_columns for a record whose first header_length bytes hold no zero byte and
// columns that hold none: nothing is cut, and the parts go in with one move each.
inline int linebuf_push_joined(LineBuffer& b, const char* record, unsigned header_length,
                               const char* columns) {
  int free_places = static_cast<int>(b.capacity) - b.count;
  char* r = linebuf_detail::claim(b);
  if (r == nullptr) return free_places;
  std::memcpy(r, record, header_length);
  std::memcpy(r + header_length, columns, b.header_length - header_length);
  r[b.header_length] = '\0';
  std::memcpy(r + b.text_at, record + header_length + 1, b.text_length + 1);
  return free_places;
}

// Pushes r, the record just removed from buffer `from` (at its position 0), into buffer
// `to` as linebuf_push_record would. When the two lay their records out alike, the free
// place of `to` and r's place trade owners instead of r's bytes being copied: `to` then
// holds r where a copy would put the same bytes, and `from`'s position 0 holds what was a
// free place of `to`. For a caller that never reads `from`'s removed record again.
inline int linebuf_move_record(LineBuffer& from, LineBuffer& to, char* r) {
  if (from.places_layout != to.places_layout || from.header_length != to.header_length ||
      from.slots[0] != r) {
    return linebuf_push_record(to, r);
  }
  int free_places = static_cast<int>(to.capacity) - to.count;
  if (free_places <= 0) return free_places;
  ++to.count;
  from.slots[0] = to.slots[to.count];
  to.slots[to.count] = r;
  return free_places;
}

// Pushes r, the record just removed from buffer `from` (at its position 0), into buffer
// `to` joined with state columns, as linebuf_push_columns of its first from.header_length
// bytes, the columns and its text would. When `from` keeps as much spare room after its
// header as `to`'s header is longer, so that the text of a record is where `to` has it,
// the places trade owners as in linebuf_move_record and only the columns are written.
// With `whole`, the caller tells that r's first from.header_length bytes hold no zero byte
// and that the columns hold none: they go in with one move.
inline int linebuf_move_columns(LineBuffer& from, LineBuffer& to, char* r, const char* columns,
                                bool whole = false) {
  if (from.places_layout != to.places_layout || from.header_length >= to.header_length ||
      from.slots[0] != r) {
    return linebuf_push_columns_text(to, r, from.header_length, r + from.text_at, columns);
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
// Pushes a copy of a record of another buffer laid out alike (same header and text
// lengths): the same record as linebuf_push of its header and text would make.
int linebuf_push_record(LineBuffers& lines, int n, const char* record);
// Pushes a record made of the first header_length bytes of a record of another buffer with
// the same text length, the given state columns after them (as many as this buffer's header
// is longer) and that record's text: the same as linebuf_push of the joined header and the
// text.
int linebuf_push_columns(LineBuffers& lines, int n, const char* record, unsigned header_length,
                         const char* columns);
char* linebuf_pop(LineBuffers& lines, int n);
char* linebuf_at(LineBuffers& lines, int n, int pos);
int linebuf_set(LineBuffers& lines, int n, int pos, int column, char c);
// Empties a buffer (count 0) for a new log file; its storage stays.
void linebuf_clear(LineBuffers& lines, int n);

}  // namespace qor
