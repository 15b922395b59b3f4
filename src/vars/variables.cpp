// The variable store: a top-down splay tree of nodes in the arena, values on the heap.
#include "vars/variables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages/console.h"
#include "messages/fatal.h"
#include "platform/host.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"

namespace qor {

// One name of the tree. The name's bytes follow the node in the arena.
struct VarNode {
  char* value;  // heap storage, null until the first value
  int room;     // 0 no value, < 0 user variable of -room bytes, > 0 fixed-size of room bytes
  VarNode* right;
  VarNode* left;
  const char* name;
};

VarStore::~VarStore() {
  while (values != nullptr) {
    ValueBlock* prev = values->prev;
    std::free(values);
    values = prev;
  }
}

namespace {

// Key against stored name: "*" in the stored name stands for zero or more bytes of the key
// and "+" for one or more, so the names are equal from there on whatever follows in the key
// ("+" needs a byte of the key at its place); otherwise the first differing bytes decide.
int compare_var_name(const char* key, const char* stored) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(stored);
  for (;; ++k, ++s) {
    if (*s == '*') return 0;
    if (*s == '+' && *k != '\0') return 0;
    if (*k != *s) return *k < *s ? -1 : 1;
    if (*k == '\0') return 0;
  }
}

// Top-down splay of the tree for key: the node met last on the search path becomes the
// root. Returns the new root (null for an empty tree).
VarNode* splay(VarNode* t, const char* key) {
  if (t == nullptr) return nullptr;
  VarNode header{};
  VarNode* l = &header;  // right spine of the left tree hangs at header.right
  VarNode* r = &header;  // left spine of the right tree hangs at header.left
  for (;;) {
    int c = compare_var_name(key, t->name);
    if (c < 0) {
      if (t->left == nullptr) break;
      if (compare_var_name(key, t->left->name) < 0) {
        VarNode* y = t->left;  // rotate right
        t->left = y->right;
        y->right = t;
        t = y;
        if (t->left == nullptr) break;
      }
      r->left = t;  // link right
      r = t;
      t = t->left;
    } else if (c > 0) {
      if (t->right == nullptr) break;
      if (compare_var_name(key, t->right->name) > 0) {
        VarNode* y = t->right;  // rotate left
        t->right = y->left;
        y->left = t;
        t = y;
        if (t->right == nullptr) break;
      }
      l->right = t;  // link left
      l = t;
      t = t->right;
    } else {
      break;
    }
  }
  l->right = t->left;
  r->left = t->right;
  t->left = header.right;
  t->right = header.left;
  return t;
}

VarNode* new_node(Arena& arena, const char* name) {
  std::size_t n = std::strlen(name);
  VarNode* node = arena_new<VarNode>(arena);
  char* copy = node != nullptr ? arena_strndup(arena, name, n) : nullptr;
  if (copy == nullptr) fatal_error(402);
  node->name = copy;
  return node;
}

// Gives the node its first storage: room bytes holding the empty value.
char* give_storage(VarStore& vars, VarNode* node, int room) {
  void* mem = std::malloc(sizeof(ValueBlock) + static_cast<std::size_t>(room));
  if (mem == nullptr) fatal_error(406);
  ValueBlock* block = static_cast<ValueBlock*>(mem);
  block->prev = vars.values;
  vars.values = block;
  char* value = reinterpret_cast<char*>(block + 1);
  value[0] = '\0';
  node->value = value;
  return value;
}

int default_room(const char* name) {
  return is_upper(static_cast<unsigned char>(name[0])) ? kValueRoom : kSmallRoom;
}

// The end of s[start..len) without the blanks and full-width blanks after its last other
// character. Walked forwards by character, so that the second byte of a character is never
// taken for the start of a blank.
template <class Rules>
std::size_t end_of_text(Rules, const unsigned char* s, std::size_t start, std::size_t len) {
  std::size_t stop = start;
  std::size_t i = start;
  while (i < len) {
    if (s[i] == ' ') {
      i += 1;
    } else {
      const bool space = Rules::wide_blank(s + i) != 0;
      i += static_cast<std::size_t>(Rules::length_at(s + i, nullptr));
      if (!space) stop = i;
    }
  }
  return stop;
}

bool is_name_end(char c) {
  return c == ')' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\0';
}

void write_empty(char* out, std::size_t size) {
  if (size > 0) out[0] = '\0';
}

std::size_t name_hash(const char* name) {
  std::size_t h = 14695981039346656037ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = (h ^ *p) * 1099511628211ULL;
  }
  return h;
}

VarNode* index_find(const VarStore& v, const char* name) {
  if (v.index.empty()) return nullptr;
  const std::size_t mask = v.index.size() - 1;
  const std::size_t h = name_hash(name);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const VarStore::IndexEntry& e = v.index[i];
    if (e.node == nullptr) return nullptr;
    if (e.hash == h && std::strcmp(e.node->name, name) == 0) return e.node;
  }
}

void index_put(std::vector<VarStore::IndexEntry>& index, std::size_t h, VarNode* node) {
  const std::size_t mask = index.size() - 1;
  std::size_t i = h & mask;
  while (index[i].node != nullptr) i = (i + 1) & mask;
  index[i] = VarStore::IndexEntry{h, node};
}

// A new node joins the index, or ends it when its name covers others.
void index_add(VarStore& v, VarNode* node) {
  if (v.wild) return;
  if (std::strpbrk(node->name, "*+") != nullptr) {
    v.wild = true;
    v.index = std::vector<VarStore::IndexEntry>();
    v.indexed = 0;
    return;
  }
  if (2 * (v.indexed + 1) > v.index.size()) {
    std::vector<VarStore::IndexEntry> bigger(v.index.empty() ? 64 : 2 * v.index.size());
    for (const VarStore::IndexEntry& e : v.index) {
      if (e.node != nullptr) index_put(bigger, e.hash, e.node);
    }
    v.index.swap(bigger);
  }
  index_put(v.index, name_hash(node->name), node);
  ++v.indexed;
}

}  // namespace

VarNode* find_variable(Arena& arena, VarStore& vars, const char* name) {
  // Without names that cover others, a name equals one node or none: the index tells which,
  // and the tree is only walked to place a new node.
  if (!vars.wild) {
    if (VarNode* n = index_find(vars, name)) return n;
  }
  VarNode* t = splay(vars.root, name);
  if (t != nullptr) {
    int c = compare_var_name(name, t->name);
    if (c == 0) {
      vars.root = t;
      return t;
    }
    VarNode* node = new_node(arena, name);
    index_add(vars, node);
    if (c < 0) {
      node->left = t->left;
      node->right = t;
      t->left = nullptr;
    } else {
      node->right = t->right;
      node->left = t;
      t->right = nullptr;
    }
    vars.root = node;
    return node;
  }
  vars.root = new_node(arena, name);
  index_add(vars, vars.root);
  return vars.root;
}

const char* set_variable(Arena& arena, VarStore& vars, const char* name, const char* text,
                         int maxlen, int mode) {
  VarNode* node = find_variable(arena, vars, name);
  if (node->room > 0) return nullptr;
  if (node->room == 0) {
    int room = default_room(name);
    give_storage(vars, node, room);
    node->room = -room;
  }
  std::size_t s = mode == 1 ? std::strlen(node->value) : 0;
  std::size_t len = std::strlen(text);
  std::size_t n = maxlen < 0 ? 0 : static_cast<std::size_t>(maxlen);
  if (len < n) n = len;
  std::size_t free = static_cast<std::size_t>(-node->room) - s - 1;
  bool blank = false;
  if (free < n)
    n = vars.charset.room_cut(reinterpret_cast<const unsigned char*>(text), n, free, &blank);
  char* dst = node->value + s;
  std::memmove(dst, text, n);
  if (blank) dst[n++] = ' ';
  dst[n] = '\0';
  return node->name;
}

const char* set_variable_named(Arena& arena, VarStore& vars, const char* name_text,
                               const char* text, int maxlen, int mode) {
  char* buf = vars.name_buffer;
  if (parse_var_name(arena, vars, name_text, buf, sizeof vars.name_buffer) == nullptr)
    return nullptr;
  if (set_variable(arena, vars, buf, text, maxlen, mode) == nullptr) return nullptr;
  return buf;
}

char* set_fixed_variable(Arena& arena, VarStore& vars, const char* name, const char* text,
                         int min_room) {
  VarNode* node = nullptr;
  return set_fixed_variable_at(arena, vars, node, name, text, min_room);
}

char* set_fixed_variable_at(Arena& arena, VarStore& vars, VarNode*& node, const char* name,
                            const char* text, int min_room) {
  // Most group variables of a match are set empty: no length to measure, nothing to move.
  std::size_t len = text[0] == '\0' ? 0 : std::strlen(text);
  std::size_t r = len + 1;
  if (min_room > 0 && static_cast<std::size_t>(min_room) > r)
    r = static_cast<std::size_t>(min_room);
  // A name that names one node keeps it; with names that cover others, the tree decides
  // each time.
  if (node == nullptr || vars.wild) node = find_variable(arena, vars, name);
  if (node->room == 0) {
    give_storage(vars, node, static_cast<int>(r));
    node->room = static_cast<int>(r);
  } else if (node->room < 0 || r > static_cast<std::size_t>(node->room)) {
    return nullptr;
  }
  if (len != 0) std::memmove(node->value, text, len);
  node->value[len] = '\0';
  return node->value;
}

int variable_room(Arena& arena, VarStore& vars, const char* name_text) {
  char buf[kVarNameBuffer];
  if (parse_var_name(arena, vars, name_text, buf, sizeof buf) == nullptr) return 0;
  return find_variable(arena, vars, buf)->room;
}

bool variable_for_edit(Arena& arena, VarStore& vars, const char* name_text, VarEdit& edit) {
  if (vars.wild) return false;
  const char c = name_text[0];
  if (c == '=' || c == '^' || c == '_') return false;
  std::size_t n = 0;
  for (; name_text[n] != '\0'; ++n) {
    const char x = name_text[n];
    if (x == '(' || x == '[' || x == '*' || x == '+' || is_name_end(x)) return false;
  }
  if (n == 0 || n + 1 > kVarNameBuffer || n + 1 > sizeof vars.name_buffer) return false;
  VarNode* node = find_variable(arena, vars, name_text);
  if (node->room == 0) return false;
  edit = VarEdit{node->value, node->room, node->name};
  return true;
}

namespace {

const char* expand_reference_at(Arena& arena, VarStore& vars, const char* ref, char* out,
                                std::size_t size, bool& name_overflow);

}  // namespace

const char* parse_var_name(Arena& arena, VarStore& vars, const char* text, char* out,
                           std::size_t size) {
  long left = static_cast<long>(size);
  for (;;) {
    std::size_t a = 0;
    while (!is_name_end(text[a])) ++a;
    if (a == 0) {
      if (left < 1) return nullptr;
      *out = '\0';
      return text;
    }
    std::size_t k = 0;
    while (k < a && text[k] != '(' && text[k] != '[') ++k;
    left -= static_cast<long>(k);
    if (left < 1) return nullptr;
    std::memcpy(out, text, k);
    out += k;
    text += k;
    if (k == a) {
      *out = '\0';
      return text;
    }
    // A nested name that overflows makes this name overflow too. Parsing on over the
    // reference's text would repeat the failed expansion once per level of nesting, so the
    // time would double with each level.
    bool overflow = false;
    text = expand_reference_at(arena, vars, text, out, static_cast<std::size_t>(left), overflow);
    if (overflow) return nullptr;
    std::size_t got = std::strlen(out);
    out += got;
    left -= static_cast<long>(got);
    if (left < 1) return nullptr;
  }
}

const char* expand_reference(Arena& arena, VarStore& vars, const char* ref, char* out,
                             std::size_t size) {
  bool overflow = false;
  return expand_reference_at(arena, vars, ref, out, size, overflow);
}

namespace {

// The value of node for a reference with the given brackets and case mark into out (the
// node has a value).
void expand_value(const VarStore& vars, const VarNode* node, char open, char close, char case_mark,
                  char* out, std::size_t size) {
  const char* value = node->value;
  const unsigned char* v = reinterpret_cast<const unsigned char*>(value);
  std::size_t len = std::strlen(value);
  std::size_t start = 0;
  if (open == '(') {
    for (;;) {
      if (v[start] == ' ') {
        start += 1;
      } else if (const int w = vars.charset.wide_blank(v + start); w != 0) {
        start += static_cast<std::size_t>(w);
      } else {
        break;
      }
    }
  }
  std::size_t stop = len;
  if (close == ')') {
    stop = vars.charset.with_rules([&](auto rules) { return end_of_text(rules, v, start, len); });
  }
  std::size_t n = stop - start;
  if (n + 1 > size) {
    write_empty(out, size);
    return;
  }
  const unsigned char* src = v + start;
  if (case_mark == 0) {
    std::memcpy(out, src, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (is_lead(src[i]) && i + 1 < n && is_trail(src[i + 1])) {
        out[i] = static_cast<char>(src[i]);
        out[i + 1] = static_cast<char>(src[i + 1]);
        ++i;
      } else {
        out[i] = static_cast<char>(case_mark == '^' ? to_upper(src[i]) : to_lower(src[i]));
      }
    }
  }
  out[n] = '\0';
}

VarStore::RefMemo& memo_slot(VarStore& vars, const char* ref) {
  const auto a = reinterpret_cast<std::uintptr_t>(ref);
  return vars.ref_memos[(a ^ (a >> 6)) & 63];
}

// The memo of the reference at ref, when it holds this text and its node has a value.
const VarStore::RefMemo* memo_of(VarStore& vars, const char* ref) {
  if (vars.wild) return nullptr;
  const VarStore::RefMemo& m = memo_slot(vars, ref);
  if (m.ref != ref || m.node->room == 0) return nullptr;
  // Byte by byte, stopping at the first difference: the text may be shorter now.
  for (unsigned i = 0; i < m.compared; ++i) {
    if (ref[i] != m.text[i]) return nullptr;
  }
  return &m;
}

// expand_reference, telling the nested name parser whether the name did not fit.
const char* expand_reference_at(Arena& arena, VarStore& vars, const char* ref, char* out,
                                std::size_t size, bool& name_overflow) {
  if (const VarStore::RefMemo* m = memo_of(vars, ref)) {
    expand_value(vars, m->node, m->open, m->close, m->case_mark, out, size);
    return ref + m->length;
  }
  const char* p = ref;
  char open = 0;
  if (*p == '(' || *p == '[') open = *p++;
  bool self = false;
  if (*p == '=') {
    self = true;
    ++p;
  }
  char case_mark = 0;
  if (*p == '^' || *p == '_') case_mark = *p++;

  char name[kVarNameBuffer];
  const char* end = parse_var_name(arena, vars, p, name, sizeof name);
  if (end == nullptr) {
    name_overflow = true;
    write_empty(out, size);
    return p;
  }
  const char* name_end = end;
  char close = 0;
  if (*end == ')' || *end == ']') close = *end++;

  VarNode* node = find_variable(arena, vars, name);
  if (node->room == 0) {
    const char* env = host::env(name);
    if (env == nullptr) {
      if (self && size > 0) {
        std::size_t n = std::strlen(name);
        if (n > size - 1) n = size - 1;
        std::memcpy(out, name, n);
        out[n] = '\0';
      } else {
        write_empty(out, size);
      }
      return end;
    }
    set_fixed_variable(arena, vars, name, env, 0);
  }
  expand_value(vars, node, open, close, case_mark, out, size);

  // A plain name (no reference inside it) is remembered with its node.
  const auto compared = static_cast<std::size_t>(name_end - ref) + 1;
  const auto name_length = static_cast<std::size_t>(name_end - p);
  if (!vars.wild && compared <= sizeof(VarStore::RefMemo::text) &&
      std::memchr(p, '(', name_length) == nullptr && std::memchr(p, '[', name_length) == nullptr) {
    VarStore::RefMemo& m = memo_slot(vars, ref);
    m.ref = ref;
    m.node = node;
    m.compared = static_cast<unsigned char>(compared);
    m.length = static_cast<unsigned char>(end - ref);
    m.open = open;
    m.close = close;
    m.case_mark = case_mark;
    std::memcpy(m.text, ref, compared);
  }
  return end;
}

}  // namespace

const char* variable_value(VarStore& vars, const char* name) {
  if (!vars.wild) {
    VarNode* n = index_find(vars, name);
    return n != nullptr && n->room != 0 ? n->value : nullptr;
  }
  VarNode* t = splay(vars.root, name);
  vars.root = t;
  if (t == nullptr || compare_var_name(name, t->name) != 0 || t->room == 0) return nullptr;
  return t->value;
}

void show_assignment(const Options& opt, const Arena& arena, const Console& console,
                     const char* name, const char* value) {
  if (!opt.dv) return;
  console_puts(console, name);
  console_puts(console, " = ");
  console_puts(console, value);
  console_puts(console, "\r\n");
  if (opt.dm) arena_report(arena, console);
}

}  // namespace qor
