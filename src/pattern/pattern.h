// Patterns: the program's own regular-expression dialect. A pattern text compiles into a
// byte string of items (which may hold zero bytes, so it is copied by pattern_length), and
// match_pattern searches a line for the leftmost place where it matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/charset.h"
#include "support/limits.h"

namespace qor {

struct Options;

// The group table of the last searches, read by the variables step right after a match.
// Entries are never cleared; a search overwrites only the groups it passes.
struct MatchState {
  const char* searched = nullptr;     // the text the offsets refer to (subject or filtered copy)
  int group_start[kGroups + 1] = {};  // index 1..9
  int group_end[kGroups + 1] = {};
  int highest_closed = 0;
  std::vector<char> filtered;  // the em copy, sized to the subject
  // Scratch of a search: the places where the rest of its pattern failed (and those the
  // replay of a failed search went through, and in UTF-8 the places it steps back through),
  // kept so that a search allocates nothing once the vector has grown to the longest subject.
  std::vector<std::uint64_t> failures;
  // How a "%" item reads the value a variable has now: set by the owner of the variables.
  // Without it a reference reads as the empty text.
  const char* (*expand)(void* owner, const char* ref, char* out, std::size_t size) = nullptr;
  void* expand_owner = nullptr;
};

// The item codes of a form compiled for UTF-8 where a Shift-JIS one has "." "[" "_": any one
// character, a class and a negated class of characters. Their set holds each member's bytes,
// and for a range kUtf8Range followed by the bytes of its first and its last character.
// Being codes of their own, they cost the Shift-JIS items nothing.
inline constexpr unsigned char kUtf8Any = ':';
inline constexpr unsigned char kUtf8Class = '<';
inline constexpr unsigned char kUtf8NotClass = '>';
inline constexpr unsigned char kUtf8Range = 0xFF;  // starts no UTF-8 character

// Compiles text[start..] up to the terminator into out (kPatternMax bytes). `sr` selects the
// anchoring mode; `charset` the characters of "." and the classes, and of the literals, which
// in UTF-8 must be well-formed once their escapes are decoded. Returns the index of the
// terminator, or -1 (nothing printed).
int compile_pattern(const char* text, int start, char terminator, unsigned char* out, bool sr,
                    Charset charset = {});
// Bytes of a compiled form up to and including its terminating zero.
std::size_t pattern_length(const unsigned char* compiled);
// Whether a match of the compiled form records groups in the group table.
bool pattern_has_groups(const unsigned char* compiled);
// Whether the compiled form refers to a variable, whose value a search reads.
bool pattern_reads_variables(const unsigned char* compiled);
// Whether the compiled form is nothing but anchors, any-character items, literals, sets and
// their repeats: no group, no back-reference, no variable.
bool pattern_is_simple(const unsigned char* compiled);

// The literal a compiled form begins with (after its start anchor), which every match
// begins with. `bytes` is null when the form begins with another item or an empty literal.
struct LeadingLiteral {
  const unsigned char* bytes = nullptr;
  int length = 0;
  bool anchored = false;  // the form matches only at the start of the subject
  bool alone = false;     // nothing follows the literal
};
LeadingLiteral leading_literal(const unsigned char* compiled);

// An anchored form that begins with a literal cannot match a subject that begins with
// another byte: a search would fail there before it records anything. The subject is the
// text as the matcher sees it: with option em only the matcher can tell.
inline bool misses_at_first_byte(const unsigned char* compiled, const char* subject) {
  return compiled[0] == '^' && compiled[1] == '\'' && compiled[2] > 0 &&
         static_cast<unsigned char>(subject[0]) != compiled[3];
}

// Offset of the leftmost match in the searched text, or -1. The search tries the start
// offsets and steps back in repetitions by the characters of the run's text (option u8:
// UTF-8, else Shift-JIS), so a match never begins inside a character. The walk backtracks plainly
// until it has failed at as many places (an item after a repetition, a subject position) as
// the subject has positions, which most searches never do; from then on a form without
// back-references and variable references is walked with a record of the places where it
// failed, and never walked at one of them again. The offset and the group table are those of
// match_pattern_plain.
int match_pattern(const Options& opt, MatchState& match_state, const char* subject,
                  const unsigned char* compiled);
// The same search by plain backtracking, which walks a place again on every way of reaching
// it: the reference of the other two.
int match_pattern_plain(const Options& opt, MatchState& match_state, const char* subject,
                        const unsigned char* compiled);
// The same search with the record from its first failure on (plain for a form with
// back-references or variable references).
int match_pattern_recorded(const Options& opt, MatchState& match_state, const char* subject,
                           const unsigned char* compiled);

}  // namespace qor
