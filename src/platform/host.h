// The host layer: everything the program needs of the operating system, and nothing else
// touches the host directly. Names stay in DOS form inside the program; this layer turns them
// into host paths (separators, the trailing dot of a name without extension, letter case of
// existing entries) and gives files the DOS text-mode rules where the program asks for them.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qor::host {

// --- paths -------------------------------------------------------------------------------
// Exact names (the modern profile): every name below is the host's path as it is written,
// with no separator turned, no final dot dropped and no look-up by letter case. Off (DOS
// names) at start; the driver sets it from the profile before the first name is opened.
void set_exact_names(bool on);
bool exact_names();
// The DOS name as the host sees it: every separating backslash (not a Shift-JIS second
// byte) becomes "/", and a final "." of the last component is dropped ("MAIL." -> "MAIL"),
// except for "." and "..".
std::string to_host_path(const std::string& dos_name);
// The host path of an existing entry: the name as written when it exists, else an entry
// whose name differs only in letter case, component by component; the components that
// match nothing stay as written.
std::string resolve_path(const std::string& dos_name);
// The same, telling whether an entry of the name as written exists.
std::string resolve_path(const std::string& dos_name, bool& existed);
// Tells resolve_path that this host path was just found to exist as written, so that the
// open following an existence test does not test the name again. Used once: the next
// resolve_path, creation or removal forgets it.
void note_exists(const std::string& host_path);
// resolve_path of a name whose host path lstat has just found missing: the same result,
// without testing the whole name again. The open that follows takes it as it is (once).
std::string resolve_missing(const std::string& dos_name);

// Keeps the directory listings used by resolve_path current after the program itself
// created or removed an entry (host paths).
void note_created(const std::string& host_path);
void note_removed(const std::string& host_path);
// Goes up whenever the program removes or renames an entry or runs a command: while it
// stays the same, a name that was found to be some file still is that file (other programs
// changing the directories meanwhile aside).
unsigned long removals_seen();
void note_changed();  // something may have been removed or renamed

// --- files -------------------------------------------------------------------------------
// A stream with the DOS text-mode rules when opened in text mode: every line feed written
// becomes CR LF (unless the stream is set to write line feeds alone); reading turns CR LF
// into LF and ends at a Ctrl-Z byte.
//
// Streams opened for reading (mode "r" without "+") and the standard streams go through
// stdio. Every other stream writes through a buffer of its own to its descriptor: what it
// holds reaches the file when the buffer fills, at a flush, a seek or the close, and
// file_empty can drop it unwritten when the file is emptied anyway.
struct File {
  std::FILE* fp = nullptr;  // reading and standard streams
  bool text = true;
  bool is_std = false;     // standard input or output: never closed by file_close
  bool eof_seen = false;   // text reading met a Ctrl-Z
  bool writable = false;   // opened for writing: a failed write or close is reported
  std::string name;        // the name as the program holds it, for messages
  char* buffer = nullptr;  // the stream's buffer, owned here (null: the one stdio allocates)
  // Writing streams (fp null):
  int fd = -1;
  bool append = false;      // written in order (O_APPEND, a pipe): no offsets given
  bool failed = false;      // a write failed
  bool empty_file = false;  // the file is known to hold nothing beyond the buffer
  std::size_t capacity = 0;
  std::size_t held = 0;  // bytes in the buffer, not written yet
  long long offset = 0;  // where the buffer's bytes go in the file
  // Whether the file is a regular one, asked once its buffer would grow past the small size.
  enum class Kind { Unknown, Regular, Other };
  Kind kind = Kind::Unknown;
  bool ctrl_z_ends = true;  // text reading ends at a Ctrl-Z byte (else it is a byte as others)
  // Text writing leaves a line feed as it is (line ends LF) instead of writing CR LF. Read
  // at every write: the writer sets it from the options when it opens or takes the stream.
  bool lf_only = false;
  // Which file it is, when the open asked already (file_id then asks nothing).
  bool has_id = false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
};

// Called when a write, flush or close of a writable file fails (a full disk): the program
// installs a handler that reports the file and ends the run, so that no partial output
// passes for a complete one. With no handler the failure is only returned.
using WriteErrorHandler = void (*)(const File& f, int err);
void set_write_error_handler(WriteErrorHandler h);

// While one of these lives, a writing stream of a regular file whose buffer is full hands it
// to a thread of its own that writes it, and goes on with another buffer. Whatever needs the
// bytes in the file (flush, seek, close, emptying, any open, the file operations by name
// below, a command) waits for that thread first. A failed write of the thread reaches the
// handler, with the failed file's name, at the next hand-over, flush, seek, emptying or close
// of any stream.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
};
// Waits until the writer thread has written every buffer handed to it (a failure among them
// is reported at the next hand-over, flush or close).
void settle_writes();
// The same, and a failure among those buffers reported through the handler: the end of the
// streams given to file_close_later. 0 when none failed.
int finish_writes();

// fopen-style modes: "r", "w", "a", "r+", "w+", "a+", with "b" for binary and "t" (or
// nothing) for text. Null on failure, errno set.
File* file_open(const std::string& dos_name, const char* mode);
// Like file_open, with the position at the end of the file: what file_seek(f, 0, SEEK_END)
// after file_open gives, without the read of the last block that a seek of a readable stdio
// stream makes.
File* file_open_at_end(const std::string& dos_name, const char* mode);
// file_open_at_end(dos_name, "r+"), creating the file when it is missing: what opening it
// "r+" and, when that fails, "w+" gives, with one look-up of the name and one open. Null with
// errno ENOENT when a directory of the name is missing, which the caller may make.
File* file_open_or_create(const std::string& dos_name);
// Creates or truncates without following a symbolic link at the name (temporary files).
File* file_open_private(const std::string& dos_name, const char* mode);
// The files of a run's private directory (make_private_dir), named by host paths, with no
// look-up of letter case: a new file is created there or the open fails (EEXIST), never
// through a symbolic link; reading ("rb") opens the file it names, not through a link.
File* file_create_private(const std::string& host_path, const char* mode);
File* file_read_private(const std::string& host_path);
// A writing stream of a file that the program's user owns (the side files, where a file
// planted by another user must not receive the lines): a symbolic link at the name is not
// followed, and an existing file is taken only when it is a regular file of one name owned by
// the user, as the opened descriptor tells. A file it creates gets `perms` (less the umask).
// Null with errno set otherwise (ELOOP, EINVAL, EPERM).
File* file_open_owned(const std::string& dos_name, const char* mode, unsigned perms);
File* file_stdin();
// Standard output in text mode: what "CON." opens. Shares the buffer of every other write
// to standard output, so their order is kept.
File* file_stdout();
// Closes and frees the stream, whatever the outcome. Closing a writing stream may report a
// failed write (its own, or one of the writer thread) through the handler, which may leave by
// an exception: the caller forgets the stream before the call. Closing a reading stream
// reports nothing.
int file_close(File* f);
// file_close of a writing stream that nothing reads back through the stream: when it writes
// a regular file, its last bytes and its descriptor go to the writer thread, which closes the
// file after them, and nothing waits. Whatever needs the file by name later waits for the
// thread as always; a failure is reported as one of the thread's (finish_writes at the end).
int file_close_later(File* f);

// Raw bytes from the file's descriptor, no stream buffering or translation (log files).
// Returns the count, 0 at end of file, -1 on error.
long file_read_raw(File* f, void* buf, std::size_t n);
// Text-mode line read in the manner of fgets: at most n - 1 bytes, line feed kept.
char* file_gets(char* buf, int n, File* f);
bool file_error(File* f);
bool file_eof(File* f);

// Writes with the file's translation. Return 0 on success, EOF on failure.
int file_write(File* f, const void* data, std::size_t n);
int file_puts(File* f, const char* s);
// A zero-terminated text of which `readable` bytes may be read (the text, its zero and what
// follows it, as in a zero-padded record), copied to `to`, where `room` bytes may be written,
// as a text stream holds it (its line feed as CR LF, or as it is with `lf_only`), measured
// while it is copied: the bytes it takes there, or -1 when it is not a text of at most one
// line, ending it, that fits (bytes of `to` may be written all the same).
long copy_padded_line(char* to, std::size_t room, const char* s, std::size_t readable,
                      bool lf_only = false);
// file_puts of such a text, measured while it goes into the stream's buffer when it can be.
int file_puts_padded(File* f, const char* s, std::size_t readable);
int file_printf(File* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Bytes written as they are, bypassing the translation (copying a collection whose
// line ends were translated when it was filled).
int file_write_raw(File* f, const void* data, std::size_t n);
int file_flush(File* f);
// Whether every byte written to a writing stream since it was opened or last emptied is
// still in its buffer, none in the file: then `data` and `n` tell them.
bool file_held_whole(const File* f, const char** data, std::size_t* n);
// Empties the file of a writing stream as opening it anew with "w" would: what the buffer
// holds is dropped, the file is cut to nothing (no call at all when nothing reached it since
// it was opened or last emptied) and the next write goes to its start. 0 on success.
int file_empty(File* f);
// Writes out what the buffer holds and gives the buffer back when it is larger than `keep`
// bytes (an idle stream kept open need not keep a large one); a smaller one keeps what it
// holds in a buffer cut to fit it. 0 on success.
int file_trim(File* f, std::size_t keep);
int file_fd(File* f);
long file_tell(File* f);
int file_seek(File* f, long offset, int whence);

// --- the file system -----------------------------------------------------------------------
bool exists(const std::string& dos_name);  // any entry, directories included
// Which file a name or an open stream is (device and inode), so that two spellings of one
// file are known as one. False when the name names nothing or the stream cannot tell.
struct FileId {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  bool operator==(const FileId&) const = default;
};
bool path_id(const std::string& dos_name, FileId& id);
bool file_id(File* f, FileId& id);
bool is_directory(const std::string& dos_name);
int make_dir(const std::string& dos_name);  // 0 on success
int remove_file(const std::string& dos_name);
// A directory of the run's own inside the directory dos_dir (with its separator, or empty
// for the current one): made afresh under a name no other run holds, mode 0700. Its host
// path with a final "/", or empty with errno set when it cannot be made.
std::string make_private_dir(const std::string& dos_dir);
// Removes a file of that directory, and the directory once it is empty (host paths).
int remove_private_file(const std::string& host_path);
int remove_private_dir(const std::string& host_dir);
enum class RenameResult { Ok, Refused, Failed };
// Never replaces an existing file: an existing target is Refused.
RenameResult rename_noreplace(const std::string& from, const std::string& to);
// Modification time as local time; false for names holding "*" or "?" or missing files.
bool file_mtime(const std::string& dos_name, std::tm* out);
// Time stamp of an open file, and setting it on a closed one by name.
bool handle_time(File* f, std::time_t* out);
// The size of an open regular file; -1 for anything else (a pipe, a terminal, a device).
long long regular_file_size(File* f);
// The same of a file by name, without opening it (a FIFO would wait for a writer).
long long regular_file_size(const std::string& dos_name);
// Where the system's offset of an open file stands: the bytes read from it so far, those
// its buffers hold ahead included. Safe while another thread reads it; -1 for a pipe or a
// terminal.
long long read_offset(File* f);
bool set_file_time(const std::string& dos_name, std::time_t t);

// --- process ---------------------------------------------------------------------------------
const char* env(const char* name);  // null when not set
// How many descriptors the process may have open at once; -1 when it cannot tell.
long open_files_allowed();
// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens takes their place (and the messages meant for standard error).
void open_missing_standard_streams();
bool stdout_is_terminal();
bool stderr_is_terminal();
// The width of the terminal on standard error in columns; 0 when it cannot tell.
int stderr_columns();
// The command interpreter: $COMSPEC, or /bin/sh when it is not set.
std::string command_interpreter();
// Runs TEXT through the command interpreter with -c and waits. The command's exit status;
// 128 + N when signal N ended it (N in *signal_number too); -1 with errno set when the
// interpreter could not be run.
int run_command(const char* text, int* signal_number = nullptr);
// A log-file argument with "*", "?" or "[" that reached the program unexpanded: the
// matching names, sorted; no match leaves it as written.
std::vector<std::string> expand_wildcard(const std::string& arg);

// --- standard streams ----------------------------------------------------------------------
// Raw bytes to standard output through its shared buffer.
void out_write(const void* data, std::size_t n);
void out_flush();
// While one of these lives, standard output is written by a thread of its own (messages and
// out_flush still find every earlier byte written). Nothing may write to the stdio stream
// stdout directly meanwhile.
class OutWriter {
 public:
  OutWriter();
  ~OutWriter();
  OutWriter(const OutWriter&) = delete;
  OutWriter& operator=(const OutWriter&) = delete;
};
// The error number of a failed write by that thread, 0 when none failed.
int out_error();
// Runs fn in a new thread that takes no console interrupts: they stay with the threads that
// act on them. Throws std::system_error when no thread can be had.
std::thread start_thread(std::function<void()> fn);
// Messages to standard error; standard output is flushed first so that the two stay in order.
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_vprintf(const char* fmt, va_list ap);
void err_write(const void* data, std::size_t n);
// Called on the main thread before each of those messages (the progress line erases itself
// there). Null, the default: nothing is called.
void set_message_hook(void (*fn)(void* owner), void* owner);

// Called on the main thread when a write to standard output fails because its reader has
// gone (the pipe is broken): the program installs a handler that ends the run, so that it
// cleans up and then ends as a broken pipe ends any filter (end_by_broken_pipe). Other
// failures of standard output are kept by the stream and reported at the end.
using BrokenPipeHandler = void (*)();
void set_broken_pipe_handler(BrokenPipeHandler h);
// A write to standard output failed with err: calls the handler for a broken pipe.
void stdout_write_failed(int err);
// Ends the process by SIGPIPE, as the default action of a broken pipe does.
[[noreturn]] void end_by_broken_pipe();

// --- the console interrupt -----------------------------------------------------------------
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set this flag; the program acts on it at its next
// step. SIGXFSZ and SIGPIPE are ignored: the write fails and is reported.
extern volatile std::sig_atomic_t g_interrupted;
void install_interrupt_handler();

}  // namespace qor::host
