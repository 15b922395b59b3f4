// Folding long lines and assembling template lines at their columns.
#include "output/assembly.h"

#include <cstring>
#include <string>

#include "output/collections.h"
#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

namespace {

constexpr std::size_t kExpressionRoom = 200;
constexpr int kRuleAtEnd = 10000;

// Cuts the next piece of at most width bytes from text into buf, ended by a line feed and
// the terminator. Returns the number of text bytes taken (at least one).
std::size_t next_piece(const char* text, int width, char* buf) {
  std::size_t k = 0;
  bool first_byte = false;  // the last byte copied opens a double-byte character
  while (text[k] != '\0' && k < static_cast<std::size_t>(width)) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    first_byte = !first_byte && is_lead(c);
    buf[k] = text[k];
    ++k;
  }
  if (first_byte) {
    if (k > 1) {
      --k;  // it opens the next piece
    } else if (is_trail(static_cast<unsigned char>(text[1]))) {
      buf[k] = text[k];  // a width of 1: the piece holds the whole character
      ++k;
    }
  }
  std::size_t taken = k;
  if (buf[k - 1] != '\n') buf[k++] = '\n';
  buf[k] = '\0';
  return taken;
}

template <class Write>
int fold(const char* text, int width, char* buf, Write write) {
  if (width < 1) width = 1;
  while (*text != '\0') {
    std::size_t taken = next_piece(text, width, buf);
    text += taken;
    int r = write(buf);
    if (r != 0) return r;
  }
  return 0;
}

// True when byte i of the text is the second byte of a double-byte character.
bool second_byte(const char* s, int i) {
  return i > 0 &&
         is_second_byte_at(reinterpret_cast<const unsigned char*>(s), static_cast<std::size_t>(i));
}

}  // namespace

int fold_write(const char* text, host::File* f, int width, char* fold_buffer) {
  return fold(text, width, fold_buffer,
              [f](const char* piece) { return host::file_puts(f, piece); });
}

int fold_append(Collections& collections, const char* text, TmpHandle h, int width,
                char* fold_buffer) {
  return fold(text, width, fold_buffer,
              [&, h](const char* piece) { return tmp_append(collections, piece, h); });
}

void place_text(Assembly& assembly, const char* text, char* area, int c, int width) {
  Assembly& a = assembly;
  int t = static_cast<int>(std::strlen(text));
  const auto* line = reinterpret_cast<const unsigned char*>(area);
  // Both ends are judged on the line as it stands, before anything changes.
  bool cut_start = c > 0 && c < width && is_second_byte_at(line, static_cast<std::size_t>(c));
  bool cut_end =
      c + t > 0 && c + t < width && is_second_byte_at(line, static_cast<std::size_t>(c + t));
  if (cut_start) area[c - 1] = ' ';
  if (cut_end) area[c + t] = ' ';

  // The text's bytes i that land inside the area: 0 <= c + i < width - 1.
  int i = t < width - 1 - c ? t : width - 1 - c;
  if (i < 0) i = 0;
  int first_stored = c < 0 ? -c : 0;
  int last_stored = i - 1;
  if (first_stored > last_stored) {
    first_stored = last_stored = -1;
  } else {
    std::memcpy(area + c + first_stored, text + first_stored,
                static_cast<std::size_t>(i - first_stored));
  }
  // A character of the text itself cut at either end of the area leaves a blank.
  if (first_stored > 0 && second_byte(text, first_stored)) area[c + first_stored] = ' ';
  if (last_stored >= 0 && last_stored + 1 < t && !second_byte(text, last_stored) &&
      is_lead(static_cast<unsigned char>(text[last_stored])) &&
      is_trail(static_cast<unsigned char>(text[last_stored + 1]))) {
    area[c + last_stored] = ' ';
  }

  int column = c + i;
  if (column > width - 1) column = width - 1;
  a.column = column;
  if (column > a.line_length) a.line_length = column;
}

void place_by_rule(Assembly& assembly, const char* text, int rule, char* area, int width) {
  const Assembly& a = assembly;
  int t = static_cast<int>(std::strlen(text));
  int start;
  if (rule == kRuleAtEnd) {
    start = a.line_length;
  } else if (rule == -kRuleAtEnd) {
    start = a.line_length - t;
  } else if (rule > 0) {
    start = rule - 1;
  } else if (rule < 0) {
    start = -rule - 1 - t;
  } else {
    start = a.column;
  }
  place_text(assembly, text, area, start, width);
}

namespace {

// The value as one word of the command interpreter: in single quotes, each single quote
// of it written '\'' (closing the quotes, a quoted quote, opening them again).
std::string quoted_word(const char* value) {
  std::string word = "'";
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c == '\'') {
      word += "'\\''";
    } else {
      word += *c;
    }
  }
  word += '\'';
  return word;
}

// render_template; with `quote_values`, every value of a variable is placed as one quoted
// word.
template <bool quote_values>
char* render(Arena& arena, VarStore& vars, Collections& collections, Assembly& assembly,
             const TextElement* first, host::File* f, char* area, int width) {
  Assembly& a = assembly;
  bool fresh = true;
  char value[kExpressionRoom];
  for (const TextElement* e = first; e != nullptr; e = e->next) {
    if (fresh) {
      std::memset(area, ' ', static_cast<std::size_t>(width));
      a.column = a.line_length = a.written = 0;
      fresh = false;
    }
    switch (e->type) {
      case kElemLiteral:
        place_by_rule(assembly, e->text, e->rule, area, width);
        break;
      case kElemExpression:
        expand_reference(arena, vars, e->text, value, sizeof value);
        if constexpr (quote_values) {
          place_by_rule(assembly, quoted_word(value).c_str(), e->rule, area, width);
        } else {
          place_by_rule(assembly, value, e->rule, area, width);
        }
        break;
      case kElemLineEnd:
      case kElemLineEndNoFeed:
        area[a.line_length] = '\0';
        if (f != nullptr) {
          // Only what was added since an end of line without feed wrote the line's start.
          host::file_write(f, area + a.written,
                           static_cast<std::size_t>(a.line_length - a.written));
          if (e->type == kElemLineEnd) host::file_write(f, "\n", 1);
        }
        a.written = a.line_length;
        if (e->type == kElemLineEnd) {
          fresh = true;
        } else {
          area[a.line_length] = ' ';
        }
        break;
      default:
        if (f != nullptr && e->type >= 0) {
          for (const CollectionSlot& s : collections.slots) {
            if (s.handle && s.collected_state == e->type) {
              tmp_copy(collections, f, s.handle);
              break;
            }
          }
        }
        break;
    }
  }
  if (fresh && first == nullptr) {
    std::memset(area, ' ', static_cast<std::size_t>(width));
    a.column = a.line_length = a.written = 0;
  }
  area[a.line_length] = '\0';
  return area;
}

}  // namespace

char* render_template(Arena& arena, VarStore& vars, Collections& collections, Assembly& assembly,
                      const TextElement* first, host::File* f, char* area, int width) {
  return render<false>(arena, vars, collections, assembly, first, f, area, width);
}

char* render_command(Arena& arena, VarStore& vars, Collections& collections, Assembly& assembly,
                     const TextElement* first, char* area, int width) {
  return render<true>(arena, vars, collections, assembly, first, nullptr, area, width);
}

}  // namespace qor
