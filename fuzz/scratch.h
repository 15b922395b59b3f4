// A scratch directory for one fuzz input: created fresh, made the working directory, and
// removed with everything in it afterwards. The environment is emptied but for TMP (a
// directory inside the scratch) and COMSPEC (a shell that runs nothing), so that no input
// reaches a file or a command outside the scratch through a variable or the final command.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    char templ[] = "/tmp/qor_fuzz_XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir_ = templ;
    if (chdir(dir_.c_str()) != 0 || mkdir("tmp", 0700) != 0) std::abort();
  }
  ~Scratch() {
    if (chdir(home_) != 0) std::abort();
    remove_tree(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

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
