// The lexical operations every section compiler cuts its lines with: words, escapes, quoted
// strings, unquoted searches and bracket groups. They work in place on NUL-terminated byte
// strings and allocate nothing.
#pragma once

namespace qor {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Skips the rest of the current word and the blanks after it: the next word or the end.
// Started on a blank it skips only the blanks.
const char* next_word(const char* text);
inline char* next_word(char* text) {
  return const_cast<char*>(next_word(static_cast<const char*>(text)));
}
// 0-15 for a hexadecimal digit, -1 otherwise.
int hex_digit_value(int c);
// Decodes the escape whose backslash is at text[pos]; pos is left on its last character.
int decode_escape(const char* text, int& pos);
// Decodes escapes in place up to the terminator (or the end); writes a NUL where the decoded
// text ends. Returns the position after the terminator, or the end of the text.
char* unescape_in_place(char* text, char terminator);
// The first c outside double-quoted strings, or null.
char* find_unquoted(char* text, char c);
// The last "." outside double-quoted strings, or null; the text is cut at the first TAB or
// line feed outside quotes.
char* last_unquoted_dot(char* text);
// Just past the bracket group that opens at text ("(" and "[" share one depth).
const char* skip_bracket_group(const char* text);
void strip_trailing_tabs(char* text);

}  // namespace qor
