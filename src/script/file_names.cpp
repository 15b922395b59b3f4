// File-name templates: the 12-column work field in which the name and extension are laid
// out, and the directory part in front of it.
#include "script/file_names.h"

#include <cstring>
#include <string>
#include <string_view>

#include "script/script.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

namespace {

// Room of one expanded value in the name part, terminator included.
constexpr std::size_t kNameValueRoom = 65;
// Room of the directory part: the host's path limit rather than the DOS one, so that a long
// directory is kept whole.
constexpr std::size_t kDirectoryRoom = 4096;

constexpr int kFieldWidth = 12;

enum class Placement { Plain, ByColumn, RightAligned };

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// True when byte i of s starts a double-byte character (a lead byte with its trail byte).
bool starts_pair(const std::string& s, std::size_t i) {
  return i + 1 < s.size() && is_lead(static_cast<unsigned char>(s[i])) &&
         is_trail(static_cast<unsigned char>(s[i + 1]));
}

// A value taken from a variable must not carry a separator into the name: "/" and every
// backslash that is not the second byte of a double-byte character become "_".
void neutralize_separators(std::string& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (starts_pair(v, i)) {
      ++i;
      continue;
    }
    if (v[i] == '/' || v[i] == '\\') v[i] = '_';
  }
}

// The work field and the layout rules of one template.
struct Field {
  char col[kFieldWidth + 1];
  bool dotted = false;
  int start = 0;  // F: 0 for the name field, 8 after a "."

  Field() {
    std::memset(col, ' ', kFieldWidth);
    col[kFieldWidth] = '\0';
  }
  int last() const { return dotted && start == 0 ? 7 : 10; }

  // Left to right from column c, cut at the field's last column; a double-byte character
  // that would be cut there leaves a blank.
  void put_left(const std::string& text, int c) {
    int end = last();
    for (std::size_t i = 0; i < text.size() && c <= end; ++i, ++c) {
      if (starts_pair(text, i)) {
        if (c + 1 > end) {
          col[c] = ' ';
          return;
        }
        col[c] = text[i];
        col[++c] = text[++i];
        continue;
      }
      col[c] = text[i];
    }
  }

  // Right to left so that the text's last byte lands on column e; leading bytes that would
  // pass the field's first column are cut, a character cut in half leaving a blank.
  void put_right(const std::string& text, int e) {
    int n = static_cast<int>(text.size());
    int first_col = e - n + 1;  // column of the text's first byte, before cutting
    for (int i = 0; i < n; ++i) {
      int c = first_col + i;
      bool pair = starts_pair(text, static_cast<std::size_t>(i));
      if (pair) {
        if (c + 1 >= start) {
          if (c >= start) {
            col[c] = text[i];
          }
          col[c + 1] = c >= start ? text[i + 1] : ' ';
        }
        ++i;
        continue;
      }
      if (c >= start) col[c] = text[i];
    }
  }

  void place(const std::string& text, Placement how, int n) {
    switch (how) {
      case Placement::Plain: {
        int c = start;
        while (c < kFieldWidth && col[c] != ' ') ++c;
        put_left(text, c);
        break;
      }
      case Placement::ByColumn:
        put_left(text, start + n - 1);
        break;
      case Placement::RightAligned:
        put_right(text, last() - n + 1);
        break;
    }
  }
};

// "N is the number at the position; 0 becomes 1": only its first digit is passed over.
const char* read_column_number(const char* p, int& n) {
  int value = 0;
  const char* d = p;
  while (is_digit(static_cast<unsigned char>(*d)) && value < 10000) {
    value = value * 10 + (*d - '0');
    ++d;
  }
  if (value == 0) {
    n = 1;
    return p;
  }
  n = value;
  return p + 1;
}

// The name: the 12-column field turned into NAME.EXT, blanks inside it as "_".
std::string field_to_name(Field& f) {
  // Columns 8-10 move to 9-11, leaving column 8 for the dot of the fixed form.
  std::memmove(f.col + 9, f.col + 8, 3);
  f.col[8] = ' ';
  bool ext_blank = f.col[9] == ' ' && f.col[10] == ' ' && f.col[11] == ' ';
  std::string name;
  if (f.dotted || ext_blank) {
    int n = 8;
    while (n > 0 && f.col[n - 1] == ' ') --n;
    name.assign(f.col, static_cast<std::size_t>(n));
  } else {
    name.assign(f.col, 8);
  }
  name += '.';
  name.append(f.col + 9, 3);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// A backslash right after a copied backslash is dropped; double-byte characters pass whole.
std::string drop_doubled_backslashes(std::string&& s) {
  // Only a backslash that follows one can be dropped.
  if (s.find("\\\\") == std::string::npos) return std::move(s);
  std::string out;
  out.reserve(s.size());
  bool prev_backslash = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (starts_pair(s, i)) {
      out += s[i];
      out += s[++i];
      prev_backslash = false;
      continue;
    }
    if (s[i] == '\\' && prev_backslash) continue;
    prev_backslash = s[i] == '\\';
    out += s[i];
  }
  return out;
}

// True when the string ends in a separator ("\" that is not a second byte, "/") or ":".
bool ends_in_separator(const std::string& s) {
  if (s.empty()) return false;
  char c = s.back();
  if (c == ':' || c == '/') return true;
  if (c != '\\') return false;
  return !is_second_byte_at(reinterpret_cast<const unsigned char*>(s.data()), s.size() - 1);
}

}  // namespace

const char* build_directory_part(Arena& arena, VarStore& vars, std::string& result,
                                 const char* text) {
  std::size_t start_size = result.size();
  std::size_t room = kDirectoryRoom;
  char value[kDirectoryRoom];
  const char* p = skip_blanks(text);
  while (*p != '\0' && *p != '\\') {
    const char* after = p;
    if (*p == '(' || *p == '[') {
      value[0] = '\0';
      after = expand_reference(arena, vars, p, value, room);
      std::size_t n = std::strlen(value);
      result.append(value, n);
      room -= n < room ? n : room - 1;
    } else if (*p == '"') {
      // The literal is decoded in a copy: the template itself stays as written.
      std::string lit(p + 1);
      char* end = unescape_in_place(lit.data(), '"');
      after = p + 1 + (end - lit.data());
      for (const char* c = lit.c_str(); *c != '\0' && room > 1; ++c, --room) result += *c;
    }
    p = next_word(after);
  }
  if (result.size() > start_size && !ends_in_separator(result)) result += '\\';
  if (*p == '\\') ++p;
  return p;
}

namespace {

std::string lay_out_name(Arena& arena, VarStore& vars, const char* tmpl,
                         const TemplateShape& shape) {
  // The literals are decoded in a copy of the template: on the stack when it is short.
  char small[256];
  std::string big;
  const std::size_t length = std::strlen(tmpl);
  char* work = small;
  if (length < sizeof small) {
    std::memcpy(small, tmpl, length + 1);
  } else {
    big.assign(tmpl, length);
    work = big.data();
  }
  Field field;
  field.dotted = shape.dotted;
  std::string result;
  const char* p = work;
  if (shape.directory) p = build_directory_part(arena, vars, result, p);
  p = skip_blanks(p);

  int n = 1;  // the column number of the last "<" or ">"
  char value[kNameValueRoom];
  while (*p != '\0') {
    Placement how = Placement::ByColumn;
    switch (*p) {
      case '"':
      case '(':
      case '[':
        how = Placement::Plain;
        break;
      case '>':
        p = read_column_number(p + 1, n);
        how = Placement::RightAligned;
        break;
      case '<':
        p = read_column_number(p + 1, n);
        break;
      case '.':
        field.start = 8;
        ++p;
        break;
      default:
        ++p;
        break;
    }
    const char* after = p;
    if (*p == '"') {
      // unescape_in_place ends the decoded text inside the literal, before `after`.
      char* lit = work + (p - work) + 1;
      after = unescape_in_place(lit, '"');
      field.place(lit, how, n);
    } else if (*p == '(' || *p == '[') {
      after = expand_reference(arena, vars, p, value, sizeof value);
      std::string v(value);
      neutralize_separators(v);
      field.place(v, how, n);
    }
    p = next_word(after);
  }
  result += field_to_name(field);
  return drop_doubled_backslashes(std::move(result));
}

}  // namespace

TemplateShape template_shape(const char* tmpl) {
  std::string work(tmpl);
  TemplateShape shape;
  shape.dotted = find_unquoted(work.data(), '.') != nullptr;
  shape.directory = find_unquoted(work.data(), '\\') != nullptr;
  return shape;
}

std::string build_file_name(Arena& arena, VarStore& vars, const char* tmpl,
                            const TemplateShape& shape) {
  return lay_out_name(arena, vars, tmpl, shape);
}

bool file_name_is_constant(const char* tmpl) {
  // Constant when no reference begins outside a literal.
  std::string work(tmpl);
  return find_unquoted(work.data(), '(') == nullptr && find_unquoted(work.data(), '[') == nullptr;
}

std::string build_file_name(Arena& arena, const Script& script, VarStore& vars, const char* tmpl) {
  auto& known = script.template_names;
  auto it = known.find(std::string_view(tmpl));
  if (it != known.end()) {
    return it->second.constant ? it->second.name
                               : lay_out_name(arena, vars, tmpl, template_shape(tmpl));
  }
  std::string name = lay_out_name(arena, vars, tmpl, template_shape(tmpl));
  if (known.size() < 256) {
    bool constant = file_name_is_constant(tmpl);
    known.emplace(std::string(tmpl), Script::TemplateName{constant, constant ? name : ""});
  }
  return name;
}

}  // namespace qor
