// One line of a terminal with a cursor: the pending line of the log cleanup when a carriage
// return overwrites the line, as a terminal shows it, instead of dropping or restarting it.
//
// The line lies in a caller's byte area, text and attributes side by side (the reader's text
// area, in place), from `start` on. Positions are display columns: a character written
// replaces the one under the cursor, or extends the line at its end, and moves the cursor on;
// a lone carriage return moves the cursor to the line's start; a line feed ends the line
// with all of its text, not only up to the cursor; cursor moves, erase in line, and deletion
// and insertion of characters act as a terminal does on one line. How bytes divide into
// characters and how many columns each covers is told by a CellRules (Shift-JIS: a byte is
// a column, a double-byte character covers two; UTF-8: by the display widths).
//
// Cost: while the cursor stands at the line's end (no carriage return, backspace or cursor
// sequence moved it back) writing is a plain append, and the caller may append in bulk
// itself and report it with appended(): the model keeps only the line's start and length.
//
// Bounds. The line never grows past the area's end. Blanks that no raw byte wrote (those
// before text written past the end, and those an insertion opens) are paid from a budget:
// every raw byte that the line consumed without growing by it (a carriage return, an escape
// sequence, an overwritten character, an erased one) adds one, up to a cap, and each such
// blank takes one. So the line never needs more room than the raw bytes it consumed: in
// place, the line's end plus the budget never passes the next raw byte, as long as whoever
// moves the raw bytes down keeps budget() bytes free behind the line. The budget is a
// property of the raw bytes alone, not of where reads end. A line longer than the area is
// handed out in pieces: release_head() forgets the bytes handed out, which stay as written,
// and a cursor that stood among them stands at the start of what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/escape_sequences.h"

namespace qor {

// A stored character: its bytes and its display columns (0 for a unit that shows nothing,
// such as a kept escape sequence; at most 2). A character has at least as many bytes as
// columns.
struct Cell {
  std::uint32_t bytes;
  std::uint32_t columns;
};

// How the stored text divides into characters.
struct CellRules {
  // The character that starts at text[pos], pos < end.
  Cell (*at)(const unsigned char* text, const unsigned char* attr, std::size_t pos,
             std::size_t end);
  // The byte count of the character that ends just before text[pos], 0 < pos.
  std::size_t (*before)(const unsigned char* text, const unsigned char* attr, std::size_t pos);
  unsigned char blank_attr;  // the attribute of a blank the line opens
};

// Text as the cleanup stores it: a byte of attribute kAttrLead followed by one of
// kAttrSecond is a character of two columns, a run of kept escape-sequence bytes (attribute
// bit 0x10) is a unit of none, any other byte is a character of one.
extern const CellRules kSjisCells;
// UTF-8 text: a character with the zero-width characters after it (a cluster) is one unit
// of the display width of its first; kept escape-sequence bytes as above.
extern const CellRules kUtf8Cells;

// UTF-8 text: how many of the first `most` bytes of tx (n stored bytes, attributes at) are
// cells of one byte and one column that nothing joins: ASCII bytes outside a kept escape
// sequence with an ASCII byte or the end after them. One byte at a time.
inline std::size_t ascii_cells_bytewise(const unsigned char* tx, const unsigned char* at,
                                        std::size_t most, std::size_t n) {
  std::size_t k = 0;
  while (k < most && k < n && tx[k] < 0x80 && (at[k] & 0x10) == 0 &&
         (k + 1 == n || tx[k + 1] < 0x80)) {
    ++k;
  }
  return k;
}

// ascii_cells_bytewise, sixteen bytes at a time while the block and the byte after it lie
// within the text.
inline std::size_t ascii_cells(const unsigned char* tx, const unsigned char* at, std::size_t most,
                               std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  while (k + 16 <= most && k + 16 < n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + k + 1));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    // High bits of the byte or of the one after it, and the escape bit moved up to the top.
    const unsigned bad = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(x, next), _mm_slli_epi16(a, 3))));
    if (bad != 0) return k + ascii_cells_bytewise(tx + k, at + k, most - k, n - k);
    k += 16;
  }
#endif
  return k + ascii_cells_bytewise(tx + k, at + k, most - k, n - k);
}

inline constexpr std::size_t kUnboundedBudget = std::numeric_limits<std::size_t>::max();
// The budget cap for a line in place in the reader's text area.
inline constexpr std::size_t kInPlaceBudget = 1024;
// The most bytes of a character (a unit of some columns).
inline constexpr std::size_t kMaxCharBytes = 16;

class TerminalLine {
 public:
  // An empty line at text[start] in an area that ends at text[limit].
  TerminalLine(unsigned char* text, unsigned char* attr, std::size_t start, std::size_t limit,
               const CellRules& rules, std::size_t budget_cap = kUnboundedBudget);

  // A new empty line begins at text[start], with no budget.
  void restart(std::size_t start) {
    start_ = start;
    len_ = pos_ = extra_ = budget_ = 0;
    half_ = false;
  }
  // The line's bytes were moved to text[start] by the caller.
  void rebase(std::size_t start) { start_ = start; }
  // The area now ends at text[limit] (at least the line's end).
  void set_limit(std::size_t limit) { limit_ = limit; }
  // The first n bytes of the line (a character boundary) were handed out: the line now
  // starts after them. What was handed out can no longer change.
  void release_head(std::size_t n);
  // The budget is at most `most` from here on (the area the line lies in is short of room).
  void cap_budget(std::size_t most) { budget_ = budget_ < most ? budget_ : most; }

  std::size_t start() const { return start_; }
  std::size_t size() const { return len_; }
  std::size_t end() const { return start_ + len_; }
  std::size_t budget() const { return budget_; }
  // The cursor stands just after the last character: writing appends.
  bool at_end() const { return pos_ == len_ && extra_ == 0; }
  // The cursor's display column, counted from the line's start.
  std::size_t column() const;

  // Writes one character of n bytes (at most kMaxCharBytes) and `columns` columns, with
  // the attributes attrs[0..n), at the cursor and moves the cursor past it. A unit of no
  // columns (of any length) goes in before the character under the cursor. False when it
  // does not fit in the area: nothing changed.
  bool put(const unsigned char* bytes, const unsigned char* attrs, std::size_t n,
           unsigned columns) {
    if (at_end()) {
      // The line's fields are read and written before the bytes are: a byte store could
      // alias them and force them to be read again.
      const std::size_t e = end();
      if (n > limit_ - e) return false;
      unsigned char* const tx = text_ + e;
      unsigned char* const at = attr_ + e;
      len_ = pos_ = len_ + n;
      for (std::size_t i = 0; i < n; ++i) {
        tx[i] = bytes[i];
        at[i] = attrs[i];
      }
      return true;
    }
    return put_over(bytes, attrs, n, columns);
  }
  // Writes n characters of one byte and one column each, all of attribute `attr`, as put()
  // would one after another: once the cursor stands at the end, the rest goes in one copy
  // (the bytes may be the raw ones in place, at or after end()). Returns how many were
  // written: fewer when the area is full.
  std::size_t put_run(const unsigned char* bytes, std::size_t n, unsigned char attr);
  // The caller wrote n bytes of whole characters at end() itself while at_end() held.
  void appended(std::size_t n) {
    len_ += n;
    pos_ = len_;
  }

  // A lone carriage return: the cursor goes to the line's start.
  void carriage_return();
  // A backspace that erases: at the line's end it removes the last character (with the
  // units of no columns after it) and the cursor goes back one column; elsewhere the
  // cursor only moves back one column.
  void backspace();
  // backspace() where it is cheap: at the line's end, when the last character is a
  // printable ASCII byte of plain attributes, which goes. False, with nothing changed,
  // anywhere else (backspace() is its reference in the tests).
  bool erase_last_ascii();
  // A control sequence of `length` raw bytes: CSI n D and CSI n C move the cursor back and
  // forward (back stops at the line's start), CSI K (0K) cuts the line at the cursor, CSI 1K
  // blanks it up to the cursor, CSI 2K empties it (the cursor keeps its column), CSI n P
  // removes n columns at the cursor, CSI n @ opens n blanks there. Others change nothing.
  void control(const ControlSequence& cs, std::size_t length);
  // n raw bytes were consumed that left nothing on the line (a dropped escape sequence or
  // control byte): they add to the budget.
  void skip(std::size_t n) { settle(n, len_); }

 private:
  unsigned char* t() const { return text_ + start_; }
  unsigned char* a() const { return attr_ + start_; }
  Cell cell(std::size_t i) const { return rules_->at(t(), a(), i, len_); }
  std::size_t room() const { return limit_ - end(); }

  bool put_over(const unsigned char* bytes, const unsigned char* attrs, std::size_t n,
                unsigned columns);
  // How many of the next `most` units from the cursor are characters of one byte and one
  // column, with the cursor on a character's first column (0 otherwise).
  std::size_t narrow_cells(std::size_t most) const;
  void move_back(std::size_t n);
  void move_forward(std::size_t n);
  void seek(std::size_t column);
  void skip_empty_units();
  void erase_in_line(unsigned mode);
  void delete_columns(std::size_t n);
  void insert_blanks(std::size_t n, std::size_t raw);
  // Replaces bytes [from, to) of the line by `before` blanks, the n bytes given, and
  // `after` blanks; the rest of the line moves with them.
  void replace(std::size_t from, std::size_t to, std::size_t before, const unsigned char* bytes,
               const unsigned char* attrs, std::size_t n, std::size_t after);
  // Books an operation that consumed `raw` bytes on a line that had old_len bytes.
  void settle(std::size_t raw, std::size_t old_len) {
    // What the line shrank by, or grew by less than the raw bytes it consumed, is room that
    // those raw bytes leave behind it.
    const std::size_t gained = budget_ + raw + old_len;
    const std::size_t b = gained > len_ ? gained - len_ : 0;
    budget_ = b < budget_cap_ ? b : budget_cap_;
  }

  unsigned char* text_;
  unsigned char* attr_;
  std::size_t start_;
  std::size_t limit_;
  const CellRules* rules_;
  std::size_t budget_cap_;
  std::size_t len_ = 0;
  // The cursor: the byte offset of the character under it (len_ past the last one), on
  // that character's second column when half_, and extra_ columns past the line's end.
  std::size_t pos_ = 0;
  bool half_ = false;
  std::size_t extra_ = 0;
  std::size_t budget_ = 0;
};

// The lines a terminal shows for raw log bytes, each ended by a line feed (the last one
// too, when it holds text), as the cleanup with carriage returns overwriting the line,
// every escape sequence recognised and removed, control bytes dropped and backspaces
// erasing would give them: the plain reference for that cleanup. The line lies in an area
// of `area` bytes with the in-place budget; a line longer than the area is handed out in
// pieces as the reader does.
std::string replay_terminal(std::string_view raw, std::size_t area);

}  // namespace qor
