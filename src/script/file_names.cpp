// File-name templates: the 12-column work field in which the name and extension are laid
// out, and the directory part in front of it; in the modern profile, names of any length
// whose components the literal text separates by "/".
#include "script/file_names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "script/script.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/options.h"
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
// Columns that a right-aligned item counts back from: the classic field widths.
constexpr int kNameWidth = 8;
constexpr int kUndottedWidth = 11;
constexpr int kExtWidth = 3;

enum class Placement { Plain, ByColumn, RightAligned };

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Bytes of the character that starts at byte i of s: a double-byte character or a
// UTF-8 sequence passes whole.
int unit_at(const Charset& cs, const std::string& s, std::size_t i) {
  return cs.length_at(bytes(s) + i, bytes(s) + s.size());
}

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// True when byte i of s is a separator as the host reads the path: "/", or a backslash that
// is not the second byte of a double-byte character.
bool is_separator_at(const Charset& cs, const std::string& s, std::size_t i) {
  return s[i] == '/' || (s[i] == '\\' && cs.start_before(bytes(s), 0, i + 1) == i);
}

// A value taken from a variable must not carry a separator into the name: "/" and every
// backslash that is not the second byte of a double-byte character become "_", and so do
// control bytes.
void neutralize_separators(const Charset& cs, std::string& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int n = unit_at(cs, v, i);
    if (n > 1) {
      i += static_cast<std::size_t>(n - 1);
      continue;
    }
    if (v[i] == '/' || v[i] == '\\' || is_control(v[i])) v[i] = '_';
  }
}

// A value taken into the directory part names directories below the place the literal text
// puts it: its control bytes become "_", its leading separators are dropped, a drive prefix
// (a letter and a colon) becomes the letter and "_", and a ".." component becomes "__".
void confine_directory_value(const Charset& cs, std::string& v) {
  if (!v.empty() && v[0] != '/' && v[0] != '\\' && (v.size() < 2 || v[1] != ':')) {
    bool plain = true;  // nothing to change: the common case
    for (std::size_t i = 0; i < v.size() && plain; ++i) {
      plain = !is_control(v[i]) && (v[i] != '.' || i + 1 == v.size() || v[i + 1] != '.');
    }
    if (plain) return;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int n = unit_at(cs, v, i);
    if (n > 1) {
      i += static_cast<std::size_t>(n - 1);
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
    if (i < v.size()) {
      const int n = unit_at(cs, v, i);
      if (n > 1) {
        i += static_cast<std::size_t>(n - 1);
        continue;
      }
    }
    if (i < v.size() && v[i] != '/' && v[i] != '\\') continue;
    if (i - start == 2 && v[start] == '.' && v[start + 1] == '.') v[start] = v[start + 1] = '_';
    start = i + 1;
  }
}

// Every separator of s from byte `from` on written as the host writes it, "/" (names as
// written).
void host_separators(const Charset& cs, std::string& s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\' && is_separator_at(cs, s, i)) s[i] = '/';
  }
}

// The work field and the layout rules of one template. Each column remembers whether a
// variable's value wrote it last.
struct Field {
  explicit Field(const Charset& charset) : cs(charset) {
    std::memset(col, ' ', kFieldWidth);
    col[kFieldWidth] = '\0';
  }
  const Charset& cs;
  char col[kFieldWidth + 1];
  char valued[kFieldWidth] = {};
  bool dotted = false;
  int start = 0;     // F: 0 for the name field, 8 after a "."
  char writing = 0;  // 1 while a value is placed

  int last() const { return dotted && start == 0 ? 7 : 10; }
  void set(int c, char byte) {
    col[c] = byte;
    valued[c] = writing;
  }

  // Left to right from column c, cut at the field's last column; a character of several
  // bytes that would be cut there leaves blanks in the columns left.
  void put_left(const std::string& text, int c) {
    int end = last();
    for (std::size_t i = 0; i < text.size() && c <= end;) {
      const int n = unit_at(cs, text, i);
      if (c + n - 1 > end) {
        while (c <= end) set(c++, ' ');
        return;
      }
      for (int k = 0; k < n; ++k) set(c++, text[i++]);
    }
  }

  // Right to left so that the text's last byte lands on column e; leading bytes that would
  // pass the field's first column are cut, a character cut there leaving blanks.
  void put_right(const std::string& text, int e) {
    int size = static_cast<int>(text.size());
    int first_col = e - size + 1;  // column of the text's first byte, before cutting
    for (int i = 0; i < size;) {
      const int n = unit_at(cs, text, static_cast<std::size_t>(i));
      const int c = first_col + i;
      if (c >= start) {
        for (int k = 0; k < n; ++k) set(c + k, text[static_cast<std::size_t>(i + k)]);
      } else {
        for (int k = start - c; k < n; ++k) set(c + k, ' ');
      }
      i += n;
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
  // A UTF-8 character across column 7 and 8 of a field without a "." would be split by the
  // dot: blanks take its place. (A double-byte character there is split, as it always was.)
  if (!f.dotted && f.cs.utf8()) {
    const auto* c = reinterpret_cast<const unsigned char*>(f.col);
    const std::size_t cut = f.cs.cut(c, kFieldWidth - 1, kNameWidth);
    if (cut < kNameWidth) {
      for (std::size_t k = cut; k < kNameWidth; ++k) f.col[k] = ' ';
      for (std::size_t k = kNameWidth; k < kFieldWidth - 1 && is_utf8_continuation(c[k]); ++k)
        f.col[k] = ' ';
    }
  }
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
void drop_doubled_backslashes(const Charset& cs, MarkedPath& p) {
  // Only a backslash that follows one can be dropped.
  if (p.text.find("\\\\") == std::string::npos) return;
  MarkedPath out(p.marked);
  out.text.reserve(p.text.size());
  bool prev_backslash = false;
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    const int n = unit_at(cs, p.text, i);
    if (n > 1) {
      for (int k = 0; k < n; ++k, ++i) out.append(p.text[i], p.marked && p.from_value(i));
      --i;
      prev_backslash = false;
      continue;
    }
    if (p.text[i] == '\\' && prev_backslash) continue;
    prev_backslash = p.text[i] == '\\';
    out.append(p.text[i], p.marked && p.from_value(i));
  }
  p = std::move(out);
}

// Whether the path, as the host opens it (its separators, and with DOS names the final dot
// of a name without extension dropped), stays in the directories that the template's
// literal text names: the leading directories written by literal text alone, wherever they
// are, and below them what the rest may name, never climbing above the first component
// that holds text from a value.
bool stays_in_literal_directories(const NameRules& rules, const MarkedPath& p) {
  const std::string& s = p.text;
  const Charset& cs = rules.charset;
  std::size_t end = s.size();
  // The host drops the final dot of the last component ("MAIL." is the file MAIL).
  std::size_t last = end;
  while (last > 0 && !is_separator_at(cs, s, last - 1)) --last;
  if (!rules.as_written && end - last > 1 && s[end - 1] == '.' &&
      !(end - last == 2 && s[last] == '.'))
    --end;
  int depth = 0;
  bool below_values = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= end; ++i) {
    if (i < end && !is_separator_at(cs, s, i)) continue;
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
bool ends_in_separator(const Charset& cs, const std::string& s) {
  if (s.empty()) return false;
  char c = s.back();
  if (c == ':' || c == '/') return true;
  return c == '\\' && is_separator_at(cs, s, s.size() - 1);
}

// build_directory_part into a marked path.
const char* directory_part(Arena& arena, VarStore& vars, const NameRules& rules, MarkedPath& result,
                           const char* text) {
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
      confine_directory_value(rules.charset, v);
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
  if (result.text.size() > start_size && !ends_in_separator(rules.charset, result.text))
    result.append(rules.as_written ? '/' : '\\', false);
  if (rules.as_written) host_separators(rules.charset, result.text, start_size);
  if (*p == '\\') ++p;
  return p;
}

// The placement that the item at p asks for, stepping past its operator.
Placement read_placement(const char*& p, int& n, int& field_start) {
  switch (*p) {
    case '"':
    case '(':
    case '[':
      return Placement::Plain;
    case '>':
      p = read_column_number(p + 1, n);
      return Placement::RightAligned;
    case '<':
      p = read_column_number(p + 1, n);
      return Placement::ByColumn;
    case '.':
      field_start = 8;
      ++p;
      return Placement::ByColumn;
    default:
      ++p;
      return Placement::ByColumn;
  }
}

// The template decoded in a copy: on the stack when it is short.
struct WorkCopy {
  explicit WorkCopy(const char* tmpl) {
    const std::size_t length = std::strlen(tmpl);
    if (length < sizeof small) {
      std::memcpy(small, tmpl, length + 1);
    } else {
      big.assign(tmpl, length);
      text = big.data();
    }
  }
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  char small[256];
  std::string big;
  char* text = small;
};

// The path of the template, with the marks of its bytes when `marked`.
MarkedPath lay_out(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                   const TemplateShape& shape, bool marked) {
  WorkCopy copy(tmpl);
  char* work = copy.text;
  Field field(rules.charset);
  field.dotted = shape.dotted;
  MarkedPath result(marked);
  const char* p = work;
  if (shape.directory) p = directory_part(arena, vars, rules, result, p);
  p = skip_blanks(p);

  int n = 1;  // the column number of the last "<" or ">"
  char value[kNameValueRoom];
  while (*p != '\0') {
    Placement how = read_placement(p, n, field.start);
    const char* after = p;
    if (*p == '"') {
      // unescape_in_place ends the decoded text inside the literal, before `after`.
      char* lit = work + (p - work) + 1;
      after = unescape_in_place(lit, '"');
      field.place(lit, how, n, false);
    } else if (*p == '(' || *p == '[') {
      after = expand_reference(arena, vars, p, value, sizeof value);
      std::string v(value);
      neutralize_separators(rules.charset, v);
      field.place(v, how, n, true);
    }
    p = next_word(after);
  }
  field_to_name(field, result);
  drop_doubled_backslashes(rules.charset, result);
  return result;
}

// One component of a name as written: a name and an extension of any length, each a row
// of columns (blank where nothing was written) with the marks of the bytes.
struct Component {
  struct Part {
    std::string text, marks;
  };
  Part name, ext;
  bool in_ext = false;

  Part& part() { return in_ext ? ext : name; }
  void put(std::size_t at, const std::string& text, bool from_value) {
    Part& f = part();
    if (f.text.size() < at + text.size()) {
      f.text.resize(at + text.size(), ' ');
      f.marks.resize(at + text.size(), 0);
    }
    text.copy(f.text.data() + at, text.size());
    std::fill_n(f.marks.begin() + static_cast<std::ptrdiff_t>(at), text.size(), from_value ? 1 : 0);
  }
  // Placed as in the classic field, with nothing cut: text runs on past the field's width,
  // and a right-aligned text longer than its room starts at the field's first column.
  void place(const std::string& text, Placement how, int n, int width, bool from_value) {
    std::size_t at = 0;
    switch (how) {
      case Placement::Plain:
        at = std::min(part().text.find(' '), part().text.size());
        break;
      case Placement::ByColumn:
        at = static_cast<std::size_t>(n - 1);
        break;
      case Placement::RightAligned: {
        const long first = static_cast<long>(width - n + 1) - static_cast<long>(text.size());
        at = first > 0 ? static_cast<std::size_t>(first) : 0;
        break;
      }
    }
    put(at, text, from_value);
  }
  // The component appended to the path: NAME, or NAME.EXT when the extension holds text,
  // blanks at the end dropped and those inside as "_".
  void append_to(MarkedPath& path) const {
    const std::size_t from = path.text.size();
    const std::size_t n = name.text.find_last_not_of(' ') + 1;
    const std::size_t e = ext.text.find_last_not_of(' ') + 1;
    path.append_field(name.text.data(), name.marks.data(), n);
    if (e > 0) {
      path.append('.', false);
      path.append_field(ext.text.data(), ext.marks.data(), e);
    }
    for (std::size_t i = from; i < path.text.size(); ++i) {
      if (path.text[i] == ' ') path.text[i] = '_';
    }
  }
};

// The path of the template with names as written: the directory part as in the classic
// layout, then the components that the separators of the literal text divide, each laid
// out as the classic field is, but with nothing cut.
MarkedPath lay_out_as_written(Arena& arena, VarStore& vars, const NameRules& rules,
                              const char* tmpl, const TemplateShape& shape, bool marked) {
  WorkCopy copy(tmpl);
  char* work = copy.text;
  MarkedPath result(marked);
  const char* p = work;
  if (shape.directory) p = directory_part(arena, vars, rules, result, p);
  const std::size_t name_from = result.text.size();
  p = skip_blanks(p);

  Component component;
  int n = 1;  // the column number of the last "<" or ">"
  char value[kDirectoryRoom];
  while (*p != '\0') {
    int field_start = component.in_ext ? 8 : 0;
    Placement how = read_placement(p, n, field_start);
    component.in_ext = field_start == 8;
    const int width = component.in_ext ? kExtWidth : shape.dotted ? kNameWidth : kUndottedWidth;
    const char* after = p;
    if (*p == '"') {
      char* lit = work + (p - work) + 1;
      after = unescape_in_place(lit, '"');
      // Each separator of the literal ends a component: the text after it begins the next.
      std::string text(lit);
      std::size_t piece = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator_at(rules.charset, text, i)) continue;
        const std::string part = text.substr(piece, i - piece);
        if (piece == 0) {
          component.place(part, how, n, width, false);
        } else {
          component.put(0, part, false);
        }
        if (i < text.size()) {
          component.append_to(result);
          result.append('/', false);
          component = Component{};
        }
        piece = i + 1;
      }
    } else if (*p == '(' || *p == '[') {
      after = expand_reference(arena, vars, p, value, sizeof value);
      std::string v(value);
      neutralize_separators(rules.charset, v);
      component.place(v, how, n, width, true);
    }
    p = next_word(after);
  }
  component.append_to(result);
  // The console keeps its DOS name "CON.".
  const std::string name = result.text.substr(name_from);
  if (name_from == 0 && name.size() == 3 && to_lower(static_cast<unsigned char>(name[0])) == 'c' &&
      to_lower(static_cast<unsigned char>(name[1])) == 'o' &&
      to_lower(static_cast<unsigned char>(name[2])) == 'n') {
    result.append('.', false);
  }
  if (result.text.empty()) result.append('.', false);
  return result;
}

MarkedPath lay_out_by_rules(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                            const TemplateShape& shape, bool marked) {
  return rules.as_written ? lay_out_as_written(arena, vars, rules, tmpl, shape, marked)
                          : lay_out(arena, vars, rules, tmpl, shape, marked);
}

std::string lay_out_name(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                         const TemplateShape& shape, bool* confined) {
  MarkedPath path = lay_out_by_rules(arena, vars, rules, tmpl, shape, false);
  if (confined != nullptr) {
    // Only a ".." component climbs: which bytes came from values is asked only then.
    *confined = path.text.find("..") == std::string::npos ||
                stays_in_literal_directories(
                    rules, lay_out_by_rules(arena, vars, rules, tmpl, shape, true));
  }
  return std::move(path.text);
}

}  // namespace

NameRules name_rules(const Options& opt) {
  NameRules rules;
  rules.as_written = opt.md != 0;
  rules.charset.encoding = opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis;
  return rules;
}

const char* build_directory_part(Arena& arena, VarStore& vars, const NameRules& rules,
                                 std::string& result, const char* text) {
  MarkedPath path(false);
  path.text = std::move(result);
  const char* rest = directory_part(arena, vars, rules, path, text);
  result = std::move(path.text);
  return rest;
}

TemplateShape template_shape(const char* tmpl) {
  std::string work(tmpl);
  TemplateShape shape;
  shape.dotted = find_unquoted(work.data(), '.') != nullptr;
  shape.directory = find_unquoted(work.data(), '\\') != nullptr;
  return shape;
}

std::string build_file_name(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                            const TemplateShape& shape) {
  return lay_out_name(arena, vars, rules, tmpl, shape, nullptr);
}

std::string build_file_name(Arena& arena, VarStore& vars, const NameRules& rules, const char* tmpl,
                            const TemplateShape& shape, bool& confined) {
  return lay_out_name(arena, vars, rules, tmpl, shape, &confined);
}

bool file_name_is_constant(const char* tmpl) {
  // Constant when no reference begins outside a literal.
  std::string work(tmpl);
  return find_unquoted(work.data(), '(') == nullptr && find_unquoted(work.data(), '[') == nullptr;
}

std::string build_file_name(Arena& arena, const Script& script, VarStore& vars,
                            const NameRules& rules, const char* tmpl, bool& confined) {
  auto& known = script.template_names;
  auto it = known.find(std::string_view(tmpl));
  if (it != known.end()) {
    if (it->second.constant) {
      confined = true;  // literal text alone
      return it->second.name;
    }
    return lay_out_name(arena, vars, rules, tmpl, template_shape(tmpl), &confined);
  }
  std::string name = lay_out_name(arena, vars, rules, tmpl, template_shape(tmpl), &confined);
  if (known.size() < 256) {
    bool constant = file_name_is_constant(tmpl);
    known.emplace(std::string(tmpl), Script::TemplateName{constant, constant ? name : ""});
  }
  return name;
}

std::string build_file_name(Arena& arena, const Script& script, VarStore& vars,
                            const NameRules& rules, const char* tmpl) {
  bool confined = true;
  return build_file_name(arena, script, vars, rules, tmpl, confined);
}

}  // namespace qor
