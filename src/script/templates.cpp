// Text templates: literals, bracket expressions and line ends, each literal or expression
// with its column rule; the name templates of variables blocks; the final command.
#include "script/templates.h"

#include <cstring>

#include "script/arena_records.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/sjis.h"

namespace qor {

namespace {

// Column numbers beyond this would not fit the 16-bit rule.
constexpr long kMaxColumn = 32766;

bool opens_element(char c) {
  return c == '"' || c == '(' || c == '[';
}

}  // namespace

TextElement** append_element(Arena& arena, TextElement** cell, int type, int rule,
                             const char* text) {
  auto* e = new_record<TextElement>(arena);
  e->type = type;
  e->rule = rule;
  e->text = text != nullptr ? copy_text(arena, text, std::strlen(text)) : nullptr;
  *cell = e;
  return &e->next;
}

int read_column_rule(const char* text, const char** after) {
  const bool left = text[0] == '<';
  const char* p = text + 1;
  int value;
  if (is_digit(static_cast<unsigned char>(*p))) {
    long n = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); ++p) {
      n = n * 10 + (*p - '0');
      if (n > kMaxColumn) n = kMaxColumn;
    }
    value = static_cast<int>(left ? n + 1 : -(n + 1));
  } else {
    value = left ? 10000 : -10000;
  }
  // Blanks after the rule; a line feed ends the template and is left for the caller.
  while (*p == ' ' || *p == '\t') ++p;
  if (after != nullptr) *after = p;
  return value;
}

TextElement** compile_text_template(Arena& arena, char* text, TextElement** cell) {
  char* p = text;
  while (*p != '\0' && *p != '\n') {
    int rule = 0;
    if (*p == '<' || *p == '>') {
      const char* after;
      rule = read_column_rule(p, &after);
      p = text + (after - text);
      // A rule that does not stand directly before an element is dropped.
      if (!opens_element(*p)) continue;
    }
    if (*p == '"') {
      char* start = p + 1;
      p = unescape_in_place(start, '"');
      cell = append_element(arena, cell, kElemLiteral, rule, start);
    } else if (*p == '(' || *p == '[') {
      const char* end = skip_bracket_group(p);
      auto* e = new_record<TextElement>(arena);
      e->type = kElemExpression;
      e->rule = rule;
      e->text = copy_text(arena, p, static_cast<std::size_t>(end - p));
      *cell = e;
      cell = &e->next;
      p = text + (end - text);
    } else {
      ++p;
    }
  }
  return cell;
}

void compile_name_template(Arena& arena, NameEntry** cell, char* text) {
  char* p = text;
  while (*p != '\0') {
    char* name = p;
    char* brace = std::strchr(p, '{');
    char* body = nullptr;
    if (brace == nullptr) {
      p += std::strlen(p);
    } else {
      *brace = '\0';
      body = brace + 1;
      // The template ends at the first "}" outside double-quoted strings.
      bool quoted = false;
      char* q2 = body;
      for (; *q2 != '\0'; ++q2) {
        if (quoted) {
          if (*q2 == '\\' && q2[1] != '\0') {
            ++q2;
          } else if (*q2 == '"') {
            quoted = false;
          }
        } else if (*q2 == '"') {
          quoted = true;
        } else if (*q2 == '}') {
          break;
        }
      }
      if (*q2 == '}') {
        *q2 = '\0';
        p = q2 + 1;
      } else {
        p = q2;
      }
    }
    auto* e = new_record<NameEntry>(arena);
    e->name = copy_text(arena, name, std::strlen(name));
    *cell = e;
    cell = &e->next;
    if (body != nullptr && *body != '\0') {
      TextElement** end = compile_text_template(arena, body, &e->tmpl);
      append_element(arena, end, kElemLineEnd, 0, nullptr);
    }
  }
}

void compile_final_command(Arena& arena, Script& script, char* text) {
  char* p = text;
  if (is_blank(*p)) p = next_word(p);
  p = next_word(p);  // the code "ex" and the blanks after it
  script.final_command = nullptr;
  TextElement** cell = &script.final_command;
  if (opens_element(*p)) {
    cell = compile_text_template(arena, p, cell);
  } else {
    cell = append_element(arena, cell, kElemLiteral, 0, p);
  }
  append_element(arena, cell, kElemLineEnd, 0, nullptr);
}

}  // namespace qor
