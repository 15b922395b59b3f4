// Keyword files: the key buffer, the normalization of keys, loading a file into the key tree
// and the dump of the keys.
#include "vars/keywords.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "messages/console.h"
#include "messages/fatal.h"
#include "platform/host.h"
#include "support/lexical.h"
#include "support/options.h"
#include "support/sjis.h"

namespace qor {

namespace {

using namespace key_record;

// --- normalization tables ------------------------------------------------------------------

// ASCII of the full-width forms whose lead byte is 0x81, by second byte; 0 where none.
constexpr std::array<unsigned char, 256> make_symbol_table() {
  std::array<unsigned char, 256> t{};
  constexpr unsigned char pairs[][2] = {
      {0x20, 0x40}, {0x21, 0x49}, {0x22, 0x68}, {0x23, 0x94}, {0x24, 0x90}, {0x25, 0x93},
      {0x26, 0x95}, {0x27, 0x66}, {0x28, 0x69}, {0x29, 0x6A}, {0x2A, 0x96}, {0x2B, 0x7B},
      {0x2C, 0x43}, {0x2D, 0x7C}, {0x2E, 0x44}, {0x2F, 0x5E}, {0x3A, 0x46}, {0x3B, 0x47},
      {0x3C, 0x83}, {0x3D, 0x81}, {0x3E, 0x84}, {0x3F, 0x48}, {0x40, 0x97}, {0x5B, 0x6D},
      {0x5C, 0x8F}, {0x5D, 0x6E}, {0x5E, 0x4F}, {0x5F, 0x51}, {0x60, 0x65}, {0x7B, 0x6F},
      {0x7C, 0x62}, {0x7D, 0x70}, {0x7E, 0x50},
  };
  for (const auto& p : pairs) t[p[1]] = p[0];
  return t;
}
constexpr std::array<unsigned char, 256> kSymbols = make_symbol_table();

// The ASCII character of a full-width form, or -1.
int fullwidth_ascii(unsigned char c0, unsigned char c1) {
  if (c0 == 0x81) return kSymbols[c1] != 0 ? kSymbols[c1] : -1;
  if (c0 == 0x82) {
    if (c1 >= 0x4F && c1 <= 0x58) return '0' + (c1 - 0x4F);
    if (c1 >= 0x60 && c1 <= 0x79) return 'A' + (c1 - 0x60);
    if (c1 >= 0x81 && c1 <= 0x9A) return 'a' + (c1 - 0x81);
  }
  return -1;
}

// Half-width katakana rows: the full-width code of the first byte of the row, the step
// between neighbours, and whether the voiced and semi-voiced marks merge.
struct KanaRow {
  unsigned char first, last;
  unsigned short base;
  unsigned char step;
  bool voiced, semi;
};
constexpr KanaRow kKanaRows[] = {
    {0xA6, 0xA6, 0x8392, 0, false, false}, {0xA7, 0xAB, 0x8340, 2, false, false},
    {0xAC, 0xAE, 0x8383, 2, false, false}, {0xAF, 0xAF, 0x8362, 0, false, false},
    {0xB0, 0xB0, 0x815B, 0, false, false}, {0xB1, 0xB5, 0x8341, 2, false, false},
    {0xB6, 0xC1, 0x834A, 2, true, false},  {0xC2, 0xC2, 0x8363, 0, true, false},
    {0xC3, 0xC4, 0x8365, 2, true, false},  {0xC5, 0xC9, 0x8369, 1, false, false},
    {0xCA, 0xCE, 0x836E, 3, true, true},   {0xCF, 0xD0, 0x837D, 1, false, false},
    {0xD1, 0xD3, 0x8380, 1, false, false}, {0xD4, 0xD6, 0x8384, 2, false, false},
    {0xD7, 0xDB, 0x8389, 1, false, false}, {0xDC, 0xDC, 0x838F, 0, false, false},
    {0xDD, 0xDD, 0x8393, 0, false, false}, {0xDE, 0xDF, 0x814A, 1, false, false},
};

// --- the key buffer ------------------------------------------------------------------------

std::uint32_t get32(const Keywords& k, KeyRef ref, std::uint32_t field) {
  return link(k, ref, field);
}
void put32(Keywords& k, KeyRef ref, std::uint32_t field, std::uint32_t v) {
  std::memcpy(at(k, ref) + field, &v, 4);
}
unsigned node_word(const Keywords& k, KeyRef node) {
  std::uint16_t w;
  std::memcpy(&w, at(k, node) + kNodeWord, 2);
  return w;
}

// A buffer that grows, enlarged so that n bytes are less than the free count: at least
// doubled, its records kept at their positions. False when the heap cannot give it.
bool grow_key_buffer(Keywords& k, std::uint32_t n) {
  constexpr std::uint64_t kMost = std::uint64_t{1} << 31;  // positions stay 32-bit
  const std::uint64_t need = std::uint64_t{k.fill} + n + 1;
  const std::uint64_t size = std::max<std::uint64_t>(std::uint64_t{k.size} * 2, need);
  if (need > kMost) return false;
  const auto bigger = static_cast<std::uint32_t>(std::min(size, kMost));
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bigger]);
  if (buffer == nullptr) return false;
  std::memcpy(buffer.get(), k.buffer.get(), k.fill);
  k.buffer = std::move(buffer);
  k.free += bigger - k.size;
  k.size = bigger;
  return true;
}

// Zero-filled bytes at the fill position; 0 unless the request is smaller than the free
// count, so that at least one byte always stays free.
KeyRef key_alloc(Keywords& k, std::uint32_t n) {
  if (k.buffer == nullptr) return 0;
  if (n >= k.free && !(k.grows && grow_key_buffer(k, n))) return 0;
  KeyRef ref = k.fill + 1;
  std::memset(k.buffer.get() + k.fill, 0, n);
  k.fill += n;
  k.free -= n;
  return ref;
}

// The buffer could not hold the file: the standard error report, then the end of the run.
[[noreturn]] void key_buffer_full() {
  int saved = errno;
  host::err_printf("%s: %s\n", "key buffer full\n", std::strerror(saved));
  abnormal_termination();
}

// A copy of n bytes of s and a terminator in the key buffer; a full buffer ends the run.
KeyRef key_strndup(Keywords& k, const char* s, std::size_t n) {
  KeyRef ref = key_alloc(k, static_cast<std::uint32_t>(n + 1));
  if (ref == 0) key_buffer_full();
  std::memcpy(at(k, ref), s, n);
  return ref;
}

void reset_key_buffer(Keywords& k) {
  k.fill = 0;
  k.free = k.size;
  k.root = 0;
  if (k.by_word.empty()) {
    k.by_word.resize(65536);
    k.first_of.resize(65536);
    k.present.resize(65536 / 64);
    k.word_roles.resize(65536);
    for (unsigned w = 0; w < 65536; ++w) {
      const bool pair = is_lead(static_cast<unsigned char>(w & 0xFF)) &&
                        is_trail(static_cast<unsigned char>(w >> 8));
      k.word_roles[w] = pair ? kWordPair : 0;
    }
  }
  for (std::uint16_t w : k.used_words) {
    k.by_word[w] = Keywords::Slot{};
    k.first_of[w] = Keywords::Head{};
    k.present[w >> 6] = 0;
    k.word_roles[w] &= static_cast<unsigned char>(~kWordKeys);
  }
  k.used_words.clear();
}

// Appends an entry for the key to the node of its key word, creating the node where the
// walk down the tree ends.
KeyRef insert_key(Keywords& k, const char* key, int len) {
  const auto* u = reinterpret_cast<const unsigned char*>(key);
  unsigned word = (len > 0 ? u[0] : 0u) | ((len > 1 ? u[1] : 0u) << 8);
  Keywords::Slot& slot = k.by_word[word];
  KeyRef node = slot.node;
  if (node == 0) {
    node = key_alloc(k, kNodeSize);
    if (node == 0) key_buffer_full();
    auto w16 = static_cast<std::uint16_t>(word);
    std::memcpy(at(k, node) + kNodeWord, &w16, 2);
    if (k.root == 0) {
      k.root = node;
    } else {
      KeyRef cur = k.root;
      for (;;) {
        std::uint32_t side = word < node_word(k, cur) ? kNodeSmaller : kNodeGreater;
        KeyRef next = get32(k, cur, side);
        if (next == 0) {
          put32(k, cur, side, node);
          break;
        }
        cur = next;
      }
    }
    slot.node = node;
    k.used_words.push_back(static_cast<std::uint16_t>(word));
  }
  KeyRef key_copy = key_strndup(k, key, static_cast<std::size_t>(len));
  KeyRef entry = key_alloc(k, kEntrySize);
  if (entry == 0) key_buffer_full();
  put32(k, entry, kEntryKey, key_copy);
  if (slot.last == 0) {
    put32(k, node, kNodeEntries, entry);
    k.first_of[word].first = entry;
    k.present[word >> 6] |= std::uint64_t{1} << (word & 63);
    if ((word >> 8) != 0) k.word_roles[word] |= kWordKeys;
  } else {
    put32(k, slot.last, kEntryNext, entry);
  }
  k.first_of[word].third |= len > 2 ? std::uint32_t{1} << (u[2] & 31) : ~std::uint32_t{0};
  slot.last = entry;
  return entry;
}

// At most n bytes of s, never the first bytes of a character without its last.
std::size_t cut_before_char(const Charset& charset, const char* s, std::size_t n) {
  return charset.cut(reinterpret_cast<const unsigned char*>(s), std::strlen(s), n);
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// One line of a keyword file: the canonical keyword and its synonyms.
void load_line(const Options& opt, Keywords& keys, char* p) {
  Keywords& k = keys;
  KeyRef canonical = 0;
  KeyRef canonical_key = 0;
  for (;;) {
    while (is_separator(*p)) ++p;
    if (*p == '\0') break;
    char* token;
    char* next;
    if (*p == '"') {
      token = p + 1;
      next = unescape_in_place(token, '"');
    } else {
      token = p;
      while (*p != '\0' && !is_separator(*p)) ++p;
      next = *p != '\0' ? p + 1 : p;
      *p = '\0';
    }
    char key[kKeyMax + 2];
    int len = make_key(opt, k.charset, token, key);
    KeyRef entry = insert_key(k, key, len);
    if (canonical == 0) {
      canonical = key_strndup(k, token, cut_before_char(k.charset, token, kKeyMax));
      canonical_key = key_strndup(k, key, static_cast<std::size_t>(len));
    }
    put32(k, entry, kEntryCanonical, canonical);
    put32(k, entry, kEntryCanonicalKey, canonical_key);
    p = next;
  }
}

// Reads one whole line (a line longer than one read is joined, so its later synonyms stay
// with its canonical keyword). A zero byte inside a line ends its text. False at the end.
bool read_line(host::File* f, std::string& line) {
  line.clear();
  bool got = false;
  bool cut = false;
  char buf[kKeyLine];
  for (;;) {
    std::memset(buf, 'x', sizeof buf);
    if (host::file_gets(buf, sizeof buf, f) == nullptr) return got;
    got = true;
    // The terminator the read wrote is the last zero byte of the buffer.
    std::size_t n = sizeof buf - 1;
    while (n > 0 && buf[n] != '\0') --n;
    std::size_t text = std::strlen(buf);
    if (!cut) line.append(buf, text);
    if (text < n) cut = true;
    if (n > 0 && buf[n - 1] == '\n') return true;
    if (n + 1 < sizeof buf) return true;  // a short read without a line feed: the end
  }
}

struct FileCloser {
  host::File* f;
  ~FileCloser() { host::file_close(f); }
};

}  // namespace

// --- normalization -----------------------------------------------------------------------------

int normalize_key_char(const unsigned char* s, unsigned char* out, int* used) {
  unsigned char c = s[0];
  if (is_lead(c) && is_trail(s[1])) {
    *used = 2;
    int a = fullwidth_ascii(c, s[1]);
    if (a >= 0) {
      out[0] = to_upper(static_cast<unsigned char>(a));
      return 1;
    }
    out[0] = c;
    out[1] = s[1];
    return 2;
  }
  *used = 1;
  if (c >= 0xA6 && c <= 0xDF) {
    for (const KanaRow& row : kKanaRows) {
      if (c < row.first || c > row.last) continue;
      unsigned code = row.base + static_cast<unsigned>(c - row.first) * row.step;
      if (c == 0xB3 && s[1] == 0xDE) {
        code = 0x8394;
        *used = 2;
      } else if (s[1] == 0xDE && row.voiced) {
        code += 1;
        *used = 2;
      } else if (s[1] == 0xDF && row.semi) {
        code += 2;
        *used = 2;
      }
      out[0] = static_cast<unsigned char>(code >> 8);
      out[1] = static_cast<unsigned char>(code & 0xFF);
      return 2;
    }
  }
  out[0] = to_upper(c);
  return 1;
}

namespace {

// How normalize_key_text takes a byte that begins a character.
enum TextRole : unsigned char {
  kTextEnd = 0,
  kTextSingle,  // a byte of its own: an ASCII letter upper-cased, any other kept
  kTextLead,    // a lead byte whose characters all stay as they are
  kTextLookUp,  // 0x81 and 0x82 (full-width forms of ASCII among them), half-width katakana
};
constexpr std::array<unsigned char, 256> kTextRoles = [] {
  std::array<unsigned char, 256> roles{};
  for (int c = 1; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    TextRole r = kTextSingle;
    if (u == 0x81 || u == 0x82 || (u >= 0xA6 && u <= 0xDF)) {
      r = kTextLookUp;
    } else if (is_lead(u)) {
      r = kTextLead;
    }
    roles[static_cast<std::size_t>(c)] = r;
  }
  return roles;
}();

// One bit per pair of bytes (first byte low) that is a double-byte character which
// normalizing keeps as it is (most of Japanese text): one look-up copies it whole. Under 0x82,
// second bytes above 0x9A are no full-width form of ASCII.
struct KeptPairs {
  std::array<std::uint64_t, 1024> bits{};
  // Worked out by the compiler: a run that normalizes nothing pays nothing for it.
  constexpr KeptPairs() {
    for (unsigned w = 0; w < 65536; ++w) {
      const auto c0 = static_cast<unsigned char>(w & 0xFF);
      const auto c1 = static_cast<unsigned char>(w >> 8);
      const bool kept = is_trail(c1) && (kTextRoles[c0] == kTextLead || (c0 == 0x82 && c1 > 0x9A));
      if (kept) bits[w >> 6] |= std::uint64_t{1} << (w & 63);
    }
  }
  constexpr bool has(unsigned w) const { return ((bits[w >> 6] >> (w & 63)) & 1) != 0; }
};
constexpr KeptPairs kKeptPairs;

}  // namespace

std::size_t normalize_key_text(const unsigned char* s, unsigned char* out) {
  std::size_t n = 0;
  for (;;) {
    const unsigned char c = s[0];
    const unsigned char role = kTextRoles[c];
    if (role == kTextSingle) {
      out[n++] = to_upper(c);
      ++s;
      continue;
    }
    if (role == kTextEnd) return n;
    // c is no terminator: the byte after it can be read.
    const unsigned char c1 = s[1];
    if (kKeptPairs.has(c | static_cast<unsigned>(c1) << 8)) {
      out[n] = c;
      out[n + 1] = c1;
      n += 2;
      s += 2;
      continue;
    }
    if (role == kTextLead || (c == 0x82 && c1 > 0x9A)) {  // a lead byte without its trail
      out[n++] = c;
      ++s;
      continue;
    }
    int used;
    n += static_cast<std::size_t>(normalize_key_char(s, out + n, &used));
    s += used;
  }
}

namespace {

// A token normalized into a key of at most kKeyMax bytes, by each encoding's rules.
int normalize_token(SjisRules, const unsigned char* s, unsigned char* out) {
  int n = 0;
  // Stop once 37 bytes are written: a two-byte character then still fits in 38.
  while (*s != '\0' && n < kKeyMax - 1) {
    int used;
    n += normalize_key_char(s, out + n, &used);
    s += used;
  }
  return n;
}
int normalize_token(Utf8Rules, const unsigned char* s, unsigned char* out) {
  // Characters are taken while they fit whole.
  int n = 0;
  while (*s != '\0') {
    unsigned char c[kKeyCharOut];
    int used;
    const int m = utf8_normalize_key_char(s, c, &used);
    if (n + m > kKeyMax) break;
    std::memcpy(out + n, c, static_cast<std::size_t>(m));
    n += m;
    s += used;
  }
  return n;
}

}  // namespace

int make_key(const Options& opt, const Charset& charset, const char* token, char* out) {
  int n;
  if (opt.ki) {
    const auto* s = reinterpret_cast<const unsigned char*>(token);
    auto* o = reinterpret_cast<unsigned char*>(out);
    n = charset.with_rules([&](auto rules) { return normalize_token(rules, s, o); });
  } else {
    n = static_cast<int>(cut_before_char(charset, token, kKeyMax + 1));
    std::memcpy(out, token, static_cast<std::size_t>(n));
  }
  out[n] = '\0';
  return n;
}

// --- the key buffer and files --------------------------------------------------------------

void key_buffer_init(Keywords& keys, int kilobytes, Charset charset, bool grows) {
  Keywords& k = keys;
  k.charset = charset;
  if (kilobytes < 0) fatal_error(403);
  std::uint32_t size = static_cast<std::uint32_t>(kilobytes) * 1024u;
  k.buffer.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (k.buffer == nullptr) fatal_error(403);
  k.size = size;
  k.fill = 0;
  k.free = size;
  k.root = 0;
  k.grows = grows;
}

void free_key_buffer(Keywords& keys) {
  Keywords& k = keys;
  k.buffer.reset();
  k.size = k.fill = k.free = 0;
  k.root = 0;
  k.loaded.clear();
  k.by_word = {};
  k.first_of = {};
  k.present = {};
  k.word_roles = {};
  k.used_words.clear();
}

const char* load_keyword_file(const Options& opt, const Console& console, Keywords& keys,
                              const char* name) {
  host::File* f = host::file_open(name, "r");
  if (f == nullptr) return nullptr;
  f->ctrl_z_ends = opt.md == 0;
  FileCloser closer{f};
  reset_key_buffer(keys);
  if (opt.do_) {
    console_puts(console, "reading keyword file : ");
    console_puts(console, name);
    console_puts(console, "\r\n");
  }
  std::string line;
  bool first = true;
  while (read_line(f, line)) {
    if (first && keys.charset.utf8() &&
        utf8_has_bom(reinterpret_cast<const unsigned char*>(line.data()), line.size())) {
      line.erase(0, kUtf8BomLength);
    }
    first = false;
    unsigned char c0 = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (c0 == ' ' || c0 == ';' || c0 == 0) continue;
    load_line(opt, keys, line.data());
  }
  return name;
}

void dump_keys(const Console& console, const Keywords& keys) {
  const Keywords& k = keys;
  // Greater side, the node's entries, smaller side; walked with a stack, since a keyword file
  // in key-word order makes the tree as deep as it has nodes.
  std::vector<KeyRef> stack;
  KeyRef cur = k.root;
  while (cur != 0 || !stack.empty()) {
    while (cur != 0) {
      stack.push_back(cur);
      cur = get32(k, cur, kNodeGreater);
    }
    cur = stack.back();
    stack.pop_back();
    for (KeyRef e = get32(k, cur, kNodeEntries); e != 0; e = get32(k, e, kEntryNext)) {
      console_puts(console, key_entry_key(k, e));
      console_puts(console, ":\r\n");
    }
    cur = get32(k, cur, kNodeSmaller);
  }
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lu bytes free in keyword buffer\n",
                        static_cast<unsigned long>(k.free));
  host::out_write(line, static_cast<std::size_t>(n));
}

}  // namespace qor
