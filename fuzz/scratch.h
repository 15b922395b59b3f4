// A scratch directory for one fuzz input: created fresh, made the working directory, and
// removed with everything in it afterwards. The environment is emptied but for TMP (a
// directory inside the scratch) and COMSPEC (a shell that runs nothing), so that no input
// reaches a file or a command outside the scratch through a variable or the final command.
//
// Every scratch directory of the process lies in a jail: a fresh directory of the system's
// temporary directory with a chain of kJailDepth directories below it, the scratch
// directories at its bottom. A name that climbs out of a scratch directory by its ".."
// components (a name holds far fewer of them than the chain has levels) lands inside the
// jail, where strays() finds it; so does a name that reaches the system's temporary
// directories by an absolute path, when the process does not run as root (run_ci.sh runs
// such targets as an unprivileged user, who may create files nowhere else).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace fuzz {

inline void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") remove_tree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The names in a directory, "." and ".." aside.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

class Jail {
 public:
  static constexpr int kJailDepth = 128;

  static Jail& get() {
    static Jail jail;
    return jail;
  }

  // Where the scratch directories are made.
  const std::string& bottom() const { return levels_.back().path; }

  // Everything created outside the scratch directory since the last call: entries in the
  // jail's levels beside the chain, entries beside the scratch directories at the bottom, and
  // (when not root) entries of the user's own that appeared in the system's temporary
  // directories. Each is removed once reported.
  std::vector<std::string> strays(const std::string& scratch) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
      Level& l = levels_[i];
      if (!changed(l)) continue;
      for (const std::string& n : entries(l.path)) {
        if (n != "j") found.push_back(l.path + "/" + n);
      }
    }
    const std::string& b = bottom();
    for (const std::string& n : entries(b)) {
      const std::string path = b + "/" + n;
      if (path != scratch) found.push_back(path);
    }
    if (geteuid() != 0) {
      for (Level& t : system_temp_) {
        if (!changed(t)) continue;
        for (const std::string& n : entries(t.path)) {
          const std::string path = t.path + "/" + n;
          struct stat st;
          if (path == top_ || t.known.count(n) != 0 || lstat(path.c_str(), &st) != 0 ||
              st.st_uid != geteuid()) {
            continue;
          }
          found.push_back(path);
        }
      }
    }
    for (const std::string& path : found) remove_tree(path);
    if (!found.empty()) {
      age_levels();  // the removals changed them again
      for (Level& t : system_temp_) changed(t);
    }
    return found;
  }

 private:
  struct Level {
    std::string path;
    struct timespec mtime {};
    std::set<std::string> known;  // the system's temporary directories: entries there before
  };

  Jail() {
    remove_stale();
    std::string templ = "/tmp/" + prefix(getpid()) + "XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    top_ = templ;
    std::string path = top_;
    for (int i = 0; i <= kJailDepth; ++i) {
      if (i > 0) {
        path += "/j";
        if (mkdir(path.c_str(), 0700) != 0) std::abort();
      }
      levels_.push_back(Level{path, {}, {}});
    }
    age_levels();
    for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm"}) {
      Level t{dir, {}, {}};
      for (const std::string& n : entries(dir)) t.known.insert(n);
      changed(t);
      system_temp_.push_back(t);
    }
  }
  ~Jail() { remove_tree(top_); }

  static std::string prefix(pid_t pid) { return "qor_fuzz_jail_" + std::to_string(pid) + "_"; }

  // The jails of processes of this user that are gone: a process that ends without its exit
  // handlers (a crash, a fuzzer's job ended by its parent) leaves its jail behind.
  static void remove_stale() {
    for (const std::string& n : entries("/tmp")) {
      if (n.compare(0, 14, "qor_fuzz_jail_") != 0) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(n.c_str() + 14));
      struct stat st;
      const std::string path = "/tmp/" + n;
      if (pid <= 0 || n.compare(0, prefix(pid).size(), prefix(pid)) != 0) continue;
      if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
      if (kill(pid, 0) == 0 || errno != ESRCH) continue;
      remove_tree(path);
    }
  }

  // The levels get a modification time long past, so that an entry made in one moves it
  // however soon it comes (the clock of the time stamps is coarse).
  void age_levels() {
    const struct timespec old[2] = {{1, 0}, {1, 0}};
    for (Level& l : levels_) {
      if (utimensat(AT_FDCWD, l.path.c_str(), old, 0) != 0) std::abort();
      changed(l);
    }
  }

  // Whether the directory's modification time moved since the last look.
  static bool changed(Level& l) {
    struct stat st;
    if (stat(l.path.c_str(), &st) != 0) return false;
    const bool moved = st.st_mtim.tv_sec != l.mtime.tv_sec || st.st_mtim.tv_nsec != l.mtime.tv_nsec;
    l.mtime = st.st_mtim;
    return moved;
  }

  std::string top_;
  std::vector<Level> levels_;  // the jail's top, then each level of the chain
  std::vector<Level> system_temp_;
};

class Scratch {
 public:
  Scratch() {
    static bool env_cleared = false;
    if (!env_cleared) {
      clearenv();
      env_cleared = true;
    }
    setenv("TMP", "tmp", 1);
    setenv("COMSPEC", "/bin/true", 1);
    unsetenv("QORSCR");
    if (getcwd(home_, sizeof home_) == nullptr) std::abort();
    std::string templ = Jail::get().bottom() + "/s_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    if (chdir(dir_.c_str()) != 0 || mkdir("tmp", 0700) != 0) std::abort();
  }
  ~Scratch() {
    if (chdir(home_) != 0) std::abort();
    remove_tree(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }

  // Writes bytes to a file in the scratch directory.
  static void write(const char* name, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }

 private:
  char home_[4096];
  std::string dir_;
};

}  // namespace fuzz
