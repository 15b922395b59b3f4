// Streams with DOS text-mode rules on top of stdio.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/host.h"

namespace qor::host {

namespace {

struct ModeBits {
  bool text = true;
  std::string stdio;  // the mode handed to fdopen/fopen, binary
  int flags = 0;      // open(2) flags
};

ModeBits parse_mode(const char* mode) {
  ModeBits m;
  bool plus = std::strchr(mode, '+') != nullptr;
  if (std::strchr(mode, 'b') != nullptr) m.text = false;
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? O_RDWR : O_RDONLY;
      m.stdio = plus ? "r+" : "r";
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      m.stdio = plus ? "w+" : "w";
      break;
    default:  // 'a'
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      m.stdio = plus ? "a+" : "a";
      break;
  }
  return m;
}

// Output streams get a buffer of their own: stdio would ask the file system for the block
// size first (one fstat per open), and a run that writes one file per block opens many.
constexpr std::size_t kStreamBuffer = 8192;

File* wrap(std::FILE* fp, bool text, const std::string& name, const char* mode) {
  if (fp == nullptr) return nullptr;
  File* f = new File;
  f->fp = fp;
  f->buffer = new (std::nothrow) char[kStreamBuffer];
  if (f->buffer != nullptr && std::setvbuf(fp, f->buffer, _IOFBF, kStreamBuffer) != 0) {
    delete[] f->buffer;
    f->buffer = nullptr;
  }
  f->text = text;
  f->name = name;
  f->writable = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
  return f;
}

WriteErrorHandler g_write_error = nullptr;

// Reports a failed write of a writable file through the program's handler.
int write_failed(File* f) {
  int e = errno;
  if (f->writable && g_write_error != nullptr) g_write_error(*f, e);
  errno = e;
  return EOF;
}

}  // namespace

File* file_open(const std::string& dos_name, const char* mode) {
  ModeBits m = parse_mode(mode);
  bool existed = false;
  std::string path = resolve_path(dos_name, existed);
  File* f = wrap(std::fopen(path.c_str(), m.stdio.c_str()), m.text, dos_name, mode);
  // Opening an existing entry creates nothing: the directory listings stay as they are.
  if (f != nullptr && (m.flags & O_CREAT) != 0 && !existed) note_created(path);
  return f;
}

File* file_open_at_end(const std::string& dos_name, const char* mode) {
  ModeBits m = parse_mode(mode);
  std::string path = resolve_path(dos_name);
  std::FILE* fp = std::fopen(path.c_str(), m.stdio.c_str());
  if (fp == nullptr) return nullptr;
  // A stream not used yet takes the descriptor's position as it finds it.
  if (::lseek(fileno(fp), 0, SEEK_END) < 0) {
    int e = errno;
    std::fclose(fp);
    errno = e;
    return nullptr;
  }
  if ((m.flags & O_CREAT) != 0) note_created(path);
  return wrap(fp, m.text, dos_name, mode);
}

File* file_open_private(const std::string& dos_name, const char* mode) {
  ModeBits m = parse_mode(mode);
  std::string path = resolve_path(dos_name);
  int fd = ::open(path.c_str(), m.flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* fp = ::fdopen(fd, m.stdio.c_str());
  if (fp == nullptr) {
    int e = errno;
    ::close(fd);
    if ((m.flags & O_CREAT) != 0) ::unlink(path.c_str());
    errno = e;
    return nullptr;
  }
  if ((m.flags & O_CREAT) != 0) note_created(path);
  return wrap(fp, m.text, dos_name, mode);
}

void set_write_error_handler(WriteErrorHandler h) {
  g_write_error = h;
}

File* file_stdin() {
  static File in{stdin, false, true, false, false, "-"};
  return &in;
}

File* file_stdout() {
  static File out{stdout, true, true, false, true, "CON."};
  return &out;
}

int file_close(File* f) {
  if (f == nullptr) return EOF;
  if (f->is_std) return file_flush(f);
  int r = std::fclose(f->fp);
  delete[] f->buffer;
  f->buffer = nullptr;
  if (r != 0 && f->writable && g_write_error != nullptr) {
    int e = errno;
    File copy = *f;
    delete f;
    g_write_error(copy, e);
    return EOF;
  }
  delete f;
  return r;
}

long file_read_raw(File* f, void* buf, std::size_t n) {
  int fd = fileno(f->fp);
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) {
      if (g_interrupted) return -1;
      continue;
    }
    return -1;
  }
}

char* file_gets(char* buf, int n, File* f) {
  if (n <= 0) return nullptr;
  if (!f->text) return std::fgets(buf, n, f->fp);
  int k = 0;
  while (k < n - 1 && !f->eof_seen) {
    int c = getc_unlocked(f->fp);
    if (c == EOF) break;
    if (c == 0x1A) {  // Ctrl-Z ends a text file
      f->eof_seen = true;
      break;
    }
    if (c == '\r') {
      int d = getc_unlocked(f->fp);
      if (d == '\n') {
        c = '\n';
      } else if (d != EOF) {
        ungetc(d, f->fp);
      }
    }
    buf[k++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (k == 0) return nullptr;
  buf[k] = '\0';
  return buf;
}

bool file_error(File* f) {
  return std::ferror(f->fp) != 0;
}
bool file_eof(File* f) {
  return f->eof_seen || std::feof(f->fp) != 0;
}

// The program is single-threaded: its streams need no locking.
std::size_t put_bytes(const void* data, std::size_t n, std::FILE* fp) {
#if defined(__GLIBC__)
  return fwrite_unlocked(data, 1, n, fp);
#else
  return std::fwrite(data, 1, n, fp);
#endif
}

int file_write_raw(File* f, const void* data, std::size_t n) {
  if (n == 0) return 0;
  return put_bytes(data, n, f->fp) == n ? 0 : write_failed(f);
}

int file_write(File* f, const void* data, std::size_t n) {
  if (!f->text) return file_write_raw(f, data, n);
  // Translated into a piece of its own first, so that a line costs one write to the stream.
  char piece[1024];
  std::size_t used = 0;
  const char* p = static_cast<const char*>(data);
  const char* end = p + n;
  while (p < end) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    std::size_t run = static_cast<std::size_t>((nl != nullptr ? nl : end) - p);
    std::size_t need = run + (nl != nullptr ? 2 : 0);
    if (used + need > sizeof piece) {
      if (file_write_raw(f, piece, used) != 0) return EOF;
      used = 0;
      if (need > sizeof piece) {
        if (file_write_raw(f, p, run) != 0) return EOF;
        if (nl != nullptr && file_write_raw(f, "\r\n", 2) != 0) return EOF;
        p += run + (nl != nullptr ? 1 : 0);
        continue;
      }
    }
    std::memcpy(piece + used, p, run);
    used += run;
    if (nl == nullptr) break;
    piece[used++] = '\r';
    piece[used++] = '\n';
    p = nl + 1;
  }
  return file_write_raw(f, piece, used);
}

int file_puts(File* f, const char* s) {
  return file_write(f, s, std::strlen(s));
}

int file_printf(File* f, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  int r;
  if (n < 0) {
    r = EOF;
  } else if (static_cast<std::size_t>(n) < sizeof small) {
    r = file_write(f, small, static_cast<std::size_t>(n));
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    r = file_write(f, big.data(), static_cast<std::size_t>(n));
  }
  va_end(copy);
  return r;
}

int file_flush(File* f) {
  return std::fflush(f->fp) == 0 ? 0 : write_failed(f);
}
int file_fd(File* f) {
  return fileno(f->fp);
}
long file_tell(File* f) {
  return std::ftell(f->fp);
}
int file_seek(File* f, long offset, int whence) {
  return std::fseek(f->fp, offset, whence);
}

}  // namespace qor::host
