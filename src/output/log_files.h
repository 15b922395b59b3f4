// The files of the logs a run reads, by device and inode: no output, collection or side file
// of the run may be one of them while it is being read or is still to be read, so that a log
// is never emptied or written to while it is read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/host.h"

namespace qor {

struct FileIdHash {
  std::size_t operator()(const host::FileId& id) const {
    return std::hash<unsigned long long>()(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
  }
};

struct LogFiles {
  // Each file with the number of its reads still to come or going on now.
  std::unordered_map<host::FileId, int, FileIdHash> reads_left;
  // Goes up whenever a file is added: a name found to be no log stays no log until then.
  unsigned long additions = 0;
};

// One read more of the file is to come.
void log_to_read(LogFiles& logs, const host::FileId& id);
// A read of the file is over.
void log_read(LogFiles& logs, const host::FileId& id);
bool is_log(const LogFiles& logs, const host::FileId& id);
// Whether the file of the name, when there is one, is a log of the run.
bool path_is_log(const LogFiles& logs, const std::string& dos_name);
// Whether the open stream is on a log of the run.
bool stream_is_log(const LogFiles& logs, host::File* f);

}  // namespace qor
