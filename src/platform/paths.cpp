// DOS names at the host boundary: separators, the dropped trailing dot, and the
// case-insensitive lookup of existing entries that a DOS file system would give; or, with
// exact names, the names as the host has them.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/name_table.h"
#include "support/sjis.h"

namespace qor::host {

namespace {
bool g_exact_names = false;
}  // namespace

void set_exact_names(bool on) {
  g_exact_names = on;
}
bool exact_names() {
  return g_exact_names;
}

std::string to_host_path(const std::string& dos) {
  if (g_exact_names) return dos;
  std::string out;
  out.reserve(dos.size());
  for (std::size_t i = 0; i < dos.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(dos[i]);
    if (is_lead(c) && i + 1 < dos.size() && is_trail(static_cast<unsigned char>(dos[i + 1]))) {
      out += dos[i];
      out += dos[++i];
      continue;
    }
    out += (c == '\\') ? '/' : static_cast<char>(c);
  }
  // A DOS name without extension is written "MAIL."; the host name has no dot.
  std::size_t slash = out.find_last_of('/');
  std::string last = slash == std::string::npos ? out : out.substr(slash + 1);
  if (last.size() > 1 && last.back() == '.' && last != "..") out.pop_back();
  return out;
}

namespace {

bool entry_exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Listings of the directories searched last, so that looking up many new names in one large
// directory (one output file per mail) does not read the directory again for each name. A
// listing is used while the directory's change time is the one it was read at; the program's
// own creations and removals update it in place.
struct DirListing {
  std::string dir;
  struct timespec mtime {};
  ino_t ino = 0;
  NameTable names;  // the entries, looked up without regard to letter case
};

constexpr std::size_t kListings = 4;

std::vector<DirListing>& listings() {
  static std::vector<DirListing> cache;
  return cache;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

DirListing* listing_of(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto& cache = listings();
  for (DirListing& l : cache) {
    if (l.dir == dir && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim)) return &l;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  DirListing fresh;
  fresh.dir = dir;
  fresh.mtime = st.st_mtim;
  fresh.ino = st.st_ino;
  while (struct dirent* e = readdir(d)) fresh.names.add(e->d_name);
  closedir(d);
  for (DirListing& l : cache) {
    if (l.dir == dir) {
      l = std::move(fresh);
      return &l;
    }
  }
  if (cache.size() == kListings) cache.erase(cache.begin());
  cache.push_back(std::move(fresh));
  return &cache.back();
}

// The entry of `dir` whose name equals `name` but for ASCII letter case, or empty.
std::string find_case_insensitive(const std::string& dir, const std::string& name) {
  DirListing* l = listing_of(dir.empty() ? "." : dir);
  if (l == nullptr) return {};
  return std::string(l->names.find(name));
}

void split_host(const std::string& host_path, std::string& dir, std::string& name) {
  std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) {
    dir.clear();
    dir.push_back('.');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    name = host_path;
  } else {
    dir = slash == 0 ? "/" : host_path.substr(0, slash + 1);
    name = host_path.substr(slash + 1);
  }
}

// A listing of the entry's directory that is up to date but for this change is brought
// up to date in place.
void update_listing(const std::string& host_path, bool added) {
  std::string dir, name;
  split_host(host_path, dir, name);
  bool listed = false;
  for (const DirListing& l : listings()) listed = listed || l.dir == dir;
  if (!listed) return;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return;
  for (DirListing& l : listings()) {
    if (l.dir != dir || l.ino != st.st_ino) continue;
    if (added) {
      l.names.add(name);
    } else {
      l.names.remove(name);
    }
    l.mtime = st.st_mtim;
  }
}

}  // namespace

namespace {
std::string& known_entry() {
  static std::string known;
  return known;
}
// A name found missing and what it resolved to, for the open that follows.
struct KnownMissing {
  std::string host;
  std::string resolved;
};
KnownMissing& known_missing() {
  static KnownMissing missing;
  return missing;
}
void forget_known() {
  known_entry().clear();
  known_missing().host.clear();
}
}  // namespace

void note_exists(const std::string& host_path) {
  known_entry() = host_path;
}
void note_created(const std::string& host_path) {
  forget_known();
  update_listing(host_path, true);
}
namespace {
unsigned long g_removals = 0;
}  // namespace

unsigned long removals_seen() {
  return g_removals;
}
void note_changed() {
  ++g_removals;
  known_missing().host.clear();
}
void note_removed(const std::string& host_path) {
  ++g_removals;
  forget_known();
  update_listing(host_path, false);
}

std::string resolve_path(const std::string& dos) {
  bool existed = false;
  return resolve_path(dos, existed);
}

namespace {

// The components of a host path that does not exist as written, each as it is written when
// it exists, else an entry whose name differs only in letter case.
std::string resolve_components(const std::string& host) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t slash = host.find('/', start);
    if (slash == std::string::npos) slash = host.size();
    parts.push_back(host.substr(start, slash - start));
    start = slash + 1;
  }
  std::string done;  // the resolved prefix, ending without '/'
  bool absolute = host[0] == '/';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string prefix = (i == 0) ? "" : (done.empty() && absolute ? "/" : done + "/");
    if (i == 0 && absolute) {  // the empty piece before the leading '/'
      continue;
    }
    if (part.empty() || part == "." || part == "..") {
      done = prefix + part;
      continue;
    }
    std::string candidate = prefix + part;
    // The whole path was just found missing: its last component need not be tested again.
    const bool last = i + 1 == parts.size();
    if ((last && candidate == host) || !entry_exists(candidate)) {
      std::string dir = prefix.empty() ? "." : prefix;
      std::string match = find_case_insensitive(dir, part);
      if (match.empty()) {
        // Nothing matches: the rest as written, below the directories found so far.
        std::string rest = prefix;
        for (std::size_t k = i; k < parts.size(); ++k) rest += (k > i ? "/" : "") + parts[k];
        return rest;
      }
      candidate = prefix + match;
    }
    done = candidate;
  }
  return done;
}

}  // namespace

std::string resolve_path(const std::string& dos, bool& existed) {
  std::string host = to_host_path(dos);
  existed = !host.empty() && host == known_entry();
  if (!existed && !host.empty() && host == known_missing().host) {
    std::string resolved = std::move(known_missing().resolved);
    forget_known();
    return resolved;
  }
  forget_known();
  if (existed || host.empty()) return host;
  existed = entry_exists(host);
  if (existed || g_exact_names) return host;
  return resolve_components(host);
}

std::string resolve_missing(const std::string& dos) {
  std::string host = to_host_path(dos);
  forget_known();
  if (host.empty() || g_exact_names) return host;
  std::string resolved = resolve_components(host);
  known_missing() = KnownMissing{host, resolved};
  return resolved;
}

}  // namespace qor::host
