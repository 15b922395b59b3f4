// Temporary collections: the lines of a block gathered for an indirect output, in the
// 61440-byte memory collection or in temporary files "%03u{%03u}.'~'" of a directory the
// run makes for itself inside TMP, so that runs side by side never share one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/limits.h"

namespace qor {

namespace host {
struct File;
}

struct TmpHandle {
  host::File* file = nullptr;
  bool memory = false;
  bool refused = false;  // no collection: its file is a log of the run (reported)
  bool lf_only = false;  // its lines end with LF alone (option nl), not CR LF
  explicit operator bool() const { return memory || file != nullptr; }
};

struct CollectionSlot {
  TmpHandle handle;
  int block_state = -1;
  int collected_state = -1;
};

// An open collection file and its path, so that it can always be removed.
struct OpenCollectionFile {
  host::File* file = nullptr;
  std::string path;
};

struct LogFiles;

struct Collections {
  CollectionSlot slots[kCollections];
  const char* dir = "";  // the TMP directory, with its separator
  // The run's own directory inside it (host path, with its separator): made when the first
  // collection file is, removed with the last of the run; empty while there is none.
  std::string own_dir;
  // The logs of the run, which no collection file may be (none when null), and the
  // collections refused for that, reported as outputs that cannot be opened.
  const LogFiles* logs = nullptr;
  int lost = 0;
  // The collection files found to be no log while the logs had `checked_at` additions: a
  // block start opens the same few names again and again.
  std::unordered_set<std::string> not_logs;
  unsigned long checked_at = 0;

  // The memory collection: text is held below its last byte, so at most size - 1 bytes.
  std::unique_ptr<char[]> memory;
  std::size_t size = 0;
  std::size_t position = 0;  // bytes held
  bool memory_in_use = false;
  host::File* spill = nullptr;  // 999{999}.'~' once the memory collection outgrew itself
  std::string spill_path;
  bool spill_refused = false;  // the spill file is a log: what did not fit is dropped

  // Every collection file open now, whether or not a slot holds it yet.
  std::vector<OpenCollectionFile> files;
  std::string name;  // the buffer tmp_name returns

  Collections() = default;
  Collections(const Collections&) = delete;
  Collections& operator=(const Collections&) = delete;
  ~Collections();
};

void tmp_init(Collections& collections, unsigned size);
// The name of a collection file inside the run's own directory.
const char* tmp_name(Collections& collections, int collected, int block);
// The memory collection when it is free, else the file of that name in the run's own
// directory (made first when there is none), created anew with mode: never a file that
// exists, never through a symbolic link. A false handle when the open fails; a
// false handle that is `refused` when the file is a log of the run, which is reported as
// an output that cannot be opened. With `lf_only` the collection holds its lines with LF
// ends, as an output of option nl 1 writes them.
TmpHandle tmp_open(Collections& collections, const char* path, const char* mode,
                   bool lf_only = false);
// 0 on success, not 0 when the write failed. A spill file that cannot be opened is fatal
// error 102: a collection is never cut, but for a spill file that is a log of the run,
// which is refused as an output that cannot be opened.
int tmp_append(Collections& collections, const char* text, TmpHandle h);
// The same for a zero-terminated text of which `readable` bytes may be read (the text, its
// zero and what follows it, as in a zero-padded record).
int tmp_append_padded(Collections& collections, const char* text, std::size_t readable,
                      TmpHandle h);
long tmp_size(Collections& collections, TmpHandle h);
// The collection's bytes into dst as they are: their line ends were translated when they
// were appended.
void tmp_copy(Collections& collections, host::File* dst, TmpHandle h);
void tmp_close(Collections& collections, TmpHandle h, const char* path);
void tmp_release(Collections& collections, int block_state);
// Every collection and the spill file closed and removed, and the run's own directory with
// them (termination paths).
void tmp_release_all(Collections& collections);
// Gives the memory collection back; later collections are files.
void tmp_free(Collections& collections);

}  // namespace qor
