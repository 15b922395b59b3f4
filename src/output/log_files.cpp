// The logs of the run by the files they are.
#include "output/log_files.h"

namespace qor {

void log_to_read(LogFiles& logs, const host::FileId& id) {
  ++logs.reads_left[id];
  ++logs.additions;
}

void log_read(LogFiles& logs, const host::FileId& id) {
  auto it = logs.reads_left.find(id);
  // The entry is erased at zero because is_log tests only for presence: a file added twice is
  // still a log after one log_read, and no longer after the second. An unknown id is ignored.
  if (it != logs.reads_left.end() && --it->second <= 0) logs.reads_left.erase(it);
}

bool is_log(const LogFiles& logs, const host::FileId& id) {
  return logs.reads_left.count(id) != 0;
}

bool path_is_log(const LogFiles& logs, const std::string& dos_name) {
  // With no reads pending, the answer needs no path_id lookup.
  if (logs.reads_left.empty()) return false;
  host::FileId id;
  return host::path_id(dos_name, id) && is_log(logs, id);
}

bool stream_is_log(const LogFiles& logs, host::File* f) {
  // A null stream counts as no log and never reaches file_id.
  if (logs.reads_left.empty() || f == nullptr) return false;
  host::FileId id;
  return host::file_id(f, id) && is_log(logs, id);
}

}  // namespace qor
