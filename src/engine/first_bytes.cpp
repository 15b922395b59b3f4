// Working out the first-byte filters of the script's block lists.
#include "engine/first_bytes.h"

#include <cstring>

#include "pattern/pattern.h"

namespace qor {

namespace {

// The byte of a literal least likely to be common in log text: blanks are most common,
// then lower-case letters and digits, then the others.
unsigned char rare_byte(const unsigned char* lit, int n) {
  auto rank = [](unsigned char b) {
    if (b == ' ') return 0;
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return 1;
    return 2;
  };
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (rank(lit[i]) > rank(lit[best])) best = i;
  }
  return lit[best];
}

// Whether no pattern of the list sets groups or reads a variable.
bool is_plain(const Block* list) {
  for (const Block* blk = list; blk != nullptr; blk = blk->next) {
    for (const BlockLine* l = blk->lines; l != nullptr; l = l->next) {
      if (pattern_has_groups(l->pattern) || pattern_reads_variables(l->pattern)) return false;
    }
  }
  return true;
}

// Which lines that list can match: their first bytes, and bytes they must hold.
void tell_first_bytes(FirstBytes& f, const Block* list) {
  f = FirstBytes{};
  f.list = list;
  f.any = false;
  for (const Block* blk = list; blk != nullptr; blk = blk->next) {
    const BlockLine* l = blk->lines;
    if (l == nullptr) continue;  // a block without lines matches nothing
    const LeadingLiteral lit = leading_literal(l->pattern);
    bool must = (l->flags & kLineMustNotMatch) == 0;
    if (must && lit.anchored && lit.bytes != nullptr) {
      f.bits[lit.bytes[0] >> 6] |= std::uint64_t{1} << (lit.bytes[0] & 63);
      continue;
    }
    // A match of a pattern led by a literal begins with the whole literal: the line holds
    // each of its bytes. A literal holding a zero byte is left to the matcher.
    if (must && !lit.anchored && lit.bytes != nullptr && f.held < FirstBytes::kHeld &&
        std::memchr(lit.bytes, 0, static_cast<std::size_t>(lit.length)) == nullptr) {
      f.held_bytes[f.held++] = rare_byte(lit.bytes, lit.length);
      continue;
    }
    f = FirstBytes{};
    f.list = list;
    return;
  }
}

void first_bytes_of(FirstBytes& f, const Block* list) {
  tell_first_bytes(f, list);
  f.plain = is_plain(list);
}

}  // namespace

void work_out_filters(const Script& sc, LineFilters& lf) {
  for (int c = 0; c <= sc.highest_state; ++c) {
    const StateRecord& st = sc.states[c];
    first_bytes_of(lf.head_first[c], st.head_blocks);
    first_bytes_of(lf.begin_first[c], st.begin_blocks);
    first_bytes_of(lf.tail_first[c], st.tail_blocks);
  }
  for (StateSet& row : lf.no_list_matches) row = StateSet{};
  for (int c = 0; c <= sc.highest_state; ++c) {
    const std::array<ListKind, 3> kinds = list_kinds(lf, sc.states[c], c);
    for (int x = 0; x < 256; ++x) {
      auto b = static_cast<unsigned char>(x);
      bool may = false;
      for (const auto& [list, f] : kinds) may = may || (list != nullptr && f->may_begin(list, b));
      if (!may) lf.no_list_matches[x].add(c);
    }
  }
  lf.held_count = 0;
  for (int c = 0; c <= sc.highest_state; ++c) {
    const std::array<ListKind, 3> kinds = list_kinds(lf, sc.states[c], c);
    bool told = true;
    bool by_held = false;
    for (const auto& [list, f] : kinds) {
      if (list == nullptr) continue;
      told = told && !f->any;
      by_held = by_held || f->held > 0;
    }
    if (!told || !by_held) continue;
    StateFilter& sf = lf.held_filters[lf.held_count++];
    sf = StateFilter{};
    sf.state = c;
    for (int k = 0; k < 3; ++k) sf.lists[k] = kinds[k].first;
    for (const auto& [list, f] : kinds) {
      if (list == nullptr) continue;
      for (int w = 0; w < 4; ++w) sf.bits[w] |= f->bits[w];
      for (int i = 0; i < f->held; ++i) {
        const unsigned char b = f->held_bytes[i];
        if (std::memchr(sf.held_bytes, b, static_cast<std::size_t>(sf.held)) == nullptr) {
          sf.held_bytes[sf.held++] = b;
        }
      }
    }
  }
  first_bytes_of(lf.delete_first, sc.delete_blocks);
  first_bytes_of(lf.noout_first, sc.noout_blocks);
  for (int x = 0; x < 256; ++x) {
    lf.no_delete_step[x] = !may_begin(lf.delete_first, sc.delete_blocks, x) &&
                           !may_begin(lf.noout_first, sc.noout_blocks, x);
  }
}

}  // namespace qor
