// UTF-8 units, clusters, cuts, key normalization and the encoding sniffers; the generated
// width and word-class tables.
#include "support/utf8.h"

#include <bit>
#include <cstring>

#include "support/sjis.h"

namespace qor {

namespace utf8_detail {
#include "support/unicode_tables.inc"
}  // namespace utf8_detail

namespace {

// Bytes below 0x80 from s[p] on, up to len and at most `limit` of them, 8 at a time where
// the host reads words little-endian first. Each is one character of one column.
std::size_t ascii_run(const unsigned char* s, std::size_t p, std::size_t len, std::size_t limit) {
  const std::size_t stop = len - p < limit ? len : p + limit;
  const std::size_t start = p;
  if constexpr (std::endian::native == std::endian::little) {
    while (p + 8 <= stop) {
      std::uint64_t x;
      std::memcpy(&x, s + p, 8);
      const std::uint64_t high = x & 0x8080808080808080ULL;
      if (high != 0) return p - start + (static_cast<std::size_t>(std::countr_zero(high)) >> 3);
      p += 8;
    }
  }
  while (p < stop && s[p] < 0x80) ++p;
  return p - start;
}

int width_at(const unsigned char* s, std::size_t p, std::size_t len) {
  return utf8_unit_width(utf8_decode(s + p, s + len));
}

}  // namespace

// --- units, clusters and cuts --------------------------------------------------------------

std::size_t utf8_unit_start(const unsigned char* s, std::size_t floor, std::size_t pos) {
  // Only continuation bytes continue a unit, and at most three of them: the byte before
  // them is the only place the unit can start. When the unit read there ends short of pos,
  // the bytes after it are stray continuation bytes, each a unit of its own.
  std::size_t j = pos - 1;
  while (j > floor && pos - j < kUtf8Max && is_utf8_continuation(s[j])) --j;
  const Utf8Unit u = utf8_decode(s + j, s + pos);
  return j + static_cast<std::size_t>(u.len) == pos ? j : pos - 1;
}

std::size_t utf8_cluster_end(const unsigned char* s, std::size_t len, std::size_t pos) {
  std::size_t p = pos + static_cast<std::size_t>(utf8_decode(s + pos, s + len).len);
  while (p < len && s[p] >= 0x80) {
    const Utf8Unit u = utf8_decode(s + p, s + len);
    if (utf8_unit_width(u) != 0) break;
    p += static_cast<std::size_t>(u.len);
  }
  return p;
}

std::size_t utf8_cluster_start(const unsigned char* s, std::size_t floor, std::size_t pos) {
  std::size_t p = utf8_unit_start(s, floor, pos);
  std::size_t end = pos;
  while (p > floor && width_at(s, p, end) == 0) {
    end = p;
    p = utf8_unit_start(s, floor, p);
  }
  return p;
}

std::size_t utf8_cut(const unsigned char* s, std::size_t len, std::size_t n) {
  if (n >= len) return len;
  // The unit that holds byte n, found from the bytes before it (see utf8_unit_start).
  std::size_t b = n;
  if (is_utf8_continuation(s[n])) {
    std::size_t j = n;
    while (j > 0 && n - j < kUtf8Max - 1 && is_utf8_continuation(s[j])) --j;
    const Utf8Unit u = utf8_decode(s + j, s + len);
    if (j + static_cast<std::size_t>(u.len) > n) b = j;
  }
  // Marks stay with the character before them.
  while (b > 0 && width_at(s, b, len) == 0) b = utf8_unit_start(s, 0, b);
  return b;
}

ColumnCut utf8_cut_columns(const unsigned char* s, std::size_t len, std::size_t width) {
  std::size_t p = 0;
  std::size_t cols = 0;
  while (p < len) {
    if (s[p] < 0x80 && cols < width) {
      const std::size_t run = ascii_run(s, p, len, width - cols);
      p += run;
      cols += run;
      continue;
    }
    const Utf8Unit u = utf8_decode(s + p, s + len);
    const std::size_t w = static_cast<std::size_t>(utf8_unit_width(u));
    if (cols + w > width) return {p, cols, w == 2 && cols < width};
    cols += w;
    p += static_cast<std::size_t>(u.len);
  }
  return {p, cols, false};
}

std::size_t utf8_fold_piece(const unsigned char* s, std::size_t width, std::size_t cap) {
  std::size_t p = 0;
  std::size_t cols = 0;
  std::size_t cluster = 0;  // where the last cluster taken starts
  while (s[p] != '\0') {
    const Utf8Unit u = utf8_decode(s + p, nullptr);
    const std::size_t w = static_cast<std::size_t>(utf8_unit_width(u));
    const std::size_t next = p + static_cast<std::size_t>(u.len);
    if (w == 0 && p != 0) {
      // A mark goes with its character: a later cluster that cannot hold it waits for the
      // next piece whole; only a first one longer than cap is split after a unit.
      if (next > cap) return cluster != 0 ? cluster : p;
    } else {
      if (p != 0 && (cols + w > width || next > cap)) break;
      cluster = p;
    }
    cols += w;
    p = next;
  }
  return p;
}

std::size_t utf8_columns(const unsigned char* s, std::size_t len) {
  std::size_t p = 0;
  std::size_t cols = 0;
  while (p < len) {
    if (s[p] < 0x80) {
      const std::size_t run = ascii_run(s, p, len, len);
      p += run;
      cols += run;
      continue;
    }
    const Utf8Unit u = utf8_decode(s + p, s + len);
    cols += static_cast<std::size_t>(utf8_unit_width(u));
    p += static_cast<std::size_t>(u.len);
  }
  return cols;
}

std::size_t utf8_plain_run(const unsigned char* s, const unsigned char* end) {
  const unsigned char* p = s;
  while (p < end) {
    if (*p < 0x80) {
      if (!is_printable(*p)) break;
      ++p;
      continue;
    }
    const Utf8Unit u = utf8_decode(p, end);
    if (u.kind != Utf8Kind::kChar || u.cp <= 0x9F) break;
    p += u.len;
  }
  return static_cast<std::size_t>(p - s);
}

// --- keywords ------------------------------------------------------------------------------

namespace {

// Half-width katakana rows: the full-width character of the row's first, the step between
// neighbours, and whether the voiced (+1) and semi-voiced (+2) marks compose with them.
struct KanaRow {
  char32_t first, last, base;
  unsigned char step;
  bool voiced, semi;
};
constexpr KanaRow kKanaRows[] = {
    {0xFF66, 0xFF66, 0x30F2, 0, false, false},  // ｦ
    {0xFF67, 0xFF6B, 0x30A1, 2, false, false},  // ｧ-ｫ
    {0xFF6C, 0xFF6E, 0x30E3, 2, false, false},  // ｬ-ｮ
    {0xFF6F, 0xFF6F, 0x30C3, 0, false, false},  // ｯ
    {0xFF70, 0xFF70, 0x30FC, 0, false, false},  // ｰ
    {0xFF71, 0xFF75, 0x30A2, 2, false, false},  // ｱ-ｵ
    {0xFF76, 0xFF81, 0x30AB, 2, true, false},   // ｶ-ﾁ
    {0xFF82, 0xFF82, 0x30C4, 0, true, false},   // ﾂ
    {0xFF83, 0xFF84, 0x30C6, 2, true, false},   // ﾃ-ﾄ
    {0xFF85, 0xFF89, 0x30CA, 1, false, false},  // ﾅ-ﾉ
    {0xFF8A, 0xFF8E, 0x30CF, 3, true, true},    // ﾊ-ﾎ
    {0xFF8F, 0xFF93, 0x30DE, 1, false, false},  // ﾏ-ﾓ
    {0xFF94, 0xFF96, 0x30E4, 2, false, false},  // ﾔ-ﾖ
    {0xFF97, 0xFF9B, 0x30E9, 1, false, false},  // ﾗ-ﾛ
    {0xFF9C, 0xFF9C, 0x30EF, 0, false, false},  // ﾜ
    {0xFF9D, 0xFF9D, 0x30F3, 0, false, false},  // ﾝ
    {0xFF9E, 0xFF9F, 0x309B, 1, false, false},  // ﾞﾟ alone
};
// Voiced forms that are not the next code point: ｳﾞ, ﾜﾞ, ｦﾞ.
constexpr char32_t kVoicedOther[][2] = {{0xFF73, 0x30F4}, {0xFF9C, 0x30F7}, {0xFF66, 0x30FA}};

constexpr char32_t kVoicedMark = 0xFF9E;
constexpr char32_t kSemiVoicedMark = 0xFF9F;

}  // namespace

int utf8_normalize_key_char(const unsigned char* s, unsigned char* out, int* used) {
  if (s[0] < 0x80) {
    *used = 1;
    out[0] = to_upper(s[0]);
    return 1;
  }
  const Utf8Unit u = utf8_decode(s, nullptr);
  *used = u.len;
  const char32_t cp = u.cp;
  if (u.kind == Utf8Kind::kChar) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) {
      out[0] = to_upper(static_cast<unsigned char>(cp - 0xFF01 + 0x21));
      return 1;
    }
    if (cp == 0x3000) {
      out[0] = ' ';
      return 1;
    }
    if (cp >= 0xFF66 && cp <= 0xFF9F) {
      for (const KanaRow& row : kKanaRows) {
        if (cp < row.first || cp > row.last) continue;
        char32_t code = row.base + (cp - row.first) * row.step;
        const Utf8Unit next = utf8_decode(s + u.len, nullptr);
        if (next.kind == Utf8Kind::kChar && next.cp == kVoicedMark) {
          for (const auto& v : kVoicedOther) {
            if (v[0] == cp) {
              code = v[1];
              *used += next.len;
            }
          }
          if (row.voiced) {
            code += 1;
            *used += next.len;
          }
        } else if (next.kind == Utf8Kind::kChar && next.cp == kSemiVoicedMark && row.semi) {
          code += 2;
          *used += next.len;
        }
        return utf8_encode(code, out);
      }
    }
  }
  std::memcpy(out, s, static_cast<std::size_t>(u.len));
  return u.len;
}

std::size_t utf8_normalize_key_text(const unsigned char* s, unsigned char* out) {
  std::size_t n = 0;
  for (;;) {
    const unsigned char c = s[0];
    if (c < 0x80) {
      if (c == '\0') return n;
      out[n++] = to_upper(c);
      ++s;
      continue;
    }
    // What changes begins with EF BC to EF BE (U+FF00-U+FFBF, the full-width forms and the
    // half-width katakana among them) or is U+3000; the rest is copied unit by unit.
    const bool may_change =
        (c == 0xEF && s[1] >= 0xBC && s[1] <= 0xBE) || (c == 0xE3 && s[1] == 0x80 && s[2] == 0x80);
    if (!may_change) {
      const int len = utf8_detail::decode_multibyte(s, nullptr).len;
      for (int k = 0; k < len; ++k) out[n + static_cast<std::size_t>(k)] = s[k];
      n += static_cast<std::size_t>(len);
      s += len;
      continue;
    }
    int used;
    n += static_cast<std::size_t>(utf8_normalize_key_char(s, out + n, &used));
    s += used;
  }
}

int utf8_char_class(char32_t cp) {
  if (cp < 0x80) {
    if (is_alpha(static_cast<unsigned char>(cp))) return 1;
    return is_digit(static_cast<unsigned char>(cp)) ? 2 : 0;
  }
  if (cp >= 0xFF10 && cp <= 0xFF9F) {
    if (cp >= 0xFF66) return 3;
    if (cp <= 0xFF19) return 5;
    if ((cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A)) return 4;
    return 0;
  }
  if ((cp >= 0x30A1 && cp <= 0x30FA) || cp == 0x30FC) return 6;
  if (cp > kMaxCodePoint) return 0;
  const int c =
      utf8_detail::packed(utf8_detail::kWordClassIndex, utf8_detail::kWordClassBlocks, cp);
  return c == 3 ? kClassMark : c;
}

namespace {

// Marks looked past to find their base: a longer run of them is no word of any script.
constexpr int kMarkLookBack = 32;

int class_of_unit(const Utf8Unit& u) {
  return u.kind == Utf8Kind::kChar ? utf8_char_class(u.cp) : 0;
}

}  // namespace

int utf8_class_before(const unsigned char* s, int i) {
  auto p = static_cast<std::size_t>(i);
  for (int k = 0; k < kMarkLookBack && p > 0; ++k) {
    const std::size_t q = utf8_unit_start(s, 0, p);
    const int c = class_of_unit(utf8_decode(s + q, s + p));
    if (c != kClassMark) return c;
    p = q;
  }
  return 0;
}

int utf8_class_at(const unsigned char* s, int i) {
  if (s[i] == '\0') return 0;
  const int c = class_of_unit(utf8_decode(s + i, nullptr));
  if (c != kClassMark) return c;
  return i > 0 ? utf8_class_before(s, i) : 0;
}

// --- telling the encodings apart -------------------------------------------------------------

bool looks_like_utf8(const unsigned char* s, std::size_t n) {
  int multibyte = 0;
  std::size_t p = 0;
  while (p < n) {
    if (s[p] < 0x80) {
      ++p;
      continue;
    }
    const Utf8Unit u = utf8_decode(s + p, s + n);
    if (u.kind == Utf8Kind::kIllFormed) return false;
    ++multibyte;
    p += static_cast<std::size_t>(u.len);
  }
  return multibyte >= kSniffCount;
}

bool looks_like_shift_jis(const unsigned char* s, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p) {
    const unsigned char c = s[p];
    if (c < 0x80 || is_kana(c)) continue;
    if (!is_lead(c)) return false;
    if (p + 1 == n) break;  // cut by the end of the sample
    if (!is_trail(s[p + 1])) return false;
    ++p;
  }
  int ill = 0;
  std::size_t p = 0;
  while (p < n && ill < kSniffCount) {
    if (s[p] < 0x80) {
      ++p;
      continue;
    }
    const Utf8Unit u = utf8_decode(s + p, s + n);
    if (u.kind == Utf8Kind::kIllFormed) ++ill;
    p += static_cast<std::size_t>(u.len);
  }
  return ill >= kSniffCount;
}

}  // namespace qor
