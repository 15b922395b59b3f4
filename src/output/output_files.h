// Output files: opening by specification (marks ">", ">>", "+", "=" and a file-name
// template), the open-file cache, the per-name alloutfile records and their line
// counts, and the files in the temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "output/log_files.h"
#include "platform/dos_paths.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "support/string_index.h"

namespace qor {

struct Options;
struct Arena;
struct Console;
struct Script;
struct VarStore;
struct Collections;

// One record per output file name (names compared without regard to case; exactly in the
// modern profile) whose line number was asked for or that carried ">>". Kept for the run:
// a run of many thousands of files keeps no more of each than this and its folded name.
struct OutFileRecord {
  std::uint32_t lines = 1;  // the number of the next line to be written
  long counted = 0;         // byte offset up to which line feeds were counted
};

// Streams kept open between blocks, so that a block start that goes back to a file finds
// its stream, and a ">" open of a file whose stream no output holds empties it in place. At
// most kMaxCachedStreams, and never more than a share of the descriptors the process may
// have; when there are many, an idle stream keeps at most kIdleBuffer bytes of buffer.
inline constexpr int kMaxCachedStreams = 1024;
inline constexpr int kMinCachedStreams = 16;
inline constexpr std::size_t kIdleBuffer = 2048;
// While the cache holds no more streams than this, idle ones keep their whole buffer.
inline constexpr std::size_t kStreamsWithFullBuffers = 8;

// A stream of the open-file cache. `users` counts the outputs that hold it now; a slot
// whose stream has no users keeps it open for the next open of the same file.
struct CachedStream {
  std::string name;
  host::File* file = nullptr;
  int users = 0;
  bool has_id = false;  // id tells which file it is (none for standard output)
  host::FileId id;
  std::uint64_t used = 0;  // when it was last handed out: the least recent goes first
  // host::removals_seen() when the name was last known to be this file.
  unsigned long named_at = 0;
};

// The bit of the exit status that tells that an output file, a side file or a keyword file
// of the run could not be opened: what should have been written is missing.
inline constexpr int kExitLostOutput = 8;

struct OutputFiles {
  int lost = 0;  // the opens of the run that failed and were reported ("can't open output file")
  // The logs of the run: an output that is one of them is refused.
  LogFiles logs;
  // The records of the output files, numbered by their names folded to one letter case.
  StringIndex folded_names;
  std::vector<OutFileRecord> records;
  // The cache: slots (a slot with a null file is free), and the filled ones by name (every
  // name of the console under one key) and by file.
  std::vector<CachedStream> slots;
  std::vector<int> free_slots;
  std::unordered_map<std::string, int> by_name;
  std::unordered_map<host::FileId, int, FileIdHash> by_id;
  int limit = 0;  // the most slots: set at the first open
  std::uint64_t clock = 0;
  // Streams held by outputs outside the cache: opened when every slot was in use, or
  // taken out of a slot by close_all_outputs (or a ">" open of their file) while still
  // written to. Each is closed when its last user hands it back.
  std::vector<CachedStream> loose;

  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles() {
    for (CachedStream& s : slots) {
      if (s.file != nullptr) host::file_close(s.file);
    }
    for (CachedStream& s : loose) host::file_close(s.file);
  }
};

// What the opens of one output record keep from one open to the next. The marks are read
// once; a name template without variables is laid out once; and the cache slot the stream
// was handed out from is tried first at the next open and at the close, so that a busy
// output with a constant name finds its stream without building and hashing the name.
struct OutputHint {
  bool ready = false;     // marks, template and constancy are worked out
  bool constant = false;  // the template holds no variable: `name` is what it yields
  int marks = 0;
  const char* tmpl = nullptr;  // the file-name template after the marks
  std::string name;
  TemplateShape shape;  // of a template with variables
  // The name whose parts were set in the file-name variables last, and its parts.
  std::string split_name;
  PathParts parts;
  WholePath whole;  // the same uncut, for names as written
  // The name whose record a ">>" open made last (records are kept for the run).
  bool recorded = false;
  std::string recorded_name;
  int slot = -1;  // the cache slot the last stream came from, or -1
};

host::File* open_output(const Options& opt, Arena& arena, const Console& console,
                        const Script& script, VarStore& vars, OutputFiles& outputs, int state,
                        const char* spec, const char* line_var, const char* file_var);
// The same for the output whose opens keep `hint` (the output's own, kept for the run).
host::File* open_output(const Options& opt, Arena& arena, const Console& console,
                        const Script& script, VarStore& vars, OutputFiles& outputs, int state,
                        const char* spec, const char* line_var, const char* file_var,
                        OutputHint& hint);
// Hands a stream back: a cached one stays open for the next open of its name.
void close_output(OutputFiles& outputs, host::File* f);
// The same, with the cache slot the stream is thought to be in (a hint's slot); a slot
// that does not hold it is ignored.
void close_output(OutputFiles& outputs, host::File* f, int slot);
// Closes every cached stream that no output holds now (at the end of the run); one still
// held is closed when it is handed back.
void close_all_outputs(OutputFiles& outputs);
// Writes out what the open streams hold, before the program reads a file by its name (a
// keyword file or a log may be one of its own outputs).
void flush_outputs(OutputFiles& outputs);
// 1 when a record for the name existed, 0 when it was created. With a line-number variable
// and a stream (or option no), counts the lines added since the last count and sets it.
int find_outfile(const Options& opt, Arena& arena, VarStore& vars, OutputFiles& outputs,
                 const char* name, const char* line_var, host::File* f);
// The stream of the file from the cache (the same name, or another name of the same file),
// or opened (missing directories created) and cached. "CON." is standard output.
host::File* cached_open(OutputFiles& outputs, const char* name, const char* mode);
host::File* open_in_tmpdir(Collections& collections, const char* name);
// Closes the cached streams that no output holds, so that their descriptors serve another
// open (the descriptors ran out); false when there was none.
bool close_idle_outputs(OutputFiles& outputs);

// Whether the run holds a stream open for writing on f: what it writes may reach reads of f.
bool written_by_the_run(const OutputFiles& outputs, host::File* f);
// The log of the file is about to be read: a stream the cache keeps on it is closed, so that
// every output of the file is refused while it is read.
void close_log_streams(OutputFiles& outputs, const host::FileId& id);

}  // namespace qor
