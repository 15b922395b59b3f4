// The far log buffer and the log reader. Raw bytes are read straight into the text area,
// cleaned in place (cleanup.cpp) and handed out a line at a time.
//
// The cleaned text never depends on where a read of the file happens to end: the pairing
// state carries from one refill to the next, a carriage return or an escape sequence that
// cannot be judged yet stays raw until more bytes arrive, an incomplete line is kept pending
// (not handed out) until its line feed or the end of the file, and the reader refills as
// often as it needs to fill a line. Only a line longer than the text area is handed out in
// pieces, all but its last 20 cleaned bytes at a time.
#include "input/log_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "input/cleanup.h"
#include "input/line_ends.h"
#include "input/read_ahead.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/utf8.h"

namespace qor {

namespace {

constexpr std::size_t kKeepPending = 20;  // cleaned bytes a too-long line keeps back
constexpr std::size_t kRefillRoom = 50;   // kept beside a line area by a refill
// Line ends are offsets in the text area, at most its size.
constexpr std::size_t kLongestArea = UINT16_MAX;
static_assert(kFarLogBuffer / 2 <= kLongestArea);

// A buffer of `size` bytes, text area and attribute area; false when the heap has none.
bool make_buffer(LogReader& r, std::size_t size) {
  r.buffer.reset(new (std::nothrow) unsigned char[size]);
  // One line end for each byte of the text area at most.
  r.line_ends.reset(new (std::nothrow) std::uint16_t[size / 2 + 1]);
  if (!r.buffer || !r.line_ends) return false;
  r.size = size;
  r.area = r.size / 2;
  r.text = r.buffer.get();
  r.attr = r.text + r.size / 2;
  r.terminal.reset();  // made again for the area
  return true;
}

void reset_buffer_state(LogReader& r) {
  r.proc = r.data_end = r.wr = r.pending = 0;
  r.pairing = 0;
  if (r.terminal) r.terminal->restart(0);
  r.gap = 0;
  r.end_count = r.next_end = 0;
  r.eof = false;
}

void reset_reader_state(LogReader& r) {
  reset_buffer_state(r);
  r.ended = false;
  r.handed = 0;
  r.read_pos = 0;
  r.held = -1;
  r.held_text.clear();
  r.at_start = true;
}

// Moves the pending line's cleaned bytes (with their attributes) and then the raw bytes not
// yet cleaned to the front of the text area. A terminal line keeps its budget of room
// between them.
void compact(LogReader& r) {
  std::size_t k = r.wr - r.pending;
  std::size_t raw = r.data_end - r.proc;
  std::size_t gap = 0;
  if (r.terminal) {
    // What was handed out of the line can no longer change.
    r.terminal->release_head(r.pending - r.terminal->start());
    // The budget is kept free before the raw bytes. A line and budget of fewer raw bytes
    // than half the area never meet this cap; a longer one must leave room to read.
    r.terminal->cap_budget(r.area / 2);
    gap = r.terminal->budget();
  }
  if (r.pending != 0 && k != 0) {
    std::memmove(r.text, r.text + r.pending, k);
    std::memmove(r.attr, r.attr + r.pending, k);
  }
  if (r.terminal) r.terminal->rebase(0);
  if (raw != 0 && r.proc != k + gap) std::memmove(r.text + k + gap, r.text + r.proc, raw);
  r.wr = static_cast<std::uint32_t>(k);
  r.proc = static_cast<std::uint32_t>(k + gap);
  r.gap = static_cast<std::uint32_t>(gap);
  r.data_end = static_cast<std::uint32_t>(k + gap + raw);
  r.pending = 0;
  r.end_count = r.next_end = 0;
}

// Reads what fits after the raw bytes; marks the end of the file at 0 bytes or an error.
void read_more(RunStatus& status, LogReader& r, host::File* f) {
  std::size_t room = r.area - r.data_end;
  if (r.max_read != 0) room = std::min(room, r.max_read);
  long got;
  if (r.preread_pos < r.preread.size()) {
    got = static_cast<long>(std::min(room, r.preread.size() - r.preread_pos));
    std::memcpy(r.text + r.data_end, r.preread.data() + r.preread_pos,
                static_cast<std::size_t>(got));
    r.preread_pos += static_cast<std::size_t>(got);
  } else if (r.fail_after < 0) {
    got = host::file_read_raw(f, r.text + r.data_end, room);
  } else if (r.bytes_read < r.fail_after) {
    // The read that reaches the limit ends there; the next one fails.
    room = std::min(room, static_cast<std::size_t>(r.fail_after - r.bytes_read));
    got = host::file_read_raw(f, r.text + r.data_end, room);
    if (got > 0) r.bytes_read += got;
  } else {
    got = -1;
  }
  if (got > 0) {
    r.data_end += static_cast<std::uint32_t>(got);
    return;
  }
  if (got < 0) {
    if (r.defer_errors) {
      r.read_failed = true;
    } else {
      log_report_read_error(status, r);
    }
  }
  r.eof = true;
}

// UTF-8: where a piece of k bytes cut at the room ends so that no character and no cluster
// is cut, as far as the last 32 bytes of the piece and the next 32 cleaned bytes tell. The
// bytes cut off go back to the text area when the last `from_area` bytes of the piece are
// still there (since the last refill), else they are held for the next piece.
std::size_t utf8_piece_end(LogReader& r, char* buf, std::size_t k, std::size_t room,
                           std::size_t from_area) {
  constexpr std::size_t kLook = 32;
  if (r.read_pos >= r.handed) return k;
  const std::size_t back = std::min(k, kLook);
  const std::size_t ahead = std::min<std::size_t>(r.handed - r.read_pos, kLook);
  unsigned char window[2 * kLook];
  std::memcpy(window, buf + k - back, back);
  std::memcpy(window + back, r.text + r.read_pos, ahead);
  const std::size_t cut = utf8_cut(window, back + ahead, back);
  // Nothing fits before the cut (a cluster longer than the look): the piece stays whole.
  if (cut == 0 || back - cut >= room) return k;
  const std::size_t drop = back - cut;
  k -= drop;
  if (drop == 0) return k;
  if (drop > from_area) {
    r.held_text.assign(buf + k, drop);
  } else {
    r.read_pos -= drop;
  }
  return k;
}

// The end (the offset past the line feed) of the first line feed at or after the read
// position, or UINT32_MAX when the cleaned text holds none there.
inline std::uint32_t next_line_end(LogReader& r) {
  std::uint32_t i = r.next_end;
  while (i < r.end_count && r.line_ends[i] <= r.read_pos) ++i;
  r.next_end = i;
  return i < r.end_count ? r.line_ends[i] : UINT32_MAX;
}

}  // namespace

void log_report_read_error(RunStatus& status, const LogReader& reader) {
  check_interrupt();
  host::err_printf("can't read log file : %s\n", reader.file_name.c_str());
  // The file was cut short: the run must not end as a success.
  status.exit_status |= 1;
}

void log_buffer_init(LogReader& r) {
  if (r.buffer) return;
  if (!make_buffer(r, kFarLogBuffer)) fatal_error(407);
  r.max_read = 0;
  reset_reader_state(r);
  r.last_result = 0;
}

void log_buffer_fit_lines(LogReader& r, std::size_t n) {
  const std::size_t area = std::min(2 * (n + kRefillRoom), kLongestArea);
  if (area <= r.area) return;
  if (!make_buffer(r, 2 * area)) fatal_error(407);
  reset_reader_state(r);
  r.last_result = 0;
}

void log_buffer_free(LogReader& r) {
  r.buffer.reset();
  r.line_ends.reset();
  r.text = r.attr = nullptr;
  r.size = r.area = 0;
  reset_reader_state(r);
}

void log_begin_file(LogReader& r, const char* name) {
  reset_reader_state(r);
  r.last_result = 0;
  r.bytes_read = 0;
  r.file_name = name != nullptr ? name : "";
  r.preread.clear();
  r.preread_pos = 0;
}

void log_tell_mismatch(const LogInput& in) {
  LogReader& r = in.reader;
  if (in.file == nullptr || r.fail_after >= 0) return;
  if (in.opt.md == 0 && !host::stderr_is_terminal()) return;
  r.preread.resize(kSniffBytes);
  auto* s = reinterpret_cast<unsigned char*>(r.preread.data());
  // From a pipe or a terminal only what the first read brings: waiting for the whole sample
  // would hold back the first lines of a log that is still being written.
  const bool whole_sample = host::regular_file_size(in.file) >= 0;
  std::size_t n = 0;
  while (n < kSniffBytes) {
    const long got = host::file_read_raw(in.file, s + n, kSniffBytes - n);
    if (got <= 0) break;  // the end, or an error that the reading proper meets again
    n += static_cast<std::size_t>(got);
    if (!whole_sample) break;
  }
  r.preread.resize(n);
  r.preread_pos = 0;
  if (in.opt.u8 == 0 && looks_like_utf8(s, n)) {
    host::err_printf("%s: looks like UTF-8 text, -u8 reads it so\n", r.file_name.c_str());
  } else if (in.opt.u8 != 0 && looks_like_shift_jis(s, n)) {
    host::err_printf("%s: looks like Shift-JIS text, -u8- reads it so\n", r.file_name.c_str());
  }
}

void log_buffer_set_test_sizes(LogReader& r, std::size_t area, std::size_t max_read) {
  r.area = std::clamp<std::size_t>(area, 64, r.size / 2);
  r.max_read = max_read;
  r.terminal.reset();  // made again for the new area
  reset_reader_state(r);
}

std::size_t log_refill(const LogInput& in, std::size_t m) {
  LogReader& r = in.reader;
  if (r.ended || r.area == 0) {
    r.ended = true;
    return 0;
  }
  bool force = false;
  for (;;) {
    if (!r.defer_errors) check_interrupt();
    compact(r);
    if (!r.eof && r.data_end < r.area) read_more(in.status, r, in.file);
    if (r.data_end == 0) {
      reset_buffer_state(r);
      r.ended = true;
      return 0;
    }
    const bool final = r.eof || force;
    force = false;
    clean_raw(in.opt, in.match, r, r.area > m ? r.area - m : 0, final);
    if (r.pending != 0) return r.pending;  // complete lines; the rest stays pending
    if (r.eof && r.proc == r.data_end) {
      if (r.wr == 0) {
        reset_buffer_state(r);
        r.ended = true;
        return 0;
      }
      r.pending = r.wr;  // the last line, without its line feed
      return r.pending;
    }
    if (r.data_end == r.area && r.wr > kKeepPending) {
      // A line longer than the text area: hand out all but its last 20 cleaned bytes (with
      // a terminal line, whole characters, and the cursor stays among the rest).
      // With u8 the head ends between clusters, so that a piece cut at the line area can
      // see the character after it whole.
      std::size_t head = r.wr - kKeepPending;
      if (r.terminal) {
        head = terminal_line_head(r, kKeepPending);
      } else if (in.opt.u8 != 0) {
        if (const std::size_t cut = utf8_cut(r.text, r.wr, head); cut != 0) head = cut;
      }
      r.pending = static_cast<std::uint32_t>(head);
      return r.pending;
    }
    // Nothing to hand out yet. When compacting cannot make room (raw bytes that cannot be
    // judged fill the area), judge them on what is there.
    if (r.data_end == r.area && r.proc == r.wr + r.gap) force = true;
  }
}

int log_getline(const LogInput& in, char* buf, int n) {
  LogReader& r = in.reader;
  if (n < 3) {
    if (n > 0) buf[0] = '\0';
    r.line_length = 0;
    return -1;
  }
  const std::size_t room = static_cast<std::size_t>(n) - 2;
  std::size_t k = 0;
  bool line_feed = false;
  if (r.held >= 0) {
    buf[k++] = static_cast<char>(r.held);
    r.held = -1;
  }
  if (!r.held_text.empty()) {
    std::memcpy(buf + k, r.held_text.data(), r.held_text.size());
    k += r.held_text.size();
    r.held_text.clear();
  }
  std::size_t from_area = 0;  // bytes of buf taken since the last refill
  while (k < room) {
    if (r.read_pos == r.handed) {
      r.handed = log_refill(in, room + kRefillRoom);
      r.read_pos = 0;
      from_area = 0;
      if (r.handed == 0) break;
    }
    std::size_t take = std::min(r.handed - r.read_pos, room - k);
    const unsigned char* from = r.text + r.read_pos;
    if (const std::size_t to_end = next_line_end(r) - r.read_pos; to_end <= take) {
      take = to_end;
      line_feed = true;
    }
    std::memcpy(buf + k, from, take);
    k += take;
    from_area += take;
    r.read_pos += take;
    if (line_feed) break;
  }

  int result;
  if (line_feed) {
    --k;
    result = 0;
  } else if (k == room) {
    // The next cleaned byte decides: a line feed (with lf 2) or a second byte.
    bool refilled = false;
    if (r.read_pos == r.handed) {
      r.handed = log_refill(in, room + kRefillRoom);
      r.read_pos = 0;
      refilled = true;
    }
    if (r.read_pos < r.handed && in.opt.lf == 2 && r.text[r.read_pos] == '\n') {
      ++r.read_pos;
      result = 0;
    } else {
      result = 1;
      if (in.opt.u8 != 0) {
        k = utf8_piece_end(r, buf, k, room, refilled ? 0 : from_area);
      } else if (r.read_pos < r.handed && (r.attr[r.read_pos] & 4) != 0 && k > 1) {
        --k;
        if (refilled) {
          r.held = static_cast<unsigned char>(buf[k]);
        } else {
          --r.read_pos;
        }
      }
    }
  } else if (k == 0) {
    result = -1;
    reset_reader_state(r);
  } else {
    result = 0;
  }
  buf[k] = '\n';
  buf[k + 1] = '\0';
  r.line_length = result == -1 ? 0 : k + 1;
  next_line_end(r);  // past a line feed taken or stepped over
  return result;
}

std::size_t log_take_lines(const LogInput& in, int n, const unsigned char*& lines) {
  LogReader& r = in.reader;
  lines = nullptr;
  if (n < 3 || r.held >= 0 || !r.held_text.empty() || r.last_result != 0) return 0;
  const std::size_t room = static_cast<std::size_t>(n) - 2;
  // A line goes out unchanged when its line feed lies within the room, or right after it
  // with lf 2.
  const std::size_t longest = room + (in.opt.lf == 2 ? 1 : 0);
  if (r.read_pos == r.handed) {
    // The refill log_getline would make before its first byte.
    r.handed = log_refill(in, room + kRefillRoom);
    r.read_pos = 0;
  }
  // The run goes from line end to line end while each line fits; every line end kept lies
  // within what was handed out.
  const std::size_t from = r.read_pos;
  std::size_t start = from;
  next_line_end(r);
  std::uint32_t i = r.next_end;
  const std::uint32_t count = r.end_count;
  const std::uint16_t* const ends = r.line_ends.get();
  if (i < count && ends[i] - start <= longest) {
    i = skip_fitting_lines(ends, i + 1, count, longest);
    start = ends[i - 1];
  }
  r.next_end = i;
  r.read_pos = start;
  lines = r.text + from;
  return start - from;
}

namespace {

// The common case of log_readline, as log_getline would take it: the next line lies whole
// in what was handed out and fits a line area of n bytes. Returns the line's length with
// its line feed and steps the reader past it, or returns 0 and leaves the reader where it
// was.
inline std::size_t take_whole_line(LogReader& r, int n) {
  // Every step of the reader leaves next_end at the first line end past it.
  if (n < 3 || r.held >= 0 || !r.held_text.empty() || r.next_end >= r.end_count) return 0;
  const std::uint32_t e = r.line_ends[r.next_end];
  const std::size_t len = e - r.read_pos;
  if (e > r.handed || len - 1 >= static_cast<std::size_t>(n) - 2) return 0;  // len 1 to n - 2
  r.read_pos = e;
  ++r.next_end;
  r.line_length = len;
  r.last_result = 0;
  return len;
}

}  // namespace

int log_readline(const LogInput& in, char* buf, int n, std::uint32_t& counter) {
  LogReader& r = in.reader;
  if (r.ahead != nullptr) return r.ahead->readline(in.status, buf, counter);
  if (r.last_result != 1) ++counter;
  if (const std::size_t len = take_whole_line(r, n); len != 0) {
    buf[len] = '\0';
    std::memcpy(buf, r.text + r.read_pos - len, len);
    return 0;
  }
  r.last_result = log_getline(in, buf, n);
  return r.last_result == -1 ? 1 : 0;
}

}  // namespace qor
