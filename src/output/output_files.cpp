// Output files: marks, the existence test, the open-file cache, the alloutfile records with
// their line counts, the file-name variables and the display of opened names.
#include "output/output_files.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "driver/context.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "support/console.h"
#include "support/fatal.h"
#include "support/paths.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

namespace {

constexpr int kMarkOverwrite = 1;
constexpr int kMarkOverwriteOnce = 2;
constexpr int kMarkExisting = 4;
constexpr int kMarkNew = 8;

// Names compared as DOS compares them: ASCII letters without regard to case; the two bytes
// of a double-byte character exactly (a second byte may look like a letter).
int compare_names(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  bool second = false;
  for (;; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (!second) {
      x = to_lower(x);
      y = to_lower(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
    second =
        !second && is_lead(x) && i + 1 < a.size() && is_trail(static_cast<unsigned char>(a[i + 1]));
  }
}

// The name as compare_names sees it: ASCII letters in lower case, the bytes of a
// double-byte character as they are. Two names compare equal when these agree.
std::string folded_name(const std::string& name) {
  std::string f(name);
  for (std::size_t i = 0; i < f.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (is_lead(c) && i + 1 < f.size() && is_trail(static_cast<unsigned char>(f[i + 1]))) {
      ++i;
    } else {
      f[i] = static_cast<char>(to_lower(c));
    }
  }
  return f;
}

bool is_console_name(const char* name) {
  static constexpr char kCon[] = "con.";
  for (int i = 0; i < 5; ++i) {
    if (to_lower(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(kCon[i])) {
      return false;
    }
  }
  return true;
}

// Top-down splay: the record whose name compares equal becomes the root, or the last node
// on the search path when there is none.
OutFileRecord* splay(OutFileRecord* t, const std::string& name) {
  if (t == nullptr) return nullptr;
  OutFileRecord header;
  OutFileRecord* left = &header;   // largest of the nodes known to be smaller
  OutFileRecord* right = &header;  // smallest of the nodes known to be greater
  for (;;) {
    int c = compare_names(name, t->name);
    if (c < 0) {
      if (t->less == nullptr) break;
      if (compare_names(name, t->less->name) < 0) {  // zig-zig: rotate right
        OutFileRecord* y = t->less;
        t->less = y->greater;
        y->greater = t;
        t = y;
        if (t->less == nullptr) break;
      }
      right->less = t;  // link right
      right = t;
      t = t->less;
    } else if (c > 0) {
      if (t->greater == nullptr) break;
      if (compare_names(name, t->greater->name) > 0) {  // zig-zig: rotate left
        OutFileRecord* y = t->greater;
        t->greater = y->less;
        y->less = t;
        t = y;
        if (t->greater == nullptr) break;
      }
      left->greater = t;  // link left
      left = t;
      t = t->greater;
    } else {
      break;
    }
  }
  left->greater = t->less;
  right->less = t->greater;
  t->less = header.greater;
  t->greater = header.less;
  return t;
}

// Counts the line feeds added to the file since the last count, reading the file (by the
// name it was opened with) as raw bytes through a handle of its own so that the output stream keeps
// its place. Standard output cannot be read back; its count stays where it is.
void count_lines(OutFileRecord& r, const char* name, host::File* f) {
  if (f->is_std) return;
  host::file_flush(f);
  host::File* in = host::file_open(name, "rb");
  if (in == nullptr) return;
  if (host::file_seek(in, r.counted, SEEK_SET) == 0) {
    char buf[1000];
    long pos = host::file_tell(in);
    while (host::file_gets(buf, sizeof buf, in) != nullptr) {
      // The bytes read may hold zero bytes: the position tells how many there were.
      long now = host::file_tell(in);
      if (now > pos && buf[now - pos - 1] == '\n') ++r.lines;
      pos = now;
    }
  }
  host::file_seek(in, 0, SEEK_END);
  long end = host::file_tell(in);
  r.counted = end >= 0 ? end : 0;
  host::file_close(in);
}

void show_name(Qor& q, int state, const std::string& name) {
  if (q.opt.ld >= 0 && q.opt.dn != 0) {
    std::string lead(static_cast<std::size_t>(7 + (state > 0 ? state : 0)), ' ');
    lead += '+';
    console_puts(q, lead.c_str());
  } else {
    console_puts(q, "writing : ");
  }
  console_write(q, name.data(), name.size());
  console_puts(q, "\r\n");
}

void set_name_variables(Qor& q, const char* var, const std::string& name) {
  set_variable(q, var, name.c_str(), static_cast<int>(name.size()), 0);
  PathParts parts;
  split_path(name.c_str(), parts);
  const char* ext = parts.ext[0] == '.' ? parts.ext + 1 : parts.ext;
  std::string v(" ");
  v += var;
  v[0] = 'V';
  set_fixed_variable(q, v.c_str(), parts.drive, 3);
  v[0] = 'D';
  set_fixed_variable(q, v.c_str(), parts.dir, 66);
  v[0] = 'N';
  set_fixed_variable(q, v.c_str(), parts.name, 9);
  v[0] = 'E';
  set_fixed_variable(q, v.c_str(), ext, 4);
}

// The held stream of exactly this name (every name of the console is one), cached or
// loose, or null.
CachedStream* find_held(OutputFiles& o, const char* name) {
  const std::string_view key(name);
  const bool console = is_console_name(name);
  auto same = [&](const std::string& held) {
    return held == key || (console && is_console_name(held.c_str()));
  };
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr && same(s.name)) return &s;
  }
  for (CachedStream& s : o.loose) {
    if (same(s.name)) return &s;
  }
  return nullptr;
}

// The held stream of the file, whatever name it was opened by, or null.
CachedStream* find_held_id(OutputFiles& o, const host::FileId& id) {
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr && s.has_id && s.id == id) return &s;
  }
  for (CachedStream& s : o.loose) {
    if (s.has_id && s.id == id) return &s;
  }
  return nullptr;
}

bool any_held(const OutputFiles& o) {
  for (const CachedStream& s : o.slots) {
    if (s.file != nullptr) return true;
  }
  return !o.loose.empty();
}

// Takes a stream out of its slot: closed now when no output holds it, else when the last
// one hands it back.
void evict(OutputFiles& o, CachedStream& s) {
  CachedStream taken = s;
  s = CachedStream{};  // emptied first: a failing close ends the run
  if (taken.users > 0) {
    o.loose.push_back(taken);
  } else {
    host::file_close(taken.file);
  }
}

// Before a ">" open: the cached streams of the file (by this name or another) are closed,
// so that the file is really reopened and emptied, and nothing buffered for it lands in the
// emptied file afterwards. Streams of other files stay open. Tells which file the name is.
bool release_file(OutputFiles& o, const char* name, host::FileId& id) {
  bool have_id = host::path_id(name, id);
  const CachedStream* named = find_held(o, name);
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr && (&s == named || (have_id && s.has_id && s.id == id))) {
      evict(o, s);
    }
  }
  return have_id;
}

host::File* open_stream(const char* name, const char* mode) {
  if (is_console_name(name)) return host::file_stdout();
  // An existing file is appended to: opened at its end (it needs no directory made).
  if (mode[0] == 'r') return host::file_open_at_end(name, mode);
  host::File* f = open_make_dirs(name, mode);
  if (f != nullptr && mode[0] != 'w') host::file_seek(f, 0, SEEK_END);
  return f;
}

// What is known of which file a name is: asked tells that path_id was called already,
// known that it found the file.
struct Identity {
  bool asked = false;
  bool known = false;
  host::FileId id;
};

host::File* open_cached(OutputFiles& o, const char* name, const char* mode, Identity who);

}  // namespace

host::File* open_output(Qor& q, int state, const char* spec, const char* line_var,
                        const char* file_var) {
  const char* p = spec;
  while (*p == ' ' || *p == '\t') ++p;
  int marks = 0;
  if (*p == '>') {
    ++p;
    marks = kMarkOverwrite;
    if (*p == '>') {
      ++p;
      marks = kMarkOverwriteOnce;
    }
  }
  if (*p == '+') {
    ++p;
    marks |= kMarkExisting;
  } else if (*p == '=') {
    ++p;
    marks |= kMarkNew;
  }
  std::string name = build_file_name(q, p);

  host::File* f = nullptr;
  if (q.opt.no == 0) {
    if (is_console_name(name.c_str())) {
      f = cached_open(q, name.c_str(), "w");
    } else {
      if ((marks & (kMarkExisting | kMarkNew)) != 0) {
        bool found = host::exists(name);
        if (((marks & kMarkExisting) && !found) || ((marks & kMarkNew) && found)) return nullptr;
      }
      bool ov = q.opt.ov != 0;
      if ((marks & kMarkOverwrite) && ov) {
        Identity who;
        who.asked = true;
        who.known = release_file(q.out, name.c_str(), who.id);
        f = open_cached(q.out, name.c_str(), "w+", who);
      } else if ((marks & kMarkOverwriteOnce) && ov &&
                 find_outfile(q, name.c_str(), nullptr, nullptr) == 0) {
        f = cached_open(q, name.c_str(), "w+");
      } else {
        f = cached_open(q, name.c_str(), "r+");
        if (f == nullptr) f = cached_open(q, name.c_str(), "w+");
      }
    }
    if (f == nullptr) {
      host::err_printf("can't open output file : %s\n", name.c_str());
      if (q.opt.bp != 0) beep();
      return nullptr;
    }
  }
  if (q.opt.do_ != 0) show_name(q, state, name);
  if (file_var != nullptr) set_name_variables(q, file_var, name);
  if (line_var != nullptr) find_outfile(q, name.c_str(), line_var, f);
  return f;
}

int find_outfile(Qor& q, const char* name, const char* line_var, host::File* f) {
  OutputFiles& o = q.out;
  std::string key(name);
  std::string folded = folded_name(key);
  auto known = o.by_folded_name.find(folded);
  int existed = known != o.by_folded_name.end();
  OutFileRecord* record = existed ? known->second : nullptr;
  if (!existed) {
    o.root = splay(o.root, key);
    OutFileRecord* r = new (std::nothrow) OutFileRecord;
    if (r == nullptr) fatal_error(405);
    try {
      r->name = key;
      o.by_folded_name.emplace(std::move(folded), r);
    } catch (const std::bad_alloc&) {
      delete r;
      fatal_error(405);
    }
    if (o.root != nullptr) {
      if (compare_names(key, o.root->name) < 0) {
        r->less = o.root->less;
        r->greater = o.root;
        o.root->less = nullptr;
      } else {
        r->greater = o.root->greater;
        r->less = o.root;
        o.root->greater = nullptr;
      }
    }
    o.root = r;
    record = r;
  }
  if (line_var != nullptr && (f != nullptr || q.opt.no != 0)) {
    std::uint32_t line = 0;
    if (q.opt.no == 0) {
      count_lines(*record, name, f);
      line = record->lines;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(line));
    set_variable(q, line_var, text, static_cast<int>(std::strlen(text)), 0);
  }
  return existed;
}

namespace {

// cached_open with what is known of which file the name is.
host::File* open_cached(OutputFiles& o, const char* name, const char* mode, Identity who) {
  CachedStream* held = find_held(o, name);
  // Another name of a held file (other letter case, another path) gets its stream: two
  // streams writing one file would overwrite each other's lines.
  if (held == nullptr && !who.asked && !is_console_name(name) && any_held(o)) {
    who.known = host::path_id(name, who.id);
  }
  if (held == nullptr && who.known) held = find_held_id(o, who.id);
  if (held != nullptr) {
    ++held->users;
    held->used = ++o.clock;
    return held->file;
  }
  // An empty slot, else the one handed out least recently of those no output holds.
  CachedStream* chosen = nullptr;
  for (CachedStream& s : o.slots) {
    if (s.file == nullptr) {
      chosen = &s;
      break;
    }
    if (s.users == 0 && (chosen == nullptr || s.used < chosen->used)) chosen = &s;
  }
  if (chosen != nullptr && chosen->file != nullptr) evict(o, *chosen);
  host::File* f = open_stream(name, mode);
  if (f == nullptr) return nullptr;
  CachedStream entry{name, f, 1, false, {}, ++o.clock};
  if (!f->is_std) {
    // The name was looked at before the open; a file it created is asked now.
    entry.has_id = who.known || host::file_id(f, entry.id);
    if (who.known) entry.id = who.id;
  }
  if (chosen == nullptr) {
    o.loose.push_back(entry);
  } else {
    *chosen = entry;
  }
  return f;
}

}  // namespace

host::File* cached_open(Qor& q, const char* name, const char* mode) {
  return open_cached(q.out, name, mode, Identity{});
}

void close_output(Qor& q, host::File* f) {
  if (f == nullptr) return;
  OutputFiles& o = q.out;
  for (CachedStream& s : o.slots) {
    if (s.file == f) {
      if (s.users > 0) --s.users;
      return;
    }
  }
  for (std::size_t i = 0; i < o.loose.size(); ++i) {
    if (o.loose[i].file == f) {
      if (--o.loose[i].users <= 0) {
        o.loose.erase(o.loose.begin() + static_cast<std::ptrdiff_t>(i));
        host::file_close(f);
      }
      return;
    }
  }
  host::file_close(f);
}

void close_all_outputs(Qor& q) {
  OutputFiles& o = q.out;
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr) evict(o, s);
  }
}

void flush_outputs(Qor& q) {
  OutputFiles& o = q.out;
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr) host::file_flush(s.file);
  }
  for (CachedStream& s : o.loose) host::file_flush(s.file);
}

host::File* open_in_tmpdir(Qor& q, const char* name) {
  std::string path = std::string(q.run.tmp_dir) + name;
  return host::file_open_private(path, "a");
}

}  // namespace qor
