// UTF-8 text by character: the byte sequences that make a character, display widths, cuts
// that never split a character or take a combining mark from its base, and the keyword
// rules of UTF-8 text. Every routine that cuts, searches or normalises UTF-8 log or script
// text asks these (through Charset, where the Shift-JIS rules stand beside them), never
// <cctype> or the C library's multibyte functions: no result hangs on the locale.
//
// Text is read as a row of units: a unit is a well-formed character or a maximal ill-formed
// subpart, the longest run of bytes that starts a character correctly but cannot finish it
// (one byte when it starts none). The cleanup removes or keeps each such part as one piece,
// and a cut falls only between units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr int kUtf8Max = 4;           // bytes of the longest character
inline constexpr char32_t kNoChar = 0xFFFD;  // the code point of a unit that is no character
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

enum class Utf8Kind : unsigned char {
  kChar,       // a well-formed character
  kIllFormed,  // a maximal ill-formed subpart
  kTruncated,  // a correct start of a character cut by the end of the bytes: more may finish it
};

struct Utf8Unit {
  char32_t cp;  // the character; kNoChar unless kind is kChar
  int len;      // 1 to 4 bytes
  Utf8Kind kind;
};

namespace utf8_detail {

// For each byte 0x80-0xFF: the length of the character it starts (0: it starts none) and
// the bytes that may follow it. Later bytes are always 0x80-0xBF; the narrower ranges after
// E0, ED, F0 and F4 are what shuts out overlong forms, surrogates and code points above
// U+10FFFF.
struct Lead {
  unsigned char len, lo, hi;
};
constexpr std::array<Lead, 128> make_leads() {
  std::array<Lead, 128> t{};
  for (int b = 0xC2; b <= 0xDF; ++b) t[b - 0x80] = {2, 0x80, 0xBF};
  for (int b = 0xE0; b <= 0xEF; ++b) t[b - 0x80] = {3, 0x80, 0xBF};
  for (int b = 0xF0; b <= 0xF4; ++b) t[b - 0x80] = {4, 0x80, 0xBF};
  t[0xE0 - 0x80].lo = 0xA0;  // U+0800 and above in three bytes
  t[0xED - 0x80].hi = 0x9F;  // no surrogates U+D800-U+DFFF
  t[0xF0 - 0x80].lo = 0x90;  // U+10000 and above in four bytes
  t[0xF4 - 0x80].hi = 0x8F;  // nothing above U+10FFFF
  return t;
}
inline constexpr std::array<Lead, 128> kLeads = make_leads();

inline Utf8Unit decode_multibyte(const unsigned char* s, const unsigned char* end) {
  const Lead& lead = kLeads[s[0] - 0x80];
  const int len = lead.len;
  if (len == 0) return {kNoChar, 1, Utf8Kind::kIllFormed};
  if (s + 1 == end) return {kNoChar, 1, Utf8Kind::kTruncated};
  const unsigned b1 = s[1];
  if (b1 < lead.lo || b1 > lead.hi) return {kNoChar, 1, Utf8Kind::kIllFormed};
  char32_t cp = (s[0] & (0x7Fu >> len)) << 6 | (b1 & 0x3F);
  if (len == 2) return {cp, 2, Utf8Kind::kChar};
  if (s + 2 == end) return {kNoChar, 2, Utf8Kind::kTruncated};
  const unsigned b2 = s[2];
  if ((b2 & 0xC0) != 0x80) return {kNoChar, 2, Utf8Kind::kIllFormed};
  cp = cp << 6 | (b2 & 0x3F);
  if (len == 3) return {cp, 3, Utf8Kind::kChar};
  if (s + 3 == end) return {kNoChar, 3, Utf8Kind::kTruncated};
  const unsigned b3 = s[3];
  if ((b3 & 0xC0) != 0x80) return {kNoChar, 3, Utf8Kind::kIllFormed};
  return {cp << 6 | (b3 & 0x3F), 4, Utf8Kind::kChar};
}

// The generated tables (unicode_tables.inc): blocks of 256 code points, 2 bits each.
extern const char kUnicodeVersion[];
extern const std::uint8_t kWidthIndex[(kMaxCodePoint + 1) >> 8];
extern const std::uint8_t kWidthBlocks[][64];
extern const std::uint8_t kWordClassIndex[(kMaxCodePoint + 1) >> 8];
extern const std::uint8_t kWordClassBlocks[][64];

inline int packed(const std::uint8_t* index, const std::uint8_t (*blocks)[64], char32_t cp) {
  return (blocks[index[cp >> 8]][(cp & 0xFF) >> 2] >> ((cp & 3) * 2)) & 3;
}

}  // namespace utf8_detail

// The unit that starts at s. end is one past the last byte, or null when the text ends at
// a zero byte (no sequence continues over it, so nothing past it is read); s < end.
inline Utf8Unit utf8_decode(const unsigned char* s, const unsigned char* end) {
  const unsigned c = s[0];
  if (c < 0x80) return {c, 1, Utf8Kind::kChar};
  return utf8_detail::decode_multibyte(s, end);
}

inline constexpr bool is_utf8_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// C0 controls, DEL and the C1 controls U+0080-U+009F: the characters the cleanup drops.
inline constexpr bool utf8_is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Writes the UTF-8 form of cp (a scalar value: no surrogate, at most U+10FFFF) to out and
// returns its length.
inline int utf8_encode(char32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// The byte-order mark EF BB BF, which a log, a script or a keyword file may start with.
inline constexpr std::size_t kUtf8BomLength = 3;
inline bool utf8_has_bom(const unsigned char* s, std::size_t n) {
  return n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
}

// --- widths ------------------------------------------------------------------------------

// Display columns of a code point: 2 for East Asian Wide and Fullwidth characters (and the
// unassigned code points of the ideograph blocks and planes, which are kept for them); 0
// for combining marks (Mn, Me), format characters (Cf) but the soft hyphen, which
// terminals show as a hyphen, the zero-width characters U+200B-U+200F and the Hangul medial
// vowels and final consonants (U+1160-U+11FF, U+D7B0-U+D7FF), which join the syllable
// before them; 1 for every other code point. Ambiguous characters count 1, as outside an
// East Asian context. A control counts 1: one left in the text (TAB, BEL, or any with the
// cleanup's removal off) takes a place as every byte does where bytes are columns.
inline int utf8_width(char32_t cp) {
  if (cp < 0x300) return 1;  // Latin-1 and the Latin extensions: nothing wide, no marks
  if (cp > kMaxCodePoint) return 1;
  return utf8_detail::packed(utf8_detail::kWidthIndex, utf8_detail::kWidthBlocks, cp);
}

// Columns of a unit: a unit that is no character stands for one replacement sign.
inline int utf8_unit_width(const Utf8Unit& u) {
  return u.kind == Utf8Kind::kChar ? utf8_width(u.cp) : 1;
}

// The Unicode version the tables were made from.
inline const char* unicode_version() {
  return utf8_detail::kUnicodeVersion;
}

// --- units, clusters and cuts --------------------------------------------------------------

// A cluster is a unit with the zero-width characters after it: a cut never falls inside one.

// The start of the unit that ends at pos (floor < pos), as utf8_decode reads the units of
// s[floor..pos): a well-formed character before pos is stepped over whole, a stray
// continuation byte alone. Reads no byte before floor.
std::size_t utf8_unit_start(const unsigned char* s, std::size_t floor, std::size_t pos);
// The end of the cluster that starts at pos (pos < len).
std::size_t utf8_cluster_end(const unsigned char* s, std::size_t len, std::size_t pos);
// The start of the cluster that ends at pos (floor < pos): the character a backspace
// erases, with its marks. Zero-width characters with nothing before them above floor make
// a cluster of their own.
std::size_t utf8_cluster_start(const unsigned char* s, std::size_t floor, std::size_t pos);

// The largest cut position <= n of s[0..len) that falls between clusters (len when n >= len).
std::size_t utf8_cut(const unsigned char* s, std::size_t len, std::size_t n);

struct ColumnCut {
  std::size_t bytes;    // the prefix kept
  std::size_t columns;  // its display width, at most the width asked
  bool blank;           // a wide character did not fit in the last column: a blank stands in
};
// The longest prefix of s[0..len) of at most `width` columns that ends between clusters
// (so the marks after its last character come with it).
ColumnCut utf8_cut_columns(const unsigned char* s, std::size_t len, std::size_t width);
// The next piece of the zero-terminated s (not empty) folded at `width` columns: the
// clusters that fit in width columns and in `cap` bytes (cap >= kUtf8Max), and at least the
// first unit with as many of its marks as cap holds.
std::size_t utf8_fold_piece(const unsigned char* s, std::size_t width, std::size_t cap);
// Display columns of s[0..len).
std::size_t utf8_columns(const unsigned char* s, std::size_t len);

// The bytes from s on that need no cleaning: printable ASCII and well-formed multi-byte
// characters other than the C1 controls, up to the first other byte, or a character that
// end cuts.
std::size_t utf8_plain_run(const unsigned char* s, const unsigned char* end);

// --- keywords ------------------------------------------------------------------------------

// Bytes that one character of a key may normalize to.
inline constexpr int kKeyCharOut = 4;

// One character of s normalized into out (1 to 4 bytes written, returned); *used receives
// the bytes of s consumed (1 to 6: a half-width katakana with its voiced or semi-voiced
// mark). Full-width forms U+FF01-U+FF5E become their ASCII characters and the ideographic
// space a blank, ASCII letters upper case, half-width katakana U+FF66-U+FF9D the full-width
// katakana, composed with a following U+FF9E or U+FF9F where the composed character
// exists; the marks U+FF9E and U+FF9F alone become U+309B and U+309C, as the Shift-JIS
// rules turn them into their full-width forms. Other characters, and each ill-formed part,
// are copied. s is zero-terminated and not at its terminator.
int utf8_normalize_key_char(const unsigned char* s, unsigned char* out, int* used);
// The zero-terminated s normalized up to its terminator into out, which holds as many
// bytes as s: what utf8_normalize_key_char gives character by character (no character
// grows). Returns the bytes written. Only the characters that can change take the look-ups.
std::size_t utf8_normalize_key_text(const unsigned char* s, unsigned char* out);

// Word classes of the word-boundary rules: 1 letter, 2 digit, 3 half-width katakana, 4
// full-width letter, 5 full-width digit, 6 full-width katakana; 0 for the rest.
// kClassMark: a combining mark, part of the word of the character before it.
inline constexpr int kClassMark = 7;
// Class of a code point: 1 for ASCII letters and the letters of the scripts written with
// blanks between words (Latin, Greek, Cyrillic, Armenian, Georgian, Hebrew, Arabic, the
// Indic scripts ...), 2 for their digits (Nd) and ASCII digits, 3 for U+FF66-U+FF9F, 4 for
// U+FF21-U+FF3A and U+FF41-U+FF5A, 5 for U+FF10-U+FF19, 6 for U+30A1-U+30FA and U+30FC,
// kClassMark for combining marks; 0 for ideographs, kana, Hangul and scripts written
// without blanks, punctuation, symbols and blanks.
int utf8_char_class(char32_t cp);
// Class of the character that starts at byte i of the zero-terminated s (0 at the
// terminator and for an ill-formed part); a mark takes the class of the character it
// follows.
int utf8_class_at(const unsigned char* s, int i);
// Class of the character that ends just before byte i (i > 0), looking past marks to the
// character they follow. Reads no byte before s.
int utf8_class_before(const unsigned char* s, int i);

// --- telling the encodings apart -------------------------------------------------------------

inline constexpr std::size_t kSniffBytes = 65536;  // the start of a log that is looked at
inline constexpr int kSniffCount = 8;              // characters or parts that make a case
// s[0..n) is well-formed UTF-8 holding at least kSniffCount multi-byte characters (a
// character cut by the end of the sample counts as whole: the sample ends anywhere).
bool looks_like_utf8(const unsigned char* s, std::size_t n);
// s[0..n) holds at least kSniffCount ill-formed UTF-8 parts and is well-formed Shift-JIS:
// every byte from 0x80 up is a half-width katakana or a lead byte followed by a trail byte
// (or the sample's last byte).
bool looks_like_shift_jis(const unsigned char* s, std::size_t n);

}  // namespace qor
