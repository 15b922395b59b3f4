// Patterns: the program's own regular-expression dialect. A pattern text compiles into a
// byte string of items (which may hold zero bytes, so it is copied by pattern_length), and
// match_pattern searches a line for the leftmost place where it matches.
#pragma once

#include <cstddef>
#include <vector>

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
  // How a "%" item reads the value a variable has now: set by the owner of the variables.
  // Without it a reference reads as the empty text.
  const char* (*expand)(void* owner, const char* ref, char* out, std::size_t size) = nullptr;
  void* expand_owner = nullptr;
};

// Compiles text[start..] up to the terminator into out (kPatternMax bytes). `sr` selects the
// anchoring mode. Returns the index of the terminator, or -1 (nothing printed).
int compile_pattern(const char* text, int start, char terminator, unsigned char* out, bool sr);
// Bytes of a compiled form up to and including its terminating zero.
std::size_t pattern_length(const unsigned char* compiled);
// Whether a match of the compiled form records groups in the group table.
bool pattern_has_groups(const unsigned char* compiled);
// Whether the compiled form refers to a variable, whose value a search reads.
bool pattern_reads_variables(const unsigned char* compiled);
// Offset of the leftmost match in the searched text, or -1.
int match_pattern(Options& opt, MatchState& match_state, const char* subject,
                  const unsigned char* compiled);

}  // namespace qor
