// Output files: marks, the existence test, the open-file cache, the alloutfile records with
// their line counts, the file-name variables and the display of opened names.
#include "output/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "messages/console.h"
#include "messages/fatal.h"
#include "output/collections.h"
#include "platform/dos_paths.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

namespace {

constexpr int kMarkOverwrite = 1;
constexpr int kMarkOverwriteOnce = 2;
constexpr int kMarkExisting = 4;
constexpr int kMarkNew = 8;

// The name that tells output files apart: ASCII letters in lower case, the bytes of a
// double-byte character as they are (exact names as they are). Two names are one file's when
// these agree.
std::string folded_name(const std::string& name, bool exact) {
  std::string f(name);
  if (exact) return f;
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
  for (std::size_t i = 0; i < sizeof kCon; ++i) {
    if (to_lower(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(kCon[i])) {
      return false;
    }
  }
  return true;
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

void show_name(const Options& opt, const Console& console, int state, const std::string& name) {
  if (opt.ld >= 0 && opt.dn != 0) {
    std::string lead(static_cast<std::size_t>(7 + (state > 0 ? state : 0)), ' ');
    lead += '+';
    console_puts(console, lead.c_str());
  } else {
    console_puts(console, "writing : ");
  }
  console_write(console, name.data(), name.size());
  console_puts(console, "\r\n");
}

// Sets the file-name variable and its four part variables. The parts of the name are kept
// in the output's hint when there is one: the next open of the same name need not split it.
// A name as written (the modern profile) has no drive, and its parts are whole.
void set_name_variables(Arena& arena, VarStore& vars, const char* var, const std::string& name,
                        bool as_written, OutputHint* hint) {
  set_variable(arena, vars, var, name.c_str(), static_cast<int>(name.size()), 0);
  PathParts own;
  WholePath own_whole;
  PathParts& parts = hint != nullptr ? hint->parts : own;
  WholePath& whole = hint != nullptr ? hint->whole : own_whole;
  if (hint == nullptr || hint->split_name != name) {
    if (as_written) {
      whole = split_path_whole(name);
      whole.dir.insert(0, whole.drive);
      whole.drive.clear();
      if (!whole.ext.empty()) whole.ext.erase(0, 1);
    } else {
      split_path(name.c_str(), parts);
    }
    if (hint != nullptr) hint->split_name = name;
  }
  const char* drive = as_written ? "" : parts.drive;
  const char* dir = as_written ? whole.dir.c_str() : parts.dir;
  const char* base = as_written ? whole.name.c_str() : parts.name;
  const char* ext = as_written            ? whole.ext.c_str()
                    : parts.ext[0] == '.' ? parts.ext + 1
                                          : parts.ext;
  // A fixed variable keeps the room it was first given: names as written get the host's.
  auto room = [as_written](const char* text, int classic, int host) {
    return as_written ? std::max(host, static_cast<int>(std::strlen(text)) + 1) : classic;
  };
  std::string v(" ");
  v += var;
  v[0] = 'V';
  set_fixed_variable(arena, vars, v.c_str(), drive, 3);
  v[0] = 'D';
  set_fixed_variable(arena, vars, v.c_str(), dir, room(dir, 66, 4096));
  v[0] = 'N';
  set_fixed_variable(arena, vars, v.c_str(), base, room(base, 9, 256));
  v[0] = 'E';
  set_fixed_variable(arena, vars, v.c_str(), ext, room(ext, 4, 256));
}

// The key of a name in the cache: every name of the console is one.
std::string cache_key(const char* name) {
  return is_console_name(name) ? std::string("\x01") : std::string(name);
}

int cache_limit() {
  long fds = host::open_files_allowed();
  long n = fds > 0 ? (fds - 64) * 3 / 4 : kMinCachedStreams;
  if (n > kMaxCachedStreams) n = kMaxCachedStreams;
  if (n < kMinCachedStreams) n = kMinCachedStreams;
  return static_cast<int>(n);
}

// The held stream of exactly this name (every name of the console is one), cached or
// loose, or null.
CachedStream* find_held(OutputFiles& o, const char* name) {
  std::string key = cache_key(name);
  auto it = o.by_name.find(key);
  if (it != o.by_name.end()) return &o.slots[static_cast<std::size_t>(it->second)];
  for (CachedStream& s : o.loose) {
    if (cache_key(s.name.c_str()) == key) return &s;
  }
  return nullptr;
}

// One more output holds the cached stream s.
host::File* hand_out(OutputFiles& o, CachedStream& s) {
  ++s.users;
  s.used = ++o.clock;
  return s.file;
}

// One output fewer holds the cached stream s of f; an idle stream among many keeps only a
// small buffer.
void give_back(OutputFiles& o, CachedStream& s, host::File* f) {
  if (s.users > 0 && --s.users == 0 && o.by_name.size() > kStreamsWithFullBuffers) {
    host::file_trim(f, kIdleBuffer);
  }
}

// The cached stream of the file, whatever name it was opened by, or null.
CachedStream* find_cached_id(OutputFiles& o, const host::FileId& id) {
  auto it = o.by_id.find(id);
  return it != o.by_id.end() ? &o.slots[static_cast<std::size_t>(it->second)] : nullptr;
}

// The held stream of the file, whatever name it was opened by, or null.
CachedStream* find_held_id(OutputFiles& o, const host::FileId& id) {
  if (CachedStream* s = find_cached_id(o, id)) return s;
  for (CachedStream& s : o.loose) {
    if (s.has_id && s.id == id) return &s;
  }
  return nullptr;
}

bool any_held(const OutputFiles& o) {
  return !o.by_name.empty() || !o.loose.empty();
}

// Takes a stream out of its slot: closed now when no output holds it, else when the last
// one hands it back.
void evict(OutputFiles& o, CachedStream& s) {
  CachedStream taken = std::move(s);
  // The slot is emptied first: a failing close ends the run.
  int index = static_cast<int>(&s - o.slots.data());
  s = CachedStream{};
  o.by_name.erase(cache_key(taken.name.c_str()));
  if (taken.has_id) {
    auto it = o.by_id.find(taken.id);
    if (it != o.by_id.end() && it->second == index) o.by_id.erase(it);
  }
  o.free_slots.push_back(index);
  if (taken.users > 0) {
    o.loose.push_back(std::move(taken));
  } else {
    host::file_close_later(taken.file);
  }
}

// Before a ">" open that must really reopen the file: the cached streams of the file (by
// this name or another) are closed, so that nothing buffered for it lands in the emptied
// file afterwards. Streams of other files stay open.
void release_file(OutputFiles& o, const char* name, bool have_id, const host::FileId& id) {
  auto named = o.by_name.find(cache_key(name));
  if (named != o.by_name.end()) evict(o, o.slots[static_cast<std::size_t>(named->second)]);
  if (have_id) {
    if (CachedStream* s = find_cached_id(o, id)) evict(o, *s);
  }
}

// What is known of which file a name is: asked tells that path_id was called already,
// known that it found the file.
struct Identity {
  bool asked = false;
  bool known = false;
  host::FileId id;
};

// A ">" open of a file whose cached stream no output holds: the stream is emptied and
// handed out again, as opening the file anew with "w+" would leave it. Null when there is
// no such stream; `who` then tells which file the name is, when that had to be asked.
host::File* reopen_emptied(OutputFiles& o, const char* name, Identity& who) {
  if (is_console_name(name)) return nullptr;
  CachedStream* s = nullptr;
  auto it = o.by_name.find(name);
  if (it != o.by_name.end()) {
    s = &o.slots[static_cast<std::size_t>(it->second)];
    if (s->named_at != host::removals_seen()) s = nullptr;  // the name may be another file now
  }
  if (s == nullptr) {
    who.asked = true;
    who.known = host::path_id(name, who.id);
    if (!who.known) return nullptr;
    s = find_cached_id(o, who.id);
    if (s == nullptr) return nullptr;
    if (s->name == name) s->named_at = host::removals_seen();
  }
  if (s->users > 0 || s->file->is_std) return nullptr;
  host::file_empty(s->file);
  s->users = 1;
  s->used = ++o.clock;
  return s->file;
}

// The mode of an output without marks: an existing file is appended to (opened "r+" at its
// end), a missing one created, in one open.
constexpr char kAppendOrCreate[] = "r+c";

host::File* open_stream(const char* name, const char* mode) {
  if (is_console_name(name)) return host::file_stdout();
  if (std::strcmp(mode, kAppendOrCreate) == 0) {
    host::File* f = host::file_open_or_create(name);
    if (f != nullptr || errno != ENOENT) return f;
    return open_make_dirs(name, "w+");  // a directory of the name is missing
  }
  // An existing file is appended to: opened at its end (it needs no directory made).
  if (mode[0] == 'r') return host::file_open_at_end(name, mode);
  host::File* f = open_make_dirs(name, mode);
  if (f != nullptr && mode[0] != 'w') host::file_seek(f, 0, SEEK_END);
  return f;
}

host::File* open_cached(OutputFiles& o, const char* name, const char* mode, Identity who);

}  // namespace

namespace {

// Reads the marks in front of the file-name template and steps past them.
int read_marks(const char*& p) {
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
  return marks;
}

// The stream of the hint's slot when that slot holds a stream of exactly this name: what
// cached_open finds for the name then, handed out as it would hand it out.
host::File* reuse_hinted(OutputFiles& o, const std::string& name, const OutputHint* hint) {
  if (hint == nullptr || hint->slot < 0 || static_cast<std::size_t>(hint->slot) >= o.slots.size()) {
    return nullptr;
  }
  CachedStream& s = o.slots[static_cast<std::size_t>(hint->slot)];
  if (s.file == nullptr || s.name != name) return nullptr;
  return hand_out(o, s);
}

// The cache slot that holds f under the name, or -1.
int slot_of(OutputFiles& o, const std::string& name, const host::File* f) {
  auto it = o.by_name.find(cache_key(name.c_str()));
  if (it == o.by_name.end() || o.slots[static_cast<std::size_t>(it->second)].file != f) return -1;
  return it->second;
}

// Opens the output of the name. A name that is not `confined` to the directories the
// template's literal text names is refused as a file that cannot be opened.
host::File* open_named(const Options& opt, Arena& arena, const Console& console, VarStore& vars,
                       OutputFiles& outputs, int state, int marks, const std::string& name,
                       bool confined, const char* line_var, const char* file_var,
                       OutputHint* hint) {
  host::File* f = nullptr;
  if (opt.no == 0) {
    bool reused = false;
    if (!confined) {
      f = nullptr;
    } else if (is_console_name(name.c_str())) {
      f = cached_open(outputs, name.c_str(), "w");
    } else {
      if ((marks & (kMarkExisting | kMarkNew)) != 0) {
        bool found = host::exists(name);
        if (((marks & kMarkExisting) && !found) || ((marks & kMarkNew) && found)) return nullptr;
      }
      bool ov = opt.ov != 0;
      // A name's record, once made, stays: later ">>" opens of the name append.
      bool recorded = hint != nullptr && hint->recorded && hint->recorded_name == name;
      if ((marks & kMarkOverwrite) && ov) {
        Identity who;
        f = reopen_emptied(outputs, name.c_str(), who);
        if (f == nullptr) {
          if (!who.asked) {
            who.asked = true;
            who.known = host::path_id(name.c_str(), who.id);
          }
          release_file(outputs, name.c_str(), who.known, who.id);
          f = open_cached(outputs, name.c_str(), "w+", who);
        }
      } else if ((marks & kMarkOverwriteOnce) && ov && !recorded &&
                 find_outfile(opt, arena, vars, outputs, name.c_str(), nullptr, nullptr) == 0) {
        f = cached_open(outputs, name.c_str(), "w+");
      } else {
        f = reuse_hinted(outputs, name, hint);
        reused = f != nullptr;
        if (f == nullptr) f = cached_open(outputs, name.c_str(), kAppendOrCreate);
      }
      if (hint != nullptr && (marks & kMarkOverwriteOnce) && ov && !recorded) {
        hint->recorded = true;
        hint->recorded_name = name;
      }
    }
    if (f == nullptr) {
      host::err_printf("can't open output file : %s\n", name.c_str());
      if (opt.bp != 0) beep(opt);
      ++outputs.lost;
      return nullptr;
    }
    if (hint != nullptr && !reused) hint->slot = slot_of(outputs, name, f);
    // Set at every open: a stream kept in the cache writes the line ends of the options as
    // they are now.
    f->lf_only = opt.nl != 0;
  }
  if (opt.do_ != 0) show_name(opt, console, state, name);
  if (file_var != nullptr) set_name_variables(arena, vars, file_var, name, opt.md != 0, hint);
  if (line_var != nullptr) find_outfile(opt, arena, vars, outputs, name.c_str(), line_var, f);
  return f;
}

}  // namespace

host::File* open_output(const Options& opt, Arena& arena, const Console& console,
                        const Script& script, VarStore& vars, OutputFiles& outputs, int state,
                        const char* spec, const char* line_var, const char* file_var) {
  const char* p = spec;
  int marks = read_marks(p);
  bool confined = true;
  std::string name = build_file_name(arena, script, vars, name_rules(opt), p, confined);
  return open_named(opt, arena, console, vars, outputs, state, marks, name, confined, line_var,
                    file_var, nullptr);
}

host::File* open_output(const Options& opt, Arena& arena, const Console& console,
                        const Script& script, VarStore& vars, OutputFiles& outputs, int state,
                        const char* spec, const char* line_var, const char* file_var,
                        OutputHint& hint) {
  if (!hint.ready) {
    const char* p = spec;
    hint.marks = read_marks(p);
    hint.tmpl = p;
    hint.constant = file_name_is_constant(p);
    if (hint.constant) {
      hint.name = build_file_name(arena, script, vars, name_rules(opt), p);
    } else {
      hint.shape = template_shape(p);
    }
    hint.ready = true;
  }
  // A name of literal text alone may name any directory.
  if (hint.constant)
    return open_named(opt, arena, console, vars, outputs, state, hint.marks, hint.name, true,
                      line_var, file_var, &hint);
  bool confined = true;
  std::string name = build_file_name(arena, vars, name_rules(opt), hint.tmpl, hint.shape, confined);
  return open_named(opt, arena, console, vars, outputs, state, hint.marks, name, confined, line_var,
                    file_var, &hint);
}

int find_outfile(const Options& opt, Arena& arena, VarStore& vars, OutputFiles& outputs,
                 const char* name, const char* line_var, host::File* f) {
  OutputFiles& o = outputs;
  OutFileRecord* record = nullptr;
  int existed = 0;
  try {
    bool added = false;
    const std::size_t n = o.folded_names.insert(folded_name(name, opt.md != 0), added);
    if (added) o.records.emplace_back();
    existed = !added;
    record = &o.records[n];
  } catch (const std::bad_alloc&) {
    fatal_error(405);
  }
  if (line_var != nullptr && (f != nullptr || opt.no != 0)) {
    std::uint32_t line = 0;
    if (opt.no == 0) {
      count_lines(*record, name, f);
      line = record->lines;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(line));
    set_variable(arena, vars, line_var, text, static_cast<int>(std::strlen(text)), 0);
  }
  return existed;
}

namespace {

// A free slot, making one when the cache is full by closing the stream handed out least
// recently of those no output holds; -1 when every slot is held.
int take_slot(OutputFiles& o) {
  if (o.limit == 0) o.limit = cache_limit();
  if (o.free_slots.empty() && static_cast<int>(o.slots.size()) < o.limit) {
    o.slots.reserve(static_cast<std::size_t>(o.limit));  // slots never move
    o.slots.emplace_back();
    return static_cast<int>(o.slots.size()) - 1;
  }
  if (o.free_slots.empty()) {
    CachedStream* oldest = nullptr;
    for (CachedStream& s : o.slots) {
      if (s.users == 0 && (oldest == nullptr || s.used < oldest->used)) oldest = &s;
    }
    if (oldest == nullptr) return -1;
    evict(o, *oldest);
  }
  int index = o.free_slots.back();
  o.free_slots.pop_back();
  return index;
}

// Closes the idle streams (the descriptors ran out), and waits for the closes given to the
// writer thread.
bool close_idle(OutputFiles& o) {
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr && s.users == 0) evict(o, s);
  }
  return host::finish_writes() == 0;
}

// cached_open with what is known of which file the name is.
host::File* open_cached(OutputFiles& o, const char* name, const char* mode, Identity who) {
  CachedStream* held = find_held(o, name);
  // Another name of a held file (other letter case, another path) gets its stream: two
  // streams writing one file would overwrite each other's lines.
  if (held == nullptr && !who.asked && !is_console_name(name) && any_held(o)) {
    who.asked = true;
    who.known = host::path_id(name, who.id);
  }
  if (held == nullptr && who.known) held = find_held_id(o, who.id);
  if (held != nullptr) return hand_out(o, *held);
  // A log of the run is never opened for writing: an open could empty it, a write make it
  // grow under its own read.
  if (!o.logs.reads_left.empty() && !is_console_name(name)) {
    if (!who.asked) {
      who.asked = true;
      who.known = host::path_id(name, who.id);
    }
    if (who.known && is_log(o.logs, who.id)) return nullptr;
  }
  int index = take_slot(o);
  host::File* f = open_stream(name, mode);
  if (f == nullptr && (errno == EMFILE || errno == ENFILE) && close_idle(o)) {
    f = open_stream(name, mode);
  }
  if (f == nullptr) {
    if (index >= 0) o.free_slots.push_back(index);
    return nullptr;
  }
  CachedStream entry{name, f, 1, false, {}, ++o.clock, host::removals_seen()};
  if (!f->is_std) {
    // The name was looked at before the open; a file it created is asked now.
    entry.has_id = who.known || host::file_id(f, entry.id);
    if (who.known) entry.id = who.id;
  }
  if (index < 0) {
    o.loose.push_back(entry);
    return f;
  }
  CachedStream& slot = o.slots[static_cast<std::size_t>(index)];
  slot = std::move(entry);
  o.by_name[cache_key(name)] = index;
  if (slot.has_id) o.by_id.emplace(slot.id, index);
  return f;
}

}  // namespace

host::File* cached_open(OutputFiles& outputs, const char* name, const char* mode) {
  return open_cached(outputs, name, mode, Identity{});
}

bool close_idle_outputs(OutputFiles& outputs) {
  return close_idle(outputs);
}

void close_output(OutputFiles& outputs, host::File* f) {
  if (f == nullptr) return;
  OutputFiles& o = outputs;
  for (std::size_t i = 0; i < o.loose.size(); ++i) {
    if (o.loose[i].file == f) {
      if (--o.loose[i].users <= 0) {
        o.loose.erase(o.loose.begin() + static_cast<std::ptrdiff_t>(i));
        host::file_close(f);
      }
      return;
    }
  }
  CachedStream* s = find_held(o, f->is_std ? "CON." : f->name.c_str());
  if (s == nullptr || s->file != f) {
    s = nullptr;
    for (CachedStream& c : o.slots) {
      if (c.file == f) {
        s = &c;
        break;
      }
    }
  }
  if (s != nullptr) {
    give_back(o, *s, f);
    return;
  }
  host::file_close(f);
}

void close_output(OutputFiles& outputs, host::File* f, int slot) {
  OutputFiles& o = outputs;
  if (f != nullptr && slot >= 0 && static_cast<std::size_t>(slot) < o.slots.size() &&
      o.slots[static_cast<std::size_t>(slot)].file == f) {
    // A stream is in one place only: in this slot, close_output would find it too.
    give_back(o, o.slots[static_cast<std::size_t>(slot)], f);
    return;
  }
  close_output(outputs, f);
}

void close_all_outputs(OutputFiles& outputs) {
  OutputFiles& o = outputs;
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr) evict(o, s);
  }
  // Every file complete, and a failed write of one of them reported.
  host::finish_writes();
}

void flush_outputs(OutputFiles& outputs) {
  OutputFiles& o = outputs;
  for (CachedStream& s : o.slots) {
    if (s.file != nullptr) host::file_flush(s.file);
  }
  for (CachedStream& s : o.loose) host::file_flush(s.file);
}

host::File* open_in_tmpdir(Collections& collections, const char* name) {
  std::string path = std::string(collections.dir) + name;
  return host::file_open_private(path, "a");
}

bool written_by_the_run(const OutputFiles& outputs, host::File* f) {
  host::FileId id;
  if (!host::file_id(f, id)) return false;
  if (outputs.by_id.count(id) != 0) return true;
  for (const CachedStream& s : outputs.loose) {
    if (s.has_id && s.id == id) return true;
  }
  return false;
}

void close_log_streams(OutputFiles& outputs, const host::FileId& id) {
  if (CachedStream* s = find_cached_id(outputs, id)) evict(outputs, *s);
}

}  // namespace qor
