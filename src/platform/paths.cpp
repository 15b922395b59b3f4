// DOS names at the host boundary: separators, the dropped trailing dot, and the
// case-insensitive lookup of existing entries that a DOS file system would give.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "support/sjis.h"

namespace qor::host {

std::string to_host_path(const std::string& dos) {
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

// The entry of `dir` whose name equals `name` but for ASCII letter case, or empty.
std::string find_case_insensitive(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string resolve_path(const std::string& dos) {
  std::string host = to_host_path(dos);
  if (host.empty() || entry_exists(host)) return host;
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
    if (!entry_exists(candidate)) {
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

}  // namespace qor::host
