// Path helpers on DOS names.
#include "platform/dos_paths.h"

#include <cstring>

#include "support/arena.h"
#include "support/sjis.h"

namespace qor {

const char* env_dir(Arena& arena, const char* name) {
  const char* v = host::env(name);
  if (v == nullptr) return nullptr;
  std::size_t n = std::strlen(v);
  // The test for a zero length comes first because v[n - 1] would otherwise read before the
  // string. A variable that is set but empty therefore yields an empty copy, not null.
  if (n == 0 || v[n - 1] == '\\' || v[n - 1] == '/' || v[n - 1] == ':')
    return arena_strdup(arena, v);
  // Two bytes beyond the value: one for the separator, one for the terminator.
  char* p = static_cast<char*>(arena_alloc(arena, n + 2));
  if (p == nullptr) return nullptr;
  std::memcpy(p, v, n);
  p[n] = host::exact_names() ? '/' : '\\';
  p[n + 1] = '\0';
  return p;
}

namespace {

// True when the byte at i is a separator: "/" or a backslash that is not a second byte.
bool is_separator(std::string_view s, std::size_t i) {
  if (s[i] == '/') return true;
  if (s[i] != '\\') return false;
  // In Shift-JIS the backslash code can be the second half of a character. A lead-range byte
  // before it is not proof, since that byte may itself be a second byte: in 83 5C the 5C belongs
  // to the character, while in 83 83 5C it stands alone and separates.
  return !(i > 0 && is_lead(static_cast<unsigned char>(s[i - 1])) &&
           !is_second_byte_at(reinterpret_cast<const unsigned char*>(s.data()), i - 1));
}

// `room` counts the terminator and must be at least 1, or room - 1 would wrap around.
void copy_cut(char* dst, std::size_t room, const std::string& src) {
  std::size_t n = src.size() < room - 1 ? src.size() : room - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

WholePath split_path_whole(std::string_view path) {
  WholePath p;
  std::size_t end = path.size();
  // Extension: the last dot of the last component.
  std::size_t i = end;
  std::size_t name_start = 0;
  while (i > 0) {
    --i;
    if (is_separator(path, i)) {
      name_start = i + 1;
      break;
    }
    // A colon ends the drive only at index 1; anywhere else it stays part of the name.
    if (path[i] == ':' && i == 1) {
      name_start = 2;
      break;
    }
  }
  std::string_view last = path.substr(name_start);
  std::size_t dot = last.rfind('.');
  // The last dot decides, and the extension keeps it: "a.tar.gz" gives "a.tar" and ".gz", and
  // ".cfg" gives an empty name.
  if (dot != std::string_view::npos) {
    p.ext = std::string(last.substr(dot));
    p.name = std::string(last.substr(0, dot));
  } else {
    p.name = std::string(last);
  }
  std::string_view head = path.substr(0, name_start);
  // The directory keeps its closing separator: "A:\DIR\F.TXT" has name_start 7 and gives "A:",
  // "\DIR\", "F" and ".TXT".
  if (head.size() >= 2 && head[1] == ':') {
    p.drive = std::string(head.substr(0, 2));
    p.dir = std::string(head.substr(2));
  } else {
    p.dir = std::string(head);
  }
  return p;
}

void split_path(const char* path, PathParts& parts) {
  parts = PathParts{};
  std::string_view s(path);
  if (s.size() > 79) s = s.substr(0, 79);
  WholePath w = split_path_whole(s);
  copy_cut(parts.drive, sizeof parts.drive, w.drive);
  copy_cut(parts.dir, sizeof parts.dir, w.dir);
  copy_cut(parts.name, sizeof parts.name, w.name);
  copy_cut(parts.ext, sizeof parts.ext, w.ext);
}

namespace {

std::string merge(const std::string& drive, const std::string& dir, const std::string& name,
                  const std::string& ext) {
  std::string out;
  if (!drive.empty()) {
    out += drive[0];
    out += ':';
  }
  out += dir;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') out += '\\';
  out += name;
  // The dot is written even without an extension, so "FILE" comes out as "FILE.".
  out += '.';
  out += (!ext.empty() && ext[0] == '.') ? ext.substr(1) : ext;
  return out;
}

}  // namespace

std::string merge_path(const PathParts& parts) {
  std::string ext = parts.ext;
  // The dot goes before the cut to three characters; otherwise ".TXT" would shrink to ".TX".
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return merge(parts.drive, parts.dir, std::string(parts.name).substr(0, 8), ext.substr(0, 3));
}

std::string merge_path_whole(const WholePath& parts) {
  return merge(parts.drive, parts.dir, parts.name, parts.ext);
}

int make_dirs(const std::string& path) {
  if (host::is_directory(path)) return 0;
  if (host::make_dir(path) == 0) return 0;
  // The last separator or ":", scanning back to the second character at the earliest.
  std::size_t i = path.size();
  std::size_t found = std::string::npos;
  while (i > 1) {
    --i;
    if (path[i] == ':' || is_separator(path, i)) {
      found = i;
      break;
    }
  }
  if (found == std::string::npos || path[found] == ':') return -1;
  if (found > 0 && path[found - 1] == ':') return -1;  // the root of a drive
  // Each call passes a strictly shorter prefix, so the recursion ends. Parents are made from the
  // outermost inwards as the calls return.
  if (make_dirs(path.substr(0, found)) != 0) return -1;
  // A failed creation still counts as success when the directory is there by now.
  return host::make_dir(path) == 0 || host::is_directory(path) ? 0 : -1;
}

host::File* open_make_dirs(const std::string& name, const char* mode, FileOpener open) {
  if (host::File* f = open(name, mode)) return f;
  WholePath w = split_path_whole(name);
  const std::string& d = w.dir;
  // A lone root separator, or a directory whose last component ends in a dot such as "..\", is not
  // created.
  if (d.size() >= 2 && (d.back() == '\\' || d.back() == '/') && d[d.size() - 2] != '.') {
    std::string dir = w.drive + d.substr(0, d.size() - 1);
    if (make_dirs(dir) == 0) return open(name, mode);
  }
  return nullptr;
}

host::File* open_with_default(const std::string& name, const char* mode, std::string& out,
                              const char* defext, const char* searchdir) {
  WholePath w = split_path_whole(name);
  // A name ending in a dot has the extension ".", which is not empty, so it does not get the
  // default.
  if (w.ext.empty()) w.ext = defext;
  out = merge_path_whole(w);
  if (host::File* f = host::file_open(out, mode)) return f;
  // A name with its own drive or directory is tried only where it points.
  if (searchdir != nullptr && *searchdir != '\0' && w.drive.empty() && w.dir.empty()) {
    out = merge_path_whole(WholePath{"", std::string(searchdir), w.name, w.ext});
    return host::file_open(out, mode);
  }
  return nullptr;
}

}  // namespace qor
