// The keyword search: finding keys in a text with the word-boundary rules and collecting
// the canonical keywords into the key variable.
#include <cstring>

#include "messages/console.h"
#include "support/arena.h"
#include "support/charset.h"
#include "support/lexical.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

namespace {

enum ByteKind : unsigned char { kSingle = 0, kFirst = 1, kSecond = 2 };

bool is_pair(const unsigned char* s, std::size_t i) {
  return is_lead(s[i]) && is_trail(s[i + 1]);
}

// A searched text, with the kinds of its bytes when they were worked out beforehand.
struct Subject {
  const unsigned char* s;
  const unsigned char* kinds;  // null: judged by scanning, from origin on
  // Without kinds: a character start from which a scan finds the characters a scan from the
  // first byte finds, and whether the character that ends just before it is double-byte.
  int origin = 0;
  bool second_before = false;

  ByteKind kind(int i) const {
    if (kinds != nullptr) return static_cast<ByteKind>(kinds[i]);
    int k = 0;
    if (i == origin - 1) return second_before ? kSecond : kSingle;
    if (i >= origin) k = origin;
    while (k < i) {
      if (is_pair(s, static_cast<std::size_t>(k))) {
        if (k + 1 == i) return kSecond;
        k += 2;
      } else {
        ++k;
      }
    }
    return is_pair(s, static_cast<std::size_t>(i)) ? kFirst : kSingle;
  }
};

int single_class(unsigned char c) {
  if (is_alpha(c)) return 1;
  if (is_digit(c)) return 2;
  if (c >= 0xA6 && c <= 0xDF) return 3;
  return 0;
}

int double_class(unsigned char c0, unsigned char c1) {
  unsigned code = static_cast<unsigned>(c0) << 8 | c1;
  if ((code >= 0x8260 && code <= 0x8279) || (code >= 0x8281 && code <= 0x829A)) return 4;
  if (code >= 0x824F && code <= 0x8258) return 5;
  if (code >= 0x8340 && code <= 0x8396 && code != 0x837F) return 6;
  return 0;
}

// Class of the character that starts at i.
int class_at(const Subject& t, int i) {
  switch (t.kind(i)) {
    case kSingle:
      return single_class(t.s[i]);
    case kFirst:
      return double_class(t.s[i], t.s[i + 1]);
    default:
      return 0;
  }
}

// Class of the character that ends just before i (i > 0).
int class_before(const Subject& t, int i) {
  switch (t.kind(i - 1)) {
    case kSingle:
      return single_class(t.s[i - 1]);
    case kSecond:
      return i >= 2 ? double_class(t.s[i - 2], t.s[i - 1]) : 0;
    default:
      return 0;
  }
}

bool both(int x, int y, int c) {
  return x == c && y == c;
}

// The classes the rules of option kw compare, as bits; all of them when no rule is on.
constexpr unsigned kAllClasses = 0x7E;
unsigned compared_classes(const Options& opt) {
  const int kw = opt.kw;
  const bool extra = opt.ki == 0;
  unsigned m = 0;
  if (kw & 1) m |= 1u << 1 | (extra ? 1u << 4 : 0u);
  if (kw & 2) m |= 1u << 2 | (extra ? 1u << 5 : 0u);
  if (kw & 4) m |= 1u << 1 | 1u << 2 | (extra ? 1u << 4 | 1u << 5 : 0u);
  if (kw & 8) m |= 1u << 6 | (extra ? 1u << 3 : 0u);
  return m != 0 ? m : kAllClasses;
}

bool among(unsigned classes, int c) {
  return ((classes >> c) & 1) != 0;
}

// class_at and class_before for the rules that compare only the given classes: a character
// of another class is taken for class 0, which the rules do not compare either. Whether a
// byte begins or ends a character is only worked out when one of its readings is among
// them.
int class_at_among(const Subject& t, int i, unsigned classes) {
  const unsigned char c = t.s[i];
  if (!among(classes, single_class(c)) &&
      (c == '\0' || !among(classes, double_class(c, t.s[i + 1])))) {
    return 0;
  }
  return class_at(t, i);
}
int class_before_among(const Subject& t, int i, unsigned classes) {
  const unsigned char c = t.s[i - 1];
  if (!among(classes, single_class(c)) && (i < 2 || !among(classes, double_class(t.s[i - 2], c)))) {
    return 0;
  }
  return class_before(t, i);
}

// The word-boundary rules of option kw, given the classes of the character before a found
// key (b), its first (f) and last (l) characters and the one after it (a).
[[gnu::always_inline]] inline bool rules_reject(const Options& opt, int b, int f, int l, int a) {
  int kw = opt.kw;
  bool extra = opt.ki == 0;
  if (kw & 1) {
    if (both(b, f, 1) || both(l, a, 1)) return true;
    if (extra && (both(b, f, 4) || both(l, a, 4))) return true;
  }
  if (kw & 2) {
    if (both(b, f, 2) || both(l, a, 2)) return true;
    if (extra && (both(b, f, 5) || both(l, a, 5))) return true;
  }
  if (kw & 4) {
    if ((b == 2 && f == 1) || (l == 1 && a == 2)) return true;
    if (extra && ((b == 5 && f == 4) || (l == 4 && a == 5))) return true;
  }
  if (kw & 8) {
    if (both(b, f, 6) || both(l, a, 6)) return true;
    if (extra && (both(b, f, 3) || both(l, a, 3))) return true;
  }
  return false;
}

// The word-boundary rules for a key of length len found at offset, the characters' classes
// judged among the given ones.
bool boundary_rejects(SjisRules, const Options& opt, const Subject& t, int offset, int len,
                      unsigned classes) {
  int b = 0, f = 0;
  if (offset > 0) {
    b = class_before_among(t, offset, classes);
    f = class_at_among(t, offset, classes);
  }
  int e = offset + len;
  return rules_reject(opt, b, f, class_before_among(t, e, classes), class_at_among(t, e, classes));
}
// In UTF-8 the characters are found by stepping back from the key's ends; a combining mark
// takes the class of the character it follows, so a key ending before a mark ends inside a
// word.
bool boundary_rejects(Utf8Rules, const Options& opt, const Subject& t, int offset, int len,
                      unsigned) {
  int b = 0, f = 0;
  if (offset > 0) {
    b = utf8_class_before(t.s, offset);
    f = utf8_class_at(t.s, offset);
  }
  int e = offset + len;
  return rules_reject(opt, b, f, utf8_class_before(t.s, e), utf8_class_at(t.s, e));
}

// The search and the collection are written once over the character rules, which the
// public entry points choose by the key buffer's charset.
template <class Rules>
KeyRef find_in(Rules rules, const Options& opt, const Keywords& keys, const Subject& t, int offset,
               KeyRef& cursor) {
  if (cursor == 0) {
    if (t.s[offset] == '\0' || t.s[offset + 1] == '\0') return 0;  // no two-byte key word
    unsigned word = t.s[offset] | static_cast<unsigned>(t.s[offset + 1]) << 8;
    cursor = key_first_of(keys, word, t.s[offset + 2]);
    if (cursor == 0) return 0;
  } else {
    cursor = key_next_entry(keys, cursor);
  }
  const unsigned char* rest = t.s + offset + 2;
  for (; cursor != 0; cursor = key_next_entry(keys, cursor)) {
    const auto* key = reinterpret_cast<const unsigned char*>(key_entry_key(keys, cursor));
    // The node fixed the first two bytes; compare from the third, stopping at the text's
    // end (a key holds no zero byte).
    int i = 2;
    while (key[i] != '\0' && key[i] == rest[i - 2]) ++i;
    if (key[i] != '\0') continue;
    if (opt.kw == 0) return cursor;
    // Without byte kinds, which are then worked out by scanning, only the classes the rules
    // compare are judged; with them, every class: the answers are the same, and the second
    // way stays the reference of the first.
    const unsigned classes = t.kinds == nullptr ? compared_classes(opt) : kAllClasses;
    if (!boundary_rejects(rules, opt, t, offset, i, classes)) return cursor;
  }
  return 0;
}

// K compared with V from one of its words, over K's length, as unsigned bytes.
int compare_word(const char* k, std::size_t klen, const char* v) {
  for (std::size_t i = 0; i < klen; ++i) {
    auto a = static_cast<unsigned char>(k[i]);
    auto b = static_cast<unsigned char>(v[i]);
    if (a != b) return a < b ? -1 : 1;
    if (b == '\0') break;
  }
  return 0;
}

template <class Rules>
void collect_in(Rules rules, const Options& opt, Arena& arena, const Console& console,
                VarStore& vars, const Keywords& keys, const Subject& t, int offset,
                const char* var) {
  KeyRef cursor = 0;
  for (;;) {
    KeyRef entry = find_in(rules, opt, keys, t, offset, cursor);
    if (entry == 0) return;
    // K: the canonical and one blank (canonicals are cut to fit this area at load time).
    const char* canonical = key_entry_canonical(keys, entry);
    char kbuf[kKeyMax + 2];
    std::size_t klen = std::strlen(canonical);
    if (klen > kKeyMax) klen = kKeyMax;
    std::memcpy(kbuf, canonical, klen);
    kbuf[klen] = ' ';
    kbuf[klen + 1] = '\0';

    char v[kValueRoom];
    expand_reference(arena, vars, var, v, sizeof v);
    std::size_t vlen = std::strlen(v);

    // The place of K among V's words.
    const char* kw = kbuf;
    while (is_blank(*kw)) ++kw;
    std::size_t kwlen = std::strlen(kw);
    const char* word = next_word(v);
    int d = 1;
    while (*word != '\0') {
      int c = compare_word(kw, kwlen, word);
      if (c <= 0) {
        d = c;
        break;
      }
      word = next_word(word);
    }

    int room = variable_room(arena, vars, var);
    if (room >= 0 || vlen + klen + 3 >= static_cast<std::size_t>(-room)) return;
    if (d == 0) continue;

    const char* set;
    if (d < 0) {
      std::size_t before = static_cast<std::size_t>(word - v);
      set_variable_named(arena, vars, var, v, static_cast<int>(before), 0);
      set_variable_named(arena, vars, var, kbuf, static_cast<int>(klen + 1), 1);
      set_variable_named(arena, vars, var, " ", 1, 1);
      set = set_variable_named(arena, vars, var, word, kValueRoom, 1);
    } else {
      set_variable_named(arena, vars, var, " ", 1, 1);
      set = set_variable_named(arena, vars, var, kbuf, static_cast<int>(klen + 1), 1);
    }
    if (set == nullptr) continue;
    if (opt.dv) {
      const char* value = variable_value(vars, set);
      show_assignment(opt, arena, console, set, value != nullptr ? value : "");
    }
    if (opt.kc) {
      const auto* ck = reinterpret_cast<const unsigned char*>(key_entry_canonical_key(keys, entry));
      collect_in(rules, opt, arena, console, vars, keys, Subject{ck, nullptr}, 0, var);
    }
  }
}

// Whether collecting the keywords of entry's canonical key (option kc) just after entry's
// canonical went into the value can change nothing: every entry the search of that key could
// find has the same canonical, which the value now holds. collect_in's search is the
// reference.
bool canonical_key_adds_nothing(const Keywords& keys, KeyRef entry) {
  const auto* ck = reinterpret_cast<const unsigned char*>(key_entry_canonical_key(keys, entry));
  if (ck[0] == '\0' || ck[1] == '\0') return true;
  const KeyRef canonical = key_record::link(keys, entry, key_record::kEntryCanonical);
  const unsigned word = ck[0] | static_cast<unsigned>(ck[1]) << 8;
  for (KeyRef e = key_first_of(keys, word, ck[2]); e != 0; e = key_next_entry(keys, e)) {
    if (key_record::link(keys, e, key_record::kEntryCanonical) != canonical) return false;
  }
  return true;
}

// collect_in on a variable held for editing: the same value, changed where it lies instead
// of copied out and set again through its name for every keyword found. vlen is the value's
// length, kept up to date as keywords go in.
template <class Rules>
void collect_in_place(Rules rules, const Options& opt, Arena& arena, const Console& console,
                      const Keywords& keys, const Subject& t, int offset, VarEdit& var,
                      std::size_t& vlen) {
  const std::size_t room = static_cast<std::size_t>(-var.room);
  char* v = var.value;
  KeyRef cursor = 0;
  for (;;) {
    KeyRef entry = find_in(rules, opt, keys, t, offset, cursor);
    if (entry == 0) return;
    const char* canonical = key_entry_canonical(keys, entry);
    char kbuf[kKeyMax + 2];
    const std::size_t klen = strnlen(canonical, kKeyMax);
    std::memcpy(kbuf, canonical, klen);
    kbuf[klen] = ' ';
    kbuf[klen + 1] = '\0';

    const char* kw = kbuf;
    while (is_blank(*kw)) ++kw;
    const std::size_t kwlen = klen + 1 - static_cast<std::size_t>(kw - kbuf);
    const char* word = next_word(v);
    int d = 1;
    while (*word != '\0') {
      int c = compare_word(kw, kwlen, word);
      if (c <= 0) {
        d = c;
        break;
      }
      word = next_word(word);
    }

    if (vlen + klen + 3 >= room) return;
    if (d == 0) continue;

    // The room left three bytes beyond the new value, so nothing is cut.
    if (d < 0) {
      std::size_t before = static_cast<std::size_t>(word - v);
      std::memmove(v + before + klen + 2, v + before, vlen - before + 1);
      std::memcpy(v + before, kbuf, klen + 1);
      v[before + klen + 1] = ' ';
    } else {
      v[vlen] = ' ';
      std::memcpy(v + vlen + 1, kbuf, klen + 2);
    }
    vlen += klen + 2;
    if (opt.dv) show_assignment(opt, arena, console, var.name, v);
    if (opt.kc && !canonical_key_adds_nothing(keys, entry)) {
      const auto* ck = reinterpret_cast<const unsigned char*>(key_entry_canonical_key(keys, entry));
      collect_in_place(rules, opt, arena, console, keys, Subject{ck, nullptr}, 0, var, vlen);
    }
  }
}

// The same from the value as it is now.
template <class Rules>
void collect_in_place(Rules rules, const Options& opt, Arena& arena, const Console& console,
                      const Keywords& keys, const Subject& t, int offset, VarEdit& var) {
  if (var.room >= 0) return;
  std::size_t vlen = std::strlen(var.value);
  collect_in_place(rules, opt, arena, console, keys, t, offset, var, vlen);
}

}  // namespace

KeyRef find_keyword(const Options& opt, const Keywords& keys, const char* text, int offset,
                    KeyRef& cursor) {
  const Subject t{reinterpret_cast<const unsigned char*>(text), nullptr};
  return keys.charset.with_rules(
      [&](auto rules) { return find_in(rules, opt, keys, t, offset, cursor); });
}

template <class Rules>
void collect_keywords_at(Rules rules, const Options& opt, Arena& arena, const Console& console,
                         VarStore& vars, const Keywords& keys, const unsigned char* text,
                         const unsigned char* kinds, int offset, const char* key_variable) {
  collect_in(rules, opt, arena, console, vars, keys, Subject{text, kinds}, offset, key_variable);
}
template void collect_keywords_at(SjisRules, const Options&, Arena&, const Console&, VarStore&,
                                  const Keywords&, const unsigned char*, const unsigned char*, int,
                                  const char*);
template void collect_keywords_at(Utf8Rules, const Options&, Arena&, const Console&, VarStore&,
                                  const Keywords&, const unsigned char*, const unsigned char*, int,
                                  const char*);

template <class Rules>
void collect_keywords_in_place(Rules rules, const Options& opt, Arena& arena,
                               const Console& console, const Keywords& keys,
                               const unsigned char* text, const unsigned char* kinds, int offset,
                               bool second_before, VarEdit& key_variable) {
  collect_in_place(rules, opt, arena, console, keys, Subject{text, kinds, offset, second_before},
                   offset, key_variable);
}
template void collect_keywords_in_place(SjisRules, const Options&, Arena&, const Console&,
                                        const Keywords&, const unsigned char*, const unsigned char*,
                                        int, bool, VarEdit&);
template void collect_keywords_in_place(Utf8Rules, const Options&, Arena&, const Console&,
                                        const Keywords&, const unsigned char*, const unsigned char*,
                                        int, bool, VarEdit&);

void collect_keywords(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                      const Keywords& keys, const char* text, int offset,
                      const char* key_variable) {
  const Subject t{reinterpret_cast<const unsigned char*>(text), nullptr};
  keys.charset.with_rules([&](auto rules) {
    collect_in(rules, opt, arena, console, vars, keys, t, offset, key_variable);
  });
}

}  // namespace qor
