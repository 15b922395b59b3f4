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

// Cuts the next piece of at most width columns (and cap bytes) from text into buf, ended by
// a line feed and the terminator. Returns the number of text bytes taken (at least one).
std::size_t next_piece(const Charset& charset, const char* text, int width, std::size_t cap,
                       char* buf) {
  std::size_t k = charset.fold_piece(reinterpret_cast<const unsigned char*>(text),
                                     static_cast<std::size_t>(width), cap);
  std::memcpy(buf, text, k);
  std::size_t taken = k;
  if (buf[k - 1] != '\n') buf[k++] = '\n';
  buf[k] = '\0';
  return taken;
}

template <class Write>
int fold(const Charset& charset, const char* text, int width, char* buf, Write write) {
  if (width < 1) width = 1;
  const std::size_t cap = fold_buffer_size(charset, width) - 2;
  while (*text != '\0') {
    std::size_t taken = next_piece(charset, text, width, cap, buf);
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

int fold_write(const Charset& charset, const char* text, host::File* f, int width,
               char* fold_buffer) {
  return fold(charset, text, width, fold_buffer,
              [f](const char* piece) { return host::file_puts(f, piece); });
}

int fold_append(const Charset& charset, Collections& collections, const char* text, TmpHandle h,
                int width, char* fold_buffer) {
  return fold(charset, text, width, fold_buffer,
              [&, h](const char* piece) { return tmp_append(collections, piece, h); });
}

namespace {

// place_text in UTF-8: columns are display columns, and the line's bytes move when text of
// another length in bytes takes their columns. The line holds at most width - 1 columns and
// width - 1 bytes; a wide character cut by the start or the end of the text placed, or by
// the edge of the line, leaves a blank in each of its columns that stays.
void place_text_utf8(Assembly& a, const char* text, char* area, int c, int width) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const std::size_t tlen = std::strlen(text);
  const int tw = static_cast<int>(utf8_columns(t, tlen));
  const int last = width - 1;  // columns and bytes the line may hold
  // The text's columns that land in [0, last).
  std::string piece;
  std::size_t from = 0;
  if (c < 0) {
    const ColumnCut skip = utf8_cut_columns(t, tlen, static_cast<std::size_t>(-c));
    from = skip.bytes;
    if (skip.blank) {
      piece += ' ';  // the right half of a wide character cut at column 0
      from = utf8_cluster_end(t, tlen, from);
    }
  }
  const int start = c < 0 ? 0 : c < last ? c : last;
  const auto room = static_cast<std::size_t>(last - start);
  if (room > piece.size()) {
    const ColumnCut fit = utf8_cut_columns(t + from, tlen - from, room - piece.size());
    piece.append(text + from, fit.bytes);
    if (fit.blank) piece += ' ';  // the left half of a wide character cut at the edge
  } else {
    piece.resize(room);
  }
  const std::size_t pw =
      utf8_columns(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());

  // The line around the piece: its columns before `start` (blanks where it is shorter) and
  // from start + pw on, a wide character cut at either end leaving a blank for the half
  // the piece does not cover.
  const auto* line = reinterpret_cast<const unsigned char*>(area);
  const auto lb = static_cast<std::size_t>(a.line_bytes);
  const ColumnCut before = utf8_cut_columns(line, lb, static_cast<std::size_t>(start));
  std::string joined(area, before.bytes);
  joined.append(static_cast<std::size_t>(start) - before.columns, ' ');
  joined += piece;
  const std::size_t end = static_cast<std::size_t>(start) + pw;
  const ColumnCut upto = utf8_cut_columns(line, lb, end);
  if (upto.columns == end || upto.blank) {
    std::size_t rest = upto.bytes;
    if (upto.blank) {
      joined += ' ';
      rest = utf8_cluster_end(line, lb, rest);
    }
    joined.append(area + rest, lb - rest);
  }
  // At most `last` bytes: what does not fit of the line's end is lost.
  const auto* j = reinterpret_cast<const unsigned char*>(joined.data());
  const std::size_t nb = utf8_cut(j, joined.size(), static_cast<std::size_t>(last));
  const int nc = static_cast<int>(utf8_columns(j, nb));
  std::memcpy(area, joined.data(), nb);
  if (nb < lb) std::memset(area + nb, ' ', lb - nb);

  int i = tw < last - c ? tw : last - c;
  if (i < 0) i = 0;
  int column = c + i;
  if (column > last) column = last;
  if (column > nc) column = nc;  // the bytes ran out before the columns
  a.column = column;
  a.line_length = nc;
  a.line_bytes = static_cast<int>(nb);
}

}  // namespace

void place_text(Assembly& assembly, const char* text, char* area, int c, int width) {
  if (assembly.charset.utf8()) {
    place_text_utf8(assembly, text, area, c, width);
    return;
  }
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
  a.line_bytes = a.line_length;
}

void place_by_rule(Assembly& assembly, const char* text, int rule, char* area, int width) {
  const Assembly& a = assembly;
  int t = static_cast<int>(
      a.charset.columns(reinterpret_cast<const unsigned char*>(text), std::strlen(text)));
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
      a.column = a.line_length = a.line_bytes = a.written = 0;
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
        area[a.line_bytes] = '\0';
        if (f != nullptr) {
          // Only what was added since an end of line without feed wrote the line's start.
          if (a.line_bytes > a.written) {
            host::file_write(f, area + a.written,
                             static_cast<std::size_t>(a.line_bytes - a.written));
          }
          if (e->type == kElemLineEnd) host::file_write(f, "\n", 1);
        }
        a.written = a.line_bytes;
        if (e->type == kElemLineEnd) {
          fresh = true;
        } else {
          area[a.line_bytes] = ' ';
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
    a.column = a.line_length = a.line_bytes = a.written = 0;
  }
  area[a.line_bytes] = '\0';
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
