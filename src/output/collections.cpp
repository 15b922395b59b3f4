// Temporary collections: one held in memory, the others in files of the run's own
// directory inside TMP; the memory collection spills into 999{999}.'~' when it outgrows its
// buffer.
#include "output/collections.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "messages/fatal.h"
#include "output/log_files.h"
#include "platform/host.h"

namespace qor {

namespace {

bool is_memory(const TmpHandle& h) {
  return h.memory;
}

// Copies what is left to read of `in` into dst. A read that fails is fatal error 102, with
// the system's error text: the lines would be lost.
void copy_rest(host::File* in, host::File* dst) {
  char buf[16384];
  for (;;) {
    long n = host::file_read_raw(in, buf, sizeof buf);
    if (n < 0) fatal_error(102);
    if (n == 0) return;
    if (host::file_write_raw(dst, buf, static_cast<std::size_t>(n)) != 0) return;
  }
}

// Writes the bytes of the collection file to dst untranslated, leaving the collection stream
// where it is for more appends. A stream of its own reads the file, so that the reads need
// not wait for what other streams hand to the writer thread; when no descriptor is left for
// one, the collection's own descriptor reads it from its start, and goes back to its end.
void copy_file(host::File* src, const std::string& path, host::File* dst) {
  // A collection that its buffer holds whole is copied from there: nothing reached the file.
  const char* held = nullptr;
  std::size_t n = 0;
  if (host::file_held_whole(src, &held, &n)) {
    if (n > 0) host::file_write_raw(dst, held, n);
    return;
  }
  if (host::file_flush(src) != 0) return;
  if (host::File* in = host::file_read_private(path)) {
    struct Closer {
      host::File* f;
      ~Closer() { host::file_close(f); }
    } closer{in};
    copy_rest(in, dst);
    return;
  }
  const long end = host::file_tell(src);
  if (end < 0 || host::file_seek(src, 0, SEEK_SET) != 0) fatal_error(102);
  copy_rest(src, dst);
  if (host::file_seek(src, end, SEEK_SET) != 0) fatal_error(102);
}

const std::string* path_of(const Collections& c, host::File* f) {
  if (f == c.spill) return &c.spill_path;
  for (const OpenCollectionFile& o : c.files) {
    if (o.file == f) return &o.path;
  }
  return nullptr;
}

// Takes the file off the record of open files; the path it was opened with, or empty.
std::string forget_file(Collections& c, host::File* f) {
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    if (c.files[i].file == f) {
      std::string path = std::move(c.files[i].path);
      c.files.erase(c.files.begin() + static_cast<std::ptrdiff_t>(i));
      return path;
    }
  }
  return {};
}

// Files are taken off the books and removed before they are closed: a close that fails
// ends the run, and nothing may be left behind then.
void close_spill(Collections& c) {
  if (c.spill == nullptr) return;
  host::File* f = c.spill;
  c.spill = nullptr;
  host::remove_private_file(c.spill_path);
  host::file_close(f);
}

void close_files(std::vector<OpenCollectionFile>& files) {
  std::vector<OpenCollectionFile> taken;
  taken.swap(files);
  for (const OpenCollectionFile& f : taken) host::remove_private_file(f.path);
  for (const OpenCollectionFile& f : taken) host::file_close(f.file);
}

// The run's own directory, made when it is first needed; false with errno set when it
// cannot be.
bool own_dir_ready(Collections& c) {
  if (c.own_dir.empty()) c.own_dir = host::make_private_dir(c.dir);
  return !c.own_dir.empty();
}

// Removes the run's own directory once nothing is left in it.
void remove_own_dir(Collections& c) {
  if (c.own_dir.empty() || c.spill != nullptr || !c.files.empty()) return;
  host::remove_private_dir(c.own_dir);
  c.own_dir.clear();
}

// A collection file that is a log of the run is not opened: reported as an output that
// cannot be opened.
bool refuse_log(Collections& c, const std::string& path) {
  if (c.logs == nullptr || c.logs->reads_left.empty()) return false;
  if (c.checked_at != c.logs->additions) {
    c.not_logs.clear();
    c.checked_at = c.logs->additions;
  }
  if (c.not_logs.count(path) != 0) return false;
  if (!path_is_log(*c.logs, path)) {
    c.not_logs.insert(path);
    return false;
  }
  host::err_printf("can't open output file : %s\n", path.c_str());
  ++c.lost;
  return true;
}

// Opens the spill file and moves the bytes held so far into it. False when the spill file
// is a log of the run.
bool open_spill(Collections& collections, bool lf_only) {
  Collections& c = collections;
  if (c.spill_refused) return false;
  if (!own_dir_ready(c)) fatal_error(102);
  c.spill_path = c.own_dir + tmp_name(collections, 999, 999);
  if (refuse_log(c, c.spill_path)) {
    c.spill_refused = true;
    return false;
  }
  c.spill = host::file_create_private(c.spill_path, "w+");
  if (c.spill == nullptr) fatal_error(102);
  c.spill->lf_only = lf_only;
  host::file_write_raw(c.spill, c.memory.get(), c.position);
  return true;
}

}  // namespace

Collections::~Collections() {
  close_spill(*this);
  close_files(files);
  remove_own_dir(*this);
}

void tmp_init(Collections& collections, unsigned size) {
  Collections& c = collections;
  c.memory.reset(size > 1 ? new (std::nothrow) char[size] : nullptr);
  c.size = c.memory ? size : 0;
  c.position = 0;
  c.memory_in_use = false;
}

const char* tmp_name(Collections& collections, int collected, int block) {
  // "%03u{%03u}.'~'", made by hand: a block start asks for a name per collection.
  std::string& name = collections.name;
  name.clear();
  auto number = [&name](unsigned v) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (; n < 3; ++n) digits[n] = '0';
    while (n > 0) name += digits[--n];
  };
  number(static_cast<unsigned>(collected));
  name += '{';
  number(static_cast<unsigned>(block));
  name += "}.'~'";
  return name.c_str();
}

TmpHandle tmp_open(Collections& collections, const char* path, const char* mode, bool lf_only) {
  Collections& c = collections;
  TmpHandle h;
  h.lf_only = lf_only;
  if (c.memory && !c.memory_in_use) {
    c.memory_in_use = true;
    c.position = 0;
    c.spill = nullptr;
    c.spill_refused = false;
    h.memory = true;
    return h;
  }
  if (!own_dir_ready(c)) return h;
  std::string p = c.own_dir + path;
  if (refuse_log(c, p)) {
    h.refused = true;
    return h;
  }
  c.files.reserve(c.files.size() + 1);  // so that recording the file cannot fail after the open
  h.file = host::file_create_private(p, mode);
  if (h.file != nullptr) h.file->lf_only = lf_only;
  if (h.file != nullptr) c.files.push_back(OpenCollectionFile{h.file, std::move(p)});
  return h;
}

int tmp_append(Collections& collections, const char* text, TmpHandle h) {
  Collections& c = collections;
  std::size_t n = std::strlen(text);
  if (!is_memory(h)) return h.file != nullptr ? host::file_write(h.file, text, n) : EOF;
  if (c.spill != nullptr) return host::file_write(c.spill, text, n);
  if (!c.memory) return EOF;  // given back while still held
  // Held as a text file holds it: every line feed as CR LF, or as it is with LF ends. A
  // CR LF pair is never split at the limit; the line feed then goes to the spill file,
  // which translates it.
  const std::size_t limit = c.size - 1;
  char* buf = c.memory.get();
  std::size_t i = 0;
  if (h.lf_only) {
    i = n < limit - c.position ? n : limit - c.position;
    std::memcpy(buf + c.position, text, i);
    c.position += i;
  }
  while (i < n && c.position < limit) {
    const char* nl = static_cast<const char*>(std::memchr(text + i, '\n', n - i));
    std::size_t run = nl != nullptr ? static_cast<std::size_t>(nl - (text + i)) : n - i;
    std::size_t take = run < limit - c.position ? run : limit - c.position;
    std::memcpy(buf + c.position, text + i, take);
    c.position += take;
    i += take;
    if (take < run || nl == nullptr) break;
    if (c.position + 2 > limit) break;
    buf[c.position++] = '\r';
    buf[c.position++] = '\n';
    ++i;
  }
  if (i == n) return 0;
  if (!open_spill(collections, h.lf_only)) return EOF;
  return host::file_write(c.spill, text + i, n - i);
}

int tmp_append_padded(Collections& collections, const char* text, std::size_t readable,
                      TmpHandle h) {
  Collections& c = collections;
  // A line that fits the memory whole, with its line end, is copied in one pass.
  const std::size_t limit = c.size - 1;
  if (is_memory(h) && c.spill == nullptr && c.memory && c.position < limit) {
    const long n = host::copy_padded_line(c.memory.get() + c.position, limit - c.position, text,
                                          readable, h.lf_only);
    if (n >= 0) {
      c.position += static_cast<std::size_t>(n);
      return 0;
    }
  }
  return tmp_append(collections, text, h);
}

long tmp_size(Collections& collections, TmpHandle h) {
  Collections& c = collections;
  host::File* f = is_memory(h) ? c.spill : h.file;
  if (f != nullptr) return host::file_tell(f);
  return is_memory(h) ? static_cast<long>(c.position) : 0;
}

void tmp_copy(Collections& collections, host::File* dst, TmpHandle h) {
  Collections& c = collections;
  host::File* f = is_memory(h) ? c.spill : h.file;
  if (f != nullptr) {
    const std::string* path = path_of(c, f);
    copy_file(f, path != nullptr ? *path : std::string(), dst);
  } else if (is_memory(h)) {
    host::file_write_raw(dst, c.memory.get(), c.position);
  }
}

void tmp_close(Collections& collections, TmpHandle h, const char* path) {
  Collections& c = collections;
  if (is_memory(h)) {
    c.position = 0;
    c.memory_in_use = false;
    c.spill_refused = false;
    close_spill(c);
    return;
  }
  if (h.file == nullptr) return;
  std::string opened = forget_file(c, h.file);
  host::remove_private_file(opened.empty() ? c.own_dir + path : opened);
  // What its buffer holds need not reach a file that no name reaches any more.
  const char* held = nullptr;
  std::size_t n = 0;
  if (host::file_held_whole(h.file, &held, &n)) host::file_empty(h.file);
  host::file_close(h.file);
}

void tmp_release(Collections& collections, int block_state) {
  for (CollectionSlot& s : collections.slots) {
    if (s.block_state != block_state || !s.handle) continue;
    TmpHandle h = s.handle;
    s.handle = TmpHandle{};
    // The memory collection has no name to give.
    tmp_close(collections, h,
              is_memory(h) ? "" : tmp_name(collections, s.collected_state, s.block_state));
  }
}

void tmp_release_all(Collections& collections) {
  Collections& c = collections;
  for (CollectionSlot& s : c.slots) s.handle = TmpHandle{};
  // Closed through the record of open files: a collection opened but not yet in a slot
  // is removed too.
  c.position = 0;
  c.memory_in_use = false;
  close_spill(c);
  close_files(c.files);
  remove_own_dir(c);
}

void tmp_free(Collections& collections) {
  Collections& c = collections;
  c.memory.reset();
  c.size = 0;
  c.position = 0;
  c.memory_in_use = false;
}

}  // namespace qor
