// Words, escapes, quoted strings and bracket groups of script lines.
#include "support/lexical.h"

#include <cstring>

#include "support/sjis.h"

namespace qor {

const char* next_word(const char* text) {
  bool blank_seen = false;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    if (is_blank(*p)) {
      // Leading blanks set the flag as well, so text that starts on a blank stops at its first
      // word.
      blank_seen = true;
    } else if (blank_seen) {
      break;
    }
  }
  return p;
}

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int decode_escape(const char* text, int& pos) {
  unsigned char c = static_cast<unsigned char>(text[pos + 1]);
  // A backslash at the end stands for itself. pos stays on it, so the caller's step lands on the
  // NUL and not past it.
  if (c == '\0') return '\\';
  ++pos;
  static constexpr char kLetters[] = "abfnrtve";
  static constexpr unsigned char kValues[] = {0x07, 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0x0B, 0x1B};
  // strchr would also match the NUL that ends kLetters, which the test above rules out. The two
  // tables run in parallel: 'n' is fourth in one, 0x0A fourth in the other.
  if (const char* hit = std::strchr(kLetters, c)) return kValues[hit - kLetters];
  if (c == 'x' || c == 'o') {
    int base = c == 'x' ? 16 : 8;
    int value = 0;
    for (int digits = 0; digits < 3; ++digits) {
      int d = hex_digit_value(static_cast<unsigned char>(text[pos + 1]));
      if (d < 0 || d >= base) break;
      value = value * base + d;
      ++pos;
    }
    // Three digits can exceed a byte, and the low eight bits are kept: \x414 gives 0x14. With no
    // valid digit the value is 0.
    return value & 0xFF;
  }
  return c;
}

// Works in one buffer because no form writes more bytes than it reads, so out never overtakes i.
char* unescape_in_place(char* text, char terminator) {
  char* out = text;
  int i = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Tested before the terminator, so that a terminator of NUL returns the end and not one past
    // it.
    if (c == '\0') {
      *out = '\0';
      return text + i;
    }
    if (c == static_cast<unsigned char>(terminator)) {
      *out = '\0';
      return text + i + 1;
    }
    // A trail byte can be 0x5C, the backslash, so pairs are copied whole before escapes are looked
    // for.
    if (is_lead(c) && is_trail(static_cast<unsigned char>(text[i + 1]))) {
      *out++ = text[i];
      *out++ = text[i + 1];
      i += 2;
      continue;
    }
    if (c == '\\') {
      int v = decode_escape(text, i);
      *out++ = static_cast<char>(v);
      ++i;
      continue;
    }
    *out++ = static_cast<char>(c);
    ++i;
  }
}

char* find_unquoted(char* text, char c) {
  bool quoted = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (quoted) {
      // A backslash escapes only inside quotes; outside it is an ordinary character.
      if (*p == '\\' && p[1] != '\0') {
        ++p;
      } else if (*p == '"') {
        quoted = false;
      }
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == c) {
      return p;
    }
  }
  return nullptr;
}

char* last_unquoted_dot(char* text) {
  bool quoted = false;
  char* dot = nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (quoted) {
      if (*p == '\\' && p[1] != '\0') {
        ++p;
      } else if (*p == '"') {
        quoted = false;
      }
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == '\t' || *p == '\n') {
      *p = '\0';
      break;
    } else if (*p == '.') {
      dot = p;
    }
  }
  return dot;
}

// Quotes are not looked at, so a bracket in a string counts. In "(A[B)D]tail" the depth runs 1, 2,
// 1, 0 and the result is offset 7; a group left open gives the end of the text.
const char* skip_bracket_group(const char* text) {
  int depth = 0;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    if (*p == '(' || *p == '[') {
      ++depth;
    } else if (*p == ')' || *p == ']') {
      if (--depth == 0) return p + 1;
    }
  }
  return p;
}

void strip_trailing_tabs(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\t') text[--n] = '\0';
}

}  // namespace qor
