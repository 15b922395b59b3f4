// Keyword files (the key buffer and key tree) and the keyword search that collects the
// canonical keywords of a block into the state's key variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/charset.h"
#include "vars/variables.h"

namespace qor {

struct Options;
struct Arena;
struct Console;
struct VarStore;

// A record in the key buffer: its position plus one, 0 for none. Nodes and entries are
// packed records of 32-bit links, so a buffer of a given size holds as many keys as the
// kilobytes of option bk promise:
//   node  (14 bytes): key word u16, greater, smaller, first entry
//   entry (16 bytes): key, canonical, canonical key, next entry
using KeyRef = std::uint32_t;

inline constexpr int kKeyMax = 38;      // bytes of a key, and of a canonical keyword
inline constexpr int kKeyWindow = 512;  // the keyword window's usual size
inline constexpr int kKeyCarry = 40;    // unsearched bytes carried to the next line
inline constexpr int kKeyLine = 256;    // keyword-file read size

// The unsearched text of one state's current block, the context first: two bytes in
// Shift-JIS; in UTF-8 the character before the unsearched text with its marks, so that the
// word-boundary rules see it whole.
struct KeyWindow {
  std::vector<unsigned char> text;  // grows past kKeyWindow only for very long lines
  int length = 0;                   // 0 while no block has started
  int context = 2;                  // bytes before the first unsearched one
  // The key variable held for editing from the block's first line on, and the name text it
  // was found by; held false while the variable goes through its name.
  bool held = false;
  VarEdit edit;
  std::string edit_name;
};

struct Keywords {
  Charset charset;  // the text's: keys and searched text are read and normalized by it
  std::unique_ptr<unsigned char[]> buffer;  // the key buffer (far memory)
  std::uint32_t size = 0;
  std::uint32_t fill = 0;  // next free position
  std::uint32_t free = 0;  // bytes still free
  bool grows = false;      // a full buffer grows (the modern profile) instead of ending the run
  KeyRef root = 0;         // the key tree
  std::string loaded;      // name of the file whose keys are loaded

  // The node of each key word and the last entry appended to it: the tree answers the same
  // questions, this only spares the search a walk down an unbalanced tree.
  struct Slot {
    KeyRef node = 0;
    KeyRef last = 0;
  };
  std::vector<Slot> by_word;  // 65536 slots once a file was loaded
  // For the search: the first entry of each key word, and one bit (of its low five bits) for
  // every third byte its keys hold, all bits for a two-byte key.
  struct Head {
    KeyRef first = 0;
    std::uint32_t third = 0;
  };
  std::vector<Head> first_of;
  std::vector<std::uint64_t> present;  // one bit per key word that has a node
  // Per key word, for the Shift-JIS window's step over characters: kWordPair when its two
  // bytes are one double-byte character, kWordKeys when a key of two or more bytes begins
  // with them.
  std::vector<unsigned char> word_roles;
  std::vector<std::uint16_t> used_words;  // slots to clear at the next load

  std::vector<KeyWindow> windows;    // one per state, made when first used
  std::vector<unsigned char> kinds;  // scratch: byte kinds of the searched window
};

// Allocates the key buffer of the given kilobytes, for keyword files and text of the given
// character rules; fatal error 403 when it cannot be had (a negative size is the huge request
// of "bk" without a number). A buffer that grows takes more of the heap when a keyword file
// needs it, so that only the machine's memory bounds it.
void key_buffer_init(Keywords& keys, int kilobytes, Charset charset, bool grows = false);
// Loads a keyword file into the emptied key buffer. The name, or null when the file cannot
// be opened (the keys loaded before then stay). A UTF-8 file's byte-order mark is skipped. A file
// the run writes itself is read as it is on disk: the caller flushes the outputs first.
const char* load_keyword_file(const Options& opt, const Console& console, Keywords& keys,
                              const char* name);
void free_key_buffer(Keywords& keys);

// One Shift-JIS character of s normalized into out (1 or 2 bytes written, returned); *used
// receives the bytes of s consumed (1 or 2). s must not be at its terminator. The UTF-8
// rules are utf8_normalize_key_char's (support/utf8.h).
int normalize_key_char(const unsigned char* s, unsigned char* out, int* used);
// Normalizes the text up to its terminator into out, which holds twice its length: the bytes
// normalize_key_char gives character by character. Returns the bytes written. Most
// double-byte characters stay as they are and are copied without the character's look-ups.
std::size_t normalize_key_text(const unsigned char* s, unsigned char* out);
// The key made from a token of text of the given rules (normalized when ki is on), at most
// kKeyMax + 1 bytes written to out (which holds kKeyMax + 2), never the first bytes of a
// character without its last. Returns its length.
int make_key(const Options& opt, const Charset& charset, const char* token, char* out);

// The next entry whose key matches text at offset, or 0; cursor 0 starts the search, and
// cursor becomes the entry returned.
KeyRef find_keyword(const Options& opt, const Keywords& keys, const char* text, int offset,
                    KeyRef& cursor);
// Adds the canonical keyword of every entry found at offset to the key variable.
void collect_keywords(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                      const Keywords& keys, const char* text, int offset, const char* key_variable);
// The same for the window, which has chosen the character rules (SjisRules or Utf8Rules,
// support/charset.h; they are the key buffer's): in Shift-JIS with the byte kinds of text
// worked out beforehand (0 single, 1 first, 2 second byte of a double-byte character,
// judged from text's first byte). In UTF-8 the kinds are not read: the characters are found
// from the bytes themselves.
template <class Rules>
void collect_keywords_at(Rules rules, const Options& opt, Arena& arena, const Console& console,
                         VarStore& vars, const Keywords& keys, const unsigned char* text,
                         const unsigned char* kinds, int offset, const char* key_variable);

// collect_keywords_at into a variable held for editing (variable_for_edit): its value is
// changed where it lies, with the same result, where the other looks the name up, copies the
// value out and sets it again for every keyword found. Kinds may be null when a scan from
// offset (a character start) finds the characters that a scan from text's first byte finds;
// second_before then tells whether the character that ends just before offset is
// double-byte.
template <class Rules>
void collect_keywords_in_place(Rules rules, const Options& opt, Arena& arena,
                               const Console& console, const Keywords& keys,
                               const unsigned char* text, const unsigned char* kinds, int offset,
                               bool second_before, VarEdit& key_variable);

// The node of a key word (first byte low, second high), 0 when none or the high byte is 0:
// one-byte keys never match.
inline KeyRef key_node(const Keywords& k, unsigned word) {
  if ((word >> 8) == 0 || k.root == 0 || k.by_word.empty()) return 0;
  return k.by_word[word].node;
}
// The first entry of that node, or 0; also 0 when no key of the node can match a text whose
// third byte is `third`, so the search need not read the entries.
inline KeyRef key_first_of(const Keywords& k, unsigned word, unsigned char third) {
  if ((word >> 8) == 0 || k.present.empty()) return 0;
  if (((k.present[word >> 6] >> (word & 63)) & 1) == 0) return 0;
  const Keywords::Head& h = k.first_of[word];
  return ((h.third >> (third & 31)) & 1) != 0 ? h.first : 0;
}

inline constexpr unsigned char kWordPair = 1;
inline constexpr unsigned char kWordKeys = 2;
// The role bits of a key word (first byte low); 0 before a file was loaded.
inline unsigned key_word_role(const Keywords& k, unsigned word) {
  return k.word_roles.empty() ? 0u : k.word_roles[word];
}

// False when no key can be found at s: the first look-up of the search, which most places
// of a text fail (a key has at least two bytes).
inline bool key_may_start(const Keywords& k, const unsigned char* s) {
  if (s[0] == '\0' || s[1] == '\0') return false;
  return key_first_of(k, s[0] | static_cast<unsigned>(s[1]) << 8, s[2]) != 0;
}

// Fields of the packed records.
namespace key_record {
inline constexpr std::uint32_t kNodeSize = 14;
inline constexpr std::uint32_t kNodeWord = 0;
inline constexpr std::uint32_t kNodeGreater = 2;
inline constexpr std::uint32_t kNodeSmaller = 6;
inline constexpr std::uint32_t kNodeEntries = 10;
inline constexpr std::uint32_t kEntrySize = 16;
inline constexpr std::uint32_t kEntryKey = 0;
inline constexpr std::uint32_t kEntryCanonical = 4;
inline constexpr std::uint32_t kEntryCanonicalKey = 8;
inline constexpr std::uint32_t kEntryNext = 12;

inline unsigned char* at(const Keywords& k, KeyRef ref) {
  return k.buffer.get() + (ref - 1);
}
inline KeyRef link(const Keywords& k, KeyRef ref, std::uint32_t field) {
  KeyRef v;
  std::memcpy(&v, at(k, ref) + field, sizeof v);
  return v;
}
inline const char* text(const Keywords& k, KeyRef ref, std::uint32_t field) {
  return reinterpret_cast<const char*>(at(k, link(k, ref, field)));
}
}  // namespace key_record

inline KeyRef key_first_entry(const Keywords& k, KeyRef node) {
  return key_record::link(k, node, key_record::kNodeEntries);
}
inline KeyRef key_next_entry(const Keywords& k, KeyRef entry) {
  return key_record::link(k, entry, key_record::kEntryNext);
}
// Fields of a key entry.
inline const char* key_entry_key(const Keywords& k, KeyRef entry) {
  return key_record::text(k, entry, key_record::kEntryKey);
}
inline const char* key_entry_canonical(const Keywords& k, KeyRef entry) {
  return key_record::text(k, entry, key_record::kEntryCanonical);
}
inline const char* key_entry_canonical_key(const Keywords& k, KeyRef entry) {
  return key_record::text(k, entry, key_record::kEntryCanonicalKey);
}

// Option ds: every key followed by ":" on the console, greater key words first, then the
// free count of the key buffer.
void dump_keys(const Console& console, const Keywords& keys);

}  // namespace qor
