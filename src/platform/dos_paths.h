// DOS path names: the environment directories, splitting and joining names, creating
// missing directories, and opening with a default extension or a second directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace qor {

struct Arena;

// Rooms of the parts that split_path hands out: drive 2, directory 65, base name 8 and
// extension 4 characters (the dot included), each with its terminator.
struct PathParts {
  char drive[3] = {};
  char dir[66] = {};
  char name[9] = {};
  char ext[5] = {};
};

// The same parts uncut. Every path that is opened, created, searched or renamed is built
// from these, so long names work.
struct WholePath {
  std::string drive, dir, name, ext;
};

// The value of the variable with a separator ("/" with exact names, else a backslash)
// appended unless it already ends in a backslash, "/" or ":"; a copy in the arena. Null
// when unset or the arena is full.
const char* env_dir(Arena& arena, const char* name);

WholePath split_path_whole(std::string_view path);
// The cut parts, as variables take them (the path itself cut to 79 characters first).
void split_path(const char* path, PathParts& parts);
// drive ":" dir [separator] name(8) "." ext(3): the parts as the DOS name rules cut them.
std::string merge_path(const PathParts& parts);
// The same without cuts: drive ":" dir [separator] name "." ext (ext with or without its dot).
std::string merge_path_whole(const WholePath& parts);

// 0 when the directory exists or was made (with its missing parents), -1 otherwise.
int make_dirs(const std::string& path);
// Opens by `open` (file_open unless given), making the missing directories of the name.
using FileOpener = host::File* (*)(const std::string& name, const char* mode);
host::File* open_make_dirs(const std::string& name, const char* mode,
                           FileOpener open = host::file_open);
// Opens name, with defext when it has no extension; then, when that fails and the name has
// neither drive nor directory, the same in searchdir. `out` holds the last path tried.
host::File* open_with_default(const std::string& name, const char* mode, std::string& out,
                              const char* defext, const char* searchdir);

}  // namespace qor
