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

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// True when byte i of s is a separator as the host reads the path: "/", or a backslash that
// is not the second byte of a double-byte character.
bool is_separator_at(const std::string& s, std::size_t i) {
  return s[i] == '/' ||
         (s[i] == '\\' && !is_second_byte_at(reinterpret_cast<const unsigned char*>(s.data()), i));
}

// A value taken from a variable must not carry a separator into the name: "/" and every
// backslash that is not the second byte of a double-byte character become "_", and so do
// control bytes.
void neutralize_separators(std::string& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (starts_pair(v, i)) {
      ++i;
      continue;
    }
    if (v[i] == '/' || v[i] == '\\' || is_control(v[i])) v[i] = '_';
  }
}

// A value taken into the directory part names directories below the place the literal text
// puts it: its control bytes become "_", its leading separators are dropped, a drive prefix
// (a letter and a colon) becomes the letter and "_", and a ".." component becomes "__".
void confine_directory_value(std::string& v) {
  if (!v.empty() && v[0] != '/' && v[0] != '\\' && (v.size() < 2 || v[1] != ':')) {
    bool plain = true;  // nothing to change: the common case
    for (std::size_t i = 0; i < v.size() && plain; ++i) {
      plain = !is_control(v[i]) && (v[i] != '.' || i + 1 == v.size() || v[i + 1] != '.');
    }
    if (plain) return;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (starts_pair(v, i)) {
      ++i;
    } else if (is_control(v[i])) {
      v[i] = '_';
    }
  }
  std::size_t lead = 0;
  while (lead < v.size() && (v[lead] == '/' || v[lead] == '\\')) ++lead;
  v.erase(0, lead);
  if (v.size() >= 2 && v[1] == ':' && is_alpha(static_cast<unsigned char>(v[0]))) v[1] = '_';
  std::size_t start = 0;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && starts_pair(v, i)) {
      ++i;
      continue;
    }
    if (i < v.size() && v[i] != '/' && v[i] != '\\') continue;
    if (i - start == 2 && v[start] == '.' && v[start + 1] == '.') v[start] = v[start + 1] = '_';
    start = i + 1;
  }
}

// The work field and the layout rules of one template. Each column remembers whether a
// variable's value wrote it last.
struct Field {
  char col[kFieldWidth + 1];
  char valued[kFieldWidth] = {};
  bool dotted = false;
  int start = 0;     // F: 0 for the name field, 8 after a "."
  char writing = 0;  // 1 while a value is placed

  Field() {
    std::memset(col, ' ', kFieldWidth);
    col[kFieldWidth] = '\0';
  }
  int last() const { return dotted && start == 0 ? 7 : 10; }
  void set(int c, char byte) {
    col[c] = byte;
    valued[c] = writing;
  }

  // Left to right from column c, cut at the field's last column; a double-byte character
  // that would be cut there leaves a blank.
  void put_left(const std::string& text, int c) {
    int end = last();
    for (std::size_t i = 0; i < text.size() && c <= end; ++i, ++c) {
      if (starts_pair(text, i)) {
        if (c + 1 > end) {
          set(c, ' ');
          return;
        }
        set(c, text[i]);
        set(++c, text[++i]);
        continue;
      }
      set(c, text[i]);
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
            set(c, text[i]);
          }
          set(c + 1, c >= start ? text[i + 1] : ' ');
        }
        ++i;
        continue;
      }
      if (c >= start) set(c, text[i]);
    }
  }

  void place(const std::string& text, Placement how, int n, bool from_value) {
    writing = from_value ? 1 : 0;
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

// A path and, while `marked`, byte for byte whether a variable's value gave the byte (1) or
// the template's literal text did (0).
struct MarkedPath {
  explicit MarkedPath(bool with_marks) : marked(with_marks) {}
  bool marked;
  std::string text;
  std::string valued;

  void append(const char* s, std::size_t n, bool from_value) {
    text.append(s, n);
    if (marked) valued.append(n, from_value ? 1 : 0);
  }
  void append(char c, bool from_value) { append(&c, 1, from_value); }
  // Bytes of the field, with the field's own marks.
  void append_field(const char* s, const char* marks, std::size_t n) {
    text.append(s, n);
    if (marked) valued.append(marks, n);
  }
  void pop_back() {
    text.pop_back();
    if (marked) valued.pop_back();
  }
  bool from_value(std::size_t i) const { return valued[i] != 0; }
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

// The name: the 12-column field turned into NAME.EXT, blanks inside it as "_", appended to
// the path.
void field_to_name(Field& f, MarkedPath& path) {
  // Columns 8-10 move to 9-11, leaving column 8 for the dot of the fixed form.
  std::memmove(f.col + 9, f.col + 8, 3);
  std::memmove(f.valued + 9, f.valued + 8, 3);
  f.col[8] = ' ';
  f.valued[8] = 0;
  bool ext_blank = f.col[9] == ' ' && f.col[10] == ' ' && f.col[11] == ' ';
  const std::size_t from = path.text.size();
  int n = 8;
  if (f.dotted || ext_blank) {
    while (n > 0 && f.col[n - 1] == ' ') --n;
  }
  path.append_field(f.col, f.valued, static_cast<std::size_t>(n));
  path.append('.', false);
  path.append_field(f.col + 9, f.valued + 9, 3);
  while (path.text.size() > from && path.text.back() == ' ') path.pop_back();
  for (std::size_t i = from; i < path.text.size(); ++i) {
    if (path.text[i] == ' ') path.text[i] = '_';
  }
}

// A backslash right after a copied backslash is dropped; double-byte characters pass whole.
void drop_doubled_backslashes(MarkedPath& p) {
  // Only a backslash that follows one can be dropped.
  if (p.text.find("\\\\") == std::string::npos) return;
  MarkedPath out(p.marked);
  out.text.reserve(p.text.size());
  bool prev_backslash = false;
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    if (starts_pair(p.text, i)) {
      out.append(p.text[i], p.marked && p.from_value(i));
      ++i;
      out.append(p.text[i], p.marked && p.from_value(i));
      prev_backslash = false;
      continue;
    }
    if (p.text[i] == '\\' && prev_backslash) continue;
    prev_backslash = p.text[i] == '\\';
    out.append(p.text[i], p.marked && p.from_value(i));
  }
  p = std::move(out);
}

// Whether the path, as the host opens it (its separators, and the final dot of a name
// without extension dropped), stays in the directories that the template's literal text
// names: the leading directories written by literal text alone, wherever they are, and
// below them what the rest may name, never climbing above the first component that holds
// text from a value.
bool stays_in_literal_directories(const MarkedPath& p) {
  const std::string& s = p.text;
  std::size_t end = s.size();
  // The host drops the final dot of the last component ("MAIL." is the file MAIL).
  std::size_t last = end;
  while (last > 0 && !is_separator_at(s, last - 1)) --last;
  if (end - last > 1 && s[end - 1] == '.' && !(end - last == 2 && s[last] == '.')) --end;
  int depth = 0;
  bool below_values = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= end; ++i) {
    if (i < end && !is_separator_at(s, i)) continue;
    const std::size_t n = i - start;
    bool valued = false;
    for (std::size_t k = start; k < i; ++k) valued = valued || p.from_value(k);
    const std::size_t first = start;
    start = i + 1;
    if (n == 0 || (!below_values && !valued)) continue;
    below_values = true;
    if (n == 1 && s[first] == '.') continue;
    if (n == 2 && s[first] == '.' && s[first + 1] == '.') {
      if (--depth < 0) return false;
      continue;
    }
    ++depth;
  }
  return true;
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

namespace {

// build_directory_part into a marked path.
const char* directory_part(Arena& arena, VarStore& vars, MarkedPath& result, const char* text) {
  std::size_t start_size = result.text.size();
  std::size_t room = kDirectoryRoom;
  char value[kDirectoryRoom];
  const char* p = skip_blanks(text);
  while (*p != '\0' && *p != '\\') {
    const char* after = p;
    if (*p == '(' || *p == '[') {
      value[0] = '\0';
      after = expand_reference(arena, vars, p, value, room);
      std::string v(value);
      room -= v.size() < room ? v.size() : room - 1;
      confine_directory_value(v);
      result.append(v.data(), v.size(), true);
    } else if (*p == '"') {
      // The literal is decoded in a copy: the template itself stays as written.
      std::string lit(p + 1);
      char* end = unescape_in_place(lit.data(), '"');
      after = p + 1 + (end - lit.data());
      std::size_t n = std::strlen(lit.c_str());
      if (room <= 1) n = 0;
      if (n > room - 1) n = room - 1;
      result.append(lit.data(), n, false);
      room -= n;
    }
    p = next_word(after);
  }
  if (result.text.size() > start_size && !ends_in_separator(result.text))
    result.append('\\', false);
  if (*p == '\\') ++p;
  return p;
}

}  // namespace

const char* build_directory_part(Arena& arena, VarStore& vars, std::string& result,
                                 const char* text) {
  MarkedPath path(false);
  path.text = std::move(result);
  const char* rest = directory_part(arena, vars, path, text);
  result = std::move(path.text);
  return rest;
}

namespace {

// The path of the template, with the marks of its bytes when `marked`.
MarkedPath lay_out(Arena& arena, VarStore& vars, const char* tmpl, const TemplateShape& shape,
                   bool marked) {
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
  MarkedPath result(marked);
  const char* p = work;
  if (shape.directory) p = directory_part(arena, vars, result, p);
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
      field.place(lit, how, n, false);
    } else if (*p == '(' || *p == '[') {
      after = expand_reference(arena, vars, p, value, sizeof value);
      std::string v(value);
      neutralize_separators(v);
      field.place(v, how, n, true);
    }
    p = next_word(after);
  }
  field_to_name(field, result);
  drop_doubled_backslashes(result);
  return result;
}

std::string lay_out_name(Arena& arena, VarStore& vars, const char* tmpl, const TemplateShape& shape,
                         bool* confined) {
  MarkedPath path = lay_out(arena, vars, tmpl, shape, false);
  if (confined != nullptr) {
    // Only a ".." component climbs: which bytes came from values is asked only then.
    *confined = path.text.find("..") == std::string::npos ||
                stays_in_literal_directories(lay_out(arena, vars, tmpl, shape, true));
  }
  return std::move(path.text);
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
  return lay_out_name(arena, vars, tmpl, shape, nullptr);
}

std::string build_file_name(Arena& arena, VarStore& vars, const char* tmpl,
                            const TemplateShape& shape, bool& confined) {
  return lay_out_name(arena, vars, tmpl, shape, &confined);
}

bool file_name_is_constant(const char* tmpl) {
  // Constant when no reference begins outside a literal.
  std::string work(tmpl);
  return find_unquoted(work.data(), '(') == nullptr && find_unquoted(work.data(), '[') == nullptr;
}

std::string build_file_name(Arena& arena, const Script& script, VarStore& vars, const char* tmpl,
                            bool& confined) {
  auto& known = script.template_names;
  auto it = known.find(std::string_view(tmpl));
  if (it != known.end()) {
    if (it->second.constant) {
      confined = true;  // literal text alone
      return it->second.name;
    }
    return lay_out_name(arena, vars, tmpl, template_shape(tmpl), &confined);
  }
  std::string name = lay_out_name(arena, vars, tmpl, template_shape(tmpl), &confined);
  if (known.size() < 256) {
    bool constant = file_name_is_constant(tmpl);
    known.emplace(std::string(tmpl), Script::TemplateName{constant, constant ? name : ""});
  }
  return name;
}

std::string build_file_name(Arena& arena, const Script& script, VarStore& vars, const char* tmpl) {
  bool confined = true;
  return build_file_name(arena, script, vars, tmpl, confined);
}

}  // namespace qor
