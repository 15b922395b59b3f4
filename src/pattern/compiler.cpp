// The pattern compiler: translates a pattern text into the item form the matcher walks.
// Items: "^" "$" "." "," (one byte each), "'" n bytes (literal), "[" / "_" n set bytes
// (class / negated class), "(" g and ")" g (group marks), "%" g (back-reference), "%" k+12
// text (variable reference), and "*" "+" "?" in front of the one item they repeat. Compiled
// for UTF-8, "." and the classes take codes of their own (pattern.h), whose set holds
// characters and ranges of code points; a literal holds whole characters, and a pattern
// that is no well-formed UTF-8 once its escapes are decoded does not compile.
#include <cstring>

#include "pattern/pattern.h"
#include "support/lexical.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

namespace {

constexpr int kMaxCount = 255;      // a one-byte count
constexpr int kLiteralClose = 254;  // a literal holding this many bytes takes no further char
constexpr int kMaxRefText = kMaxCount - 12;

// Whether b[0..n) is well-formed UTF-8.
bool well_formed(const unsigned char* b, int n) {
  for (int i = 0; i < n;) {
    const Utf8Unit u = utf8_decode(b + i, b + n);
    if (u.kind != Utf8Kind::kChar) return false;
    i += u.len;
  }
  return true;
}

class Compiler {
 public:
  Compiler(const char* text, char terminator, unsigned char* out, bool sr, Charset charset)
      : text_(reinterpret_cast<const unsigned char*>(text)),
        term_(static_cast<unsigned char>(terminator)),
        out_(out),
        sr_(sr),
        utf8_(charset.utf8()) {}

  int run(int start);

 private:
  unsigned char at(int i) const { return text_[i]; }
  bool is_double_at(int i) const { return is_lead(at(i)) && is_trail(at(i + 1)); }

  // Every byte written goes through here, so the 1000-byte limit covers all of them.
  bool emit(unsigned char b) {
    if (len_ >= kPatternMax) return false;
    out_[len_++] = b;
    return true;
  }
  // Opens room of `gap` bytes at `pos`, moving the rest of the output up.
  bool make_room(int pos, int gap) {
    if (len_ + gap > kPatternMax) return false;
    std::memmove(out_ + pos + gap, out_ + pos, static_cast<std::size_t>(len_ - pos));
    len_ += gap;
    return true;
  }
  void close_literal() {
    if (!lit_open_) return;
    out_[lit_count_] = static_cast<unsigned char>(len_ - lit_count_ - 1);
    lit_open_ = false;
  }

  bool literal_char(int& p);
  bool escape(int& p);
  bool char_class(int& p);
  // How the bytes after the first of a UTF-8 character may be written: as escapes (but for
  // a group mark or a reference, in a literal), or raw only (a range bound).
  enum class Escapes : unsigned char { kInLiteral, kInClass, kNone };
  bool utf8_char(int& p, Escapes escapes, unsigned char* ch, int& n) const;
  bool utf8_class(int& p);
  bool repetition(unsigned char code);

  const unsigned char* text_;
  unsigned char term_;
  unsigned char* out_;
  bool sr_;
  bool utf8_;
  int len_ = 0;
  bool lit_open_ = false;
  int lit_count_ = 0;     // position of the open literal's count byte
  int lit_last_len_ = 0;  // bytes of the open literal's last character (1 to 4)
  int prev_ = -1;         // start of the previous item; -1 none
  int item_ = 0;          // start of the construct being compiled
  int next_group_ = 1;
  int open_[kGroups] = {};
  int depth_ = 0;
};

bool Compiler::literal_char(int& p) {
  unsigned char ch[kUtf8Max] = {at(p)};
  int n = 1;
  if (utf8_) {
    if (!utf8_char(p, Escapes::kInLiteral, ch, n)) return false;
  } else if (is_double_at(p)) {
    ch[1] = at(++p);
    n = 2;
  }
  // A double-byte character fits after 253 bytes; a longer UTF-8 one may not.
  const int held = len_ - lit_count_ - 1;
  if (lit_open_ && (held >= kLiteralClose || held + n > kMaxCount)) close_literal();
  if (!lit_open_) {
    if (!emit('\'')) return false;
    lit_count_ = len_;
    if (!emit(0)) return false;
    lit_open_ = true;
  }
  for (int i = 0; i < n; ++i) {
    if (!emit(ch[i])) return false;
  }
  lit_last_len_ = n;
  return true;
}

// Completes the UTF-8 character whose first byte, ch[0], ends at p: the bytes that follow,
// as escapes allows, up to the end of the character, into ch (n its length). p is left on
// the last byte read. False when the bytes make no well-formed character.
bool Compiler::utf8_char(int& p, Escapes escapes, unsigned char* ch, int& n) const {
  n = 1;
  for (;;) {
    const Utf8Unit u = utf8_decode(ch, ch + n);
    if (u.kind != Utf8Kind::kTruncated) return u.kind == Utf8Kind::kChar;
    int q = p + 1;
    unsigned char b = at(q);
    if (b == '\\' && escapes != Escapes::kNone) {
      const unsigned char e = at(q + 1);
      if (escapes == Escapes::kInLiteral && (e == '(' || e == ')' || is_digit(e))) return false;
      b = static_cast<unsigned char>(decode_escape(reinterpret_cast<const char*>(text_), q));
    }
    if (!is_utf8_continuation(b)) return false;
    ch[n++] = b;
    p = q;
  }
}

bool Compiler::escape(int& p) {
  unsigned char c = at(p + 1);
  if (c == '(') {
    ++p;
    if (depth_ >= kGroups) return true;
    int g = next_group_;
    if (!emit('(') || !emit(static_cast<unsigned char>(g))) return false;
    open_[depth_++] = g;
    // Group numbers are one byte; past 255 they stay at 255, which the matcher never records.
    if (next_group_ < kMaxCount) ++next_group_;
    return true;
  }
  if (c == ')') {
    ++p;
    if (depth_ == 0) return true;
    int g = open_[--depth_];
    return emit(')') && emit(static_cast<unsigned char>(g));
  }
  if (is_digit(c)) {
    ++p;
    if (!emit('%')) return false;
    int len_pos = len_;
    if (!emit(static_cast<unsigned char>(c - '0'))) return false;
    if (c == '0' && (at(p + 1) == '(' || at(p + 1) == '[')) {
      // The bracketed reference text, copied raw up to the bracket that closes it.
      int depth = 0;
      int k = 0;
      while (at(p + 1) != '\0') {
        unsigned char b = at(++p);
        if (!emit(b)) return false;
        ++k;
        if (b == '(' || b == '[') {
          ++depth;
        } else if (b == ')' || b == ']') {
          if (--depth == 0) break;
        }
      }
      if (k > kMaxRefText) return false;
      if (utf8_ && !well_formed(out_ + len_pos + 1, k)) return false;
      out_[len_pos] = static_cast<unsigned char>(k + 12);
    }
    return true;
  }
  int v = decode_escape(reinterpret_cast<const char*>(text_), p);
  unsigned char ch[kUtf8Max] = {static_cast<unsigned char>(v)};
  int n = 1;
  if (utf8_ && !utf8_char(p, Escapes::kInLiteral, ch, n)) return false;
  if (!emit('\'') || !emit(static_cast<unsigned char>(n))) return false;
  for (int i = 0; i < n; ++i) {
    if (!emit(ch[i])) return false;
  }
  return true;
}

bool Compiler::char_class(int& p) {
  if (utf8_) return utf8_class(p);
  bool negated = at(p + 1) == '^';
  if (negated) ++p;
  if (!emit(negated ? '_' : '[')) return false;
  int count_pos = len_;
  if (!emit(0)) return false;
  for (;;) {
    ++p;
    unsigned char c = at(p);
    if (c == '\0') return false;  // no closing "]"
    if (c == ']') break;
    if (c == '\\') {
      int v = decode_escape(reinterpret_cast<const char*>(text_), p);
      if (!emit(static_cast<unsigned char>(v))) return false;
    } else if (is_double_at(p)) {
      if (!emit(c) || !emit(at(++p))) return false;
    } else if (c == '-' && at(p + 1) != '\0' && len_ > count_pos + 1 &&
               (is_digit(out_[len_ - 1]) || is_alpha(out_[len_ - 1]))) {
      unsigned char b = out_[len_ - 1];
      unsigned char e = at(++p);  // the upper bound, taken raw whatever it is
      if (b == '0' && e == '9') {
        out_[len_ - 1] = 1;
      } else if (b == 'A' && e == 'Z') {
        out_[len_ - 1] = 2;
      } else if (b == 'a' && e == 'z') {
        out_[len_ - 1] = 3;
      } else {
        for (int v = b + 1; v <= e; ++v) {
          if (!emit(static_cast<unsigned char>(v))) return false;
        }
      }
    } else {
      if (!emit(c)) return false;
    }
    if (len_ - count_pos - 1 > kMaxCount) return false;
  }
  out_[count_pos] = static_cast<unsigned char>(len_ - count_pos - 1);
  return true;
}

// A class compiled for UTF-8: its members are characters, each written as its bytes, and
// ranges, written kUtf8Range and the bytes of both bounds. As in a Shift-JIS class, "-" makes
// a range after a digit, a letter or (new here) any character beyond ASCII, and its upper
// bound is the next character taken raw; a range that ends below its start adds nothing.
bool Compiler::utf8_class(int& p) {
  bool negated = at(p + 1) == '^';
  if (negated) ++p;
  if (!emit(negated ? kUtf8NotClass : kUtf8Class)) return false;
  int count_pos = len_;
  if (!emit(0)) return false;
  int last = -1;         // where the last member, a single character, begins; -1 none
  char32_t last_cp = 0;  // the last code point a member ends with; 0 none
  for (;;) {
    ++p;
    unsigned char c = at(p);
    if (c == '\0') return false;  // no closing "]"
    if (c == ']') break;
    unsigned char ch[kUtf8Max] = {c};
    int n = 1;
    const bool range = c == '-' && at(p + 1) != '\0' &&
                       (last_cp >= 0x80 || is_digit(static_cast<unsigned char>(last_cp)) ||
                        is_alpha(static_cast<unsigned char>(last_cp)));
    if (range) {
      ch[0] = at(++p);
      if (!utf8_char(p, Escapes::kNone, ch, n)) return false;
      const char32_t hi = utf8_decode(ch, ch + n).cp;
      if (hi > last_cp) {
        unsigned char lo[kUtf8Max];
        const int lo_n = utf8_encode(last_cp, lo);
        if (last >= 0) len_ = last;  // the single start becomes the range's
        if (!emit(kUtf8Range)) return false;
        for (int i = 0; i < lo_n; ++i) {
          if (!emit(lo[i])) return false;
        }
        for (int i = 0; i < n; ++i) {
          if (!emit(ch[i])) return false;
        }
        last_cp = hi;
      }
      last = -1;
    } else {
      if (c == '\\') {
        ch[0] = static_cast<unsigned char>(decode_escape(reinterpret_cast<const char*>(text_), p));
      }
      if (!utf8_char(p, Escapes::kInClass, ch, n)) return false;
      last = len_;
      last_cp = utf8_decode(ch, ch + n).cp;
      for (int i = 0; i < n; ++i) {
        if (!emit(ch[i])) return false;
      }
    }
    if (len_ - count_pos - 1 > kMaxCount) return false;
  }
  out_[count_pos] = static_cast<unsigned char>(len_ - count_pos - 1);
  return true;
}

bool Compiler::repetition(unsigned char code) {
  if (lit_open_) {
    close_literal();
    int start = lit_count_ - 1;
    int count = out_[lit_count_];
    if (count == lit_last_len_) {
      if (!make_room(start, 1)) return false;
      out_[start] = code;
      prev_ = start;
    } else {
      // The last character leaves the literal and becomes the repeated item.
      int n = lit_last_len_;
      int at_char = len_ - n;
      out_[lit_count_] = static_cast<unsigned char>(count - n);
      if (!make_room(at_char, 3)) return false;  // moves the character up with the rest
      out_[at_char] = code;
      out_[at_char + 1] = '\'';
      out_[at_char + 2] = static_cast<unsigned char>(n);
      prev_ = at_char;
    }
    return true;
  }
  unsigned char prev = out_[prev_];
  if (prev == '^' || prev == '$' || prev == '*' || prev == '+' || prev == '?') return false;
  if (!make_room(prev_, 1)) return false;
  out_[prev_] = code;
  return true;
}

int Compiler::run(int start) {
  int p = start;
  bool first = true;
  while (at(p) != term_ && at(p) != '\0') {
    unsigned char c = at(p);
    if (first && !sr_) {
      if (c == '@') {
        // Unanchored: nothing is emitted for the "@".
        first = false;
        prev_ = -1;
        ++p;
        continue;
      }
      if (!emit('^')) return -1;
      prev_ = 0;
    }
    item_ = len_;
    bool literal = false;
    bool ok = true;
    bool is_rep = c == '*' || c == '+' || c == '?';
    if (is_rep && !first && (lit_open_ || (prev_ >= 0 && prev_ < len_))) {
      ok = repetition(c);
      if (ok) {
        first = false;
        ++p;
        continue;  // the repetition set the previous item itself
      }
    } else if (c == '^' && first && sr_) {
      close_literal();
      ok = emit('^');
    } else if (c == '$' && at(p + 1) == term_) {
      close_literal();
      ok = emit('$');
    } else if (c == '.') {
      close_literal();
      ok = emit(utf8_ ? kUtf8Any : '.');
    } else if (c == ',' && !sr_) {
      close_literal();
      ok = emit(',');
    } else if (c == '[') {
      close_literal();
      ok = char_class(p);
    } else if (c == '\\') {
      close_literal();
      ok = escape(p);
    } else {
      literal = true;
      ok = literal_char(p);
    }
    if (!ok) return -1;
    if (!literal) close_literal();
    prev_ = item_;
    first = false;
    ++p;
  }
  close_literal();
  if (at(p) != term_) return -1;
  if (!emit(0)) return -1;
  return p;
}

}  // namespace

int compile_pattern(const char* text, int start, char terminator, unsigned char* out, bool sr,
                    Charset charset) {
  Compiler c(text, terminator, out, sr, charset);
  return c.run(start);
}

namespace {

// Walks the items of a compiled form up to its terminating zero, handing each to f (its
// code and the byte after it), and returns the bytes up to and including the zero. f
// returning true stops the walk there.
template <class F>
std::size_t walk_items(const unsigned char* compiled, F f) {
  std::size_t i = 0;
  for (;;) {
    unsigned char code = compiled[i];
    if (code == 0 || f(code, compiled[i + 1])) return i + 1;
    switch (code) {
      case '*':
      case '+':
      case '?':
      case '^':
      case '$':
      case '.':
      case ',':
      case kUtf8Any:
        i += 1;
        break;
      case '(':
      case ')':
        i += 2;
        break;
      case '%':
        i += compiled[i + 1] <= 12 ? 2u : compiled[i + 1] - 10u;
        break;
      case '\'':
      case '[':
      case '_':
      case kUtf8Class:
      case kUtf8NotClass:
        i += compiled[i + 1] + 2u;
        break;
      default:
        // Not a compiled form past this point; count it as ending here.
        return i + 1;
    }
  }
}

}  // namespace

std::size_t pattern_length(const unsigned char* compiled) {
  return walk_items(compiled, [](unsigned char, unsigned char) { return false; });
}

bool pattern_has_groups(const unsigned char* compiled) {
  bool found = false;
  walk_items(compiled, [&found](unsigned char code, unsigned char g) {
    // The matcher records groups 1 to 9 only.
    found = code == '(' && g >= 1 && g <= kGroups;
    return found;
  });
  return found;
}

bool pattern_reads_variables(const unsigned char* compiled) {
  bool found = false;
  walk_items(compiled, [&found](unsigned char code, unsigned char g) {
    found = code == '%' && g > 9;  // 0 to 9: a back-reference
    return found;
  });
  return found;
}

bool pattern_is_simple(const unsigned char* compiled) {
  bool simple = true;
  walk_items(compiled, [&simple](unsigned char code, unsigned char) {
    // Groups, back-references and variables, and a code that is no item, end it.
    simple = std::strchr("*+?^$.,'[_", code) != nullptr || code == kUtf8Any || code == kUtf8Class ||
             code == kUtf8NotClass;
    return !simple;
  });
  return simple;
}

LeadingLiteral leading_literal(const unsigned char* compiled) {
  LeadingLiteral lit;
  const unsigned char* item = compiled;
  if (item[0] == '^') {
    lit.anchored = true;
    ++item;
  }
  if (item[0] != '\'' || item[1] == 0) return LeadingLiteral{};
  lit.length = item[1];
  lit.bytes = item + 2;
  lit.alone = item[2 + lit.length] == 0;
  return lit;
}

}  // namespace qor
