// The character rules of the text a run reads: Shift-JIS, where a lead byte and a trail
// byte make one double-byte character of two columns and every other byte is a character
// of one, or UTF-8 (support/utf8.h). One Charset is chosen at start-up and handed to those
// who cut, search or normalise text; each member tests its one field and goes straight to
// the rules of its encoding, the Shift-JIS ones being the byte tests of support/sjis.h that
// the code asked before. A loop that asks at every character takes the rules as a type
// through with_rules instead, so that the Shift-JIS loop is the one it was.
#pragma once

#include <cstddef>

#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

enum class Encoding : unsigned char { kShiftJis, kUtf8 };

// Shift-JIS rules in the shapes of the UTF-8 ones. A lead byte followed by a trail byte
// is one character, judged by scanning from the start (or the floor).
std::size_t sjis_cut(const unsigned char* s, std::size_t len, std::size_t n);
ColumnCut sjis_cut_columns(const unsigned char* s, std::size_t len, std::size_t width);

// The cuts of the output steps, in bytes and in Shift-JIS as the classic rules have them.
// The display cut: a line of len > width bytes shown in width columns loses the first byte
// of a double-byte character at the edge (a lead byte there that is no second byte).
std::size_t sjis_display_cut(const unsigned char* s, std::size_t width);
// The next folded piece of the zero-terminated s (not empty): at most width bytes, a
// double-byte character never split (at width 1 the piece holds it whole).
std::size_t sjis_fold_piece(const unsigned char* s, std::size_t width);
// A value cut to `room` bytes of s[0..len) (room < len): a double-byte character across the
// edge gives way to a blank (*blank), which takes its first byte's place.
std::size_t sjis_room_cut(const unsigned char* s, std::size_t room, bool* blank);

// Where a value taken from byte `start` of a line begins: a start on the second byte of a
// pair moves past that byte, and a blank (*blank) takes its place.
std::size_t sjis_start_cut(const unsigned char* s, std::size_t start, bool* blank);

// One character back from pos (floor < pos): a double-byte character before pos is stepped
// over whole. The lead bytes right before the last byte decide it: an odd run of them
// means the last byte is the second of a pair.
inline std::size_t sjis_start_before(const unsigned char* s, std::size_t floor, std::size_t pos) {
  const std::size_t i = pos - 1;
  if (i <= floor || !is_trail(s[i])) return pos - 1;
  std::size_t run = 0;
  for (std::size_t j = i; j > floor && is_lead(s[j - 1]); --j) ++run;
  return run % 2 == 1 ? pos - 2 : pos - 1;
}

// The rules of each encoding as a type, for code that asks them at every character: a loop
// written once over `Rules` and run through Charset::with_rules tests the encoding once per
// call, not once per character.
struct SjisRules {
  static constexpr Encoding kEncoding = Encoding::kShiftJis;
  static int length_at(const unsigned char* s, const unsigned char* end) {
    return is_lead(s[0]) && (end == nullptr || end - s > 1) && is_trail(s[1]) ? 2 : 1;
  }
  static int columns_at(const unsigned char* s, const unsigned char* end) {
    return length_at(s, end);
  }
  static std::size_t start_before(const unsigned char* s, std::size_t floor, std::size_t pos) {
    return sjis_start_before(s, floor, pos);
  }
  static std::size_t cut(const unsigned char* s, std::size_t len, std::size_t n) {
    return sjis_cut(s, len, n);
  }
  static ColumnCut cut_columns(const unsigned char* s, std::size_t len, std::size_t width) {
    return sjis_cut_columns(s, len, width);
  }
  static std::size_t columns(const unsigned char*, std::size_t len) { return len; }
  static std::size_t display_cut(const unsigned char* s, std::size_t, std::size_t width) {
    return sjis_display_cut(s, width);
  }
  static std::size_t fold_piece(const unsigned char* s, std::size_t width, std::size_t) {
    return sjis_fold_piece(s, width);
  }
  static std::size_t room_cut(const unsigned char* s, std::size_t, std::size_t room, bool* blank) {
    return sjis_room_cut(s, room, blank);
  }
  static std::size_t start_cut(const unsigned char* s, std::size_t, std::size_t start,
                               bool* blank) {
    return sjis_start_cut(s, start, blank);
  }
  // The full-width blank 0x81 0x40 at s: its bytes, else 0 (s zero-terminated).
  static int wide_blank(const unsigned char* s) { return s[0] == 0x81 && s[1] == 0x40 ? 2 : 0; }
};

struct Utf8Rules {
  static constexpr Encoding kEncoding = Encoding::kUtf8;
  static int length_at(const unsigned char* s, const unsigned char* end) {
    return utf8_decode(s, end).len;
  }
  static int columns_at(const unsigned char* s, const unsigned char* end) {
    return utf8_unit_width(utf8_decode(s, end));
  }
  static std::size_t start_before(const unsigned char* s, std::size_t floor, std::size_t pos) {
    return utf8_unit_start(s, floor, pos);
  }
  static std::size_t cut(const unsigned char* s, std::size_t len, std::size_t n) {
    return utf8_cut(s, len, n);
  }
  static ColumnCut cut_columns(const unsigned char* s, std::size_t len, std::size_t width) {
    return utf8_cut_columns(s, len, width);
  }
  static std::size_t columns(const unsigned char* s, std::size_t len) {
    return utf8_columns(s, len);
  }
  static std::size_t display_cut(const unsigned char* s, std::size_t len, std::size_t width) {
    return utf8_cut_columns(s, len, width).bytes;
  }
  static std::size_t fold_piece(const unsigned char* s, std::size_t width, std::size_t cap) {
    return utf8_fold_piece(s, width, cap);
  }
  static std::size_t room_cut(const unsigned char* s, std::size_t len, std::size_t room,
                              bool* blank) {
    *blank = false;
    return utf8_cut(s, len, room);
  }
  static std::size_t start_cut(const unsigned char* s, std::size_t len, std::size_t start,
                               bool* blank) {
    *blank = false;
    const std::size_t b = utf8_cut(s, len, start);
    return b == start ? start : utf8_cluster_end(s, len, b);
  }
  // The ideographic space U+3000 at s: its bytes, else 0 (s zero-terminated).
  static int wide_blank(const unsigned char* s) {
    return s[0] == 0xE3 && s[1] == 0x80 && s[2] == 0x80 ? 3 : 0;
  }
};

struct Charset {
  Encoding encoding = Encoding::kShiftJis;

  bool utf8() const { return encoding == Encoding::kUtf8; }

  // Calls f(SjisRules{}) or f(Utf8Rules{}) and returns what it returns.
  template <class F>
  decltype(auto) with_rules(F&& f) const {
    if (encoding == Encoding::kUtf8) return f(Utf8Rules{});
    return f(SjisRules{});
  }

  // Bytes of the character at s: a double-byte pair or one byte in Shift-JIS; a character
  // or a maximal ill-formed part (utf8_decode) in UTF-8. end as for utf8_decode: one past
  // the last byte, or null for zero-terminated text.
  int length_at(const unsigned char* s, const unsigned char* end) const {
    return utf8() ? Utf8Rules::length_at(s, end) : SjisRules::length_at(s, end);
  }
  // Display columns of the character at s: in Shift-JIS its bytes.
  int columns_at(const unsigned char* s, const unsigned char* end) const {
    return utf8() ? Utf8Rules::columns_at(s, end) : SjisRules::columns_at(s, end);
  }
  // The start of the character that ends at pos (floor < pos), the characters being those
  // read from floor on.
  std::size_t start_before(const unsigned char* s, std::size_t floor, std::size_t pos) const {
    return utf8() ? Utf8Rules::start_before(s, floor, pos) : SjisRules::start_before(s, floor, pos);
  }
  // The largest cut <= n of s[0..len) that splits no character (len when n >= len); in
  // UTF-8 the marks after a character stay with it.
  std::size_t cut(const unsigned char* s, std::size_t len, std::size_t n) const {
    return utf8() ? Utf8Rules::cut(s, len, n) : SjisRules::cut(s, len, n);
  }
  // The longest prefix of s[0..len) of at most `width` columns that splits no character,
  // and whether a wide character was left out at the edge, so that a blank stands in.
  ColumnCut cut_columns(const unsigned char* s, std::size_t len, std::size_t width) const {
    return utf8() ? Utf8Rules::cut_columns(s, len, width) : SjisRules::cut_columns(s, len, width);
  }
  // Display columns of s[0..len): in Shift-JIS its length.
  std::size_t columns(const unsigned char* s, std::size_t len) const {
    return utf8() ? Utf8Rules::columns(s, len) : SjisRules::columns(s, len);
  }

  // The bytes of the full-width blank at s (zero-terminated), 0 when there is none: the
  // blank that "(" and ")" trim from a value besides ASCII blanks.
  int wide_blank(const unsigned char* s) const {
    return utf8() ? Utf8Rules::wide_blank(s) : SjisRules::wide_blank(s);
  }

  // --- the cuts of the output steps ---
  // The most bytes `columns` columns of text take, marks aside.
  std::size_t most_bytes(std::size_t columns) const {
    return utf8() ? columns * kUtf8Max : columns;
  }
  // The bytes of s[0..len) (len > width) that the display shows in `width` columns.
  std::size_t display_cut(const unsigned char* s, std::size_t len, std::size_t width) const {
    return utf8() ? Utf8Rules::display_cut(s, len, width) : SjisRules::display_cut(s, len, width);
  }
  // The bytes of the next piece of the zero-terminated s (not empty) folded at `width`
  // columns: at least one character, with its marks; in UTF-8 at most `cap` bytes
  // (cap >= kUtf8Max), which splits only a first character whose marks do not fit.
  std::size_t fold_piece(const unsigned char* s, std::size_t width, std::size_t cap) const {
    return utf8() ? Utf8Rules::fold_piece(s, width, cap) : SjisRules::fold_piece(s, width, cap);
  }
  // The bytes of s[0..len) (len > room) kept in a room of `room` bytes; *blank tells that
  // a blank follows them in the room (Shift-JIS; in UTF-8 the cut comes before the
  // character that does not fit, with nothing in its place).
  std::size_t room_cut(const unsigned char* s, std::size_t len, std::size_t room,
                       bool* blank) const {
    return utf8() ? Utf8Rules::room_cut(s, len, room, blank)
                  : SjisRules::room_cut(s, len, room, blank);
  }
  // Where a value taken from byte `start` of the line s[0..len) begins (start < len): past
  // a character that start falls inside, with its marks; in Shift-JIS past the second byte
  // it starts on, for which a blank (*blank) stands.
  std::size_t start_cut(const unsigned char* s, std::size_t len, std::size_t start,
                        bool* blank) const {
    return utf8() ? Utf8Rules::start_cut(s, len, start, blank)
                  : SjisRules::start_cut(s, len, start, blank);
  }
};

}  // namespace qor
