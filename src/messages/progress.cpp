// The progress line on standard error.
#include "messages/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/host.h"

namespace qor {

namespace {

// A line that wraps could not be rewritten in place: it stays a column short of the
// terminal's width, which is looked at on every drawing (the window may change).
constexpr std::size_t kWidth = 79;  // when the terminal does not tell
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string amount(double bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    return buf;
  }
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
  return buf;
}

std::string duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.999);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

void on_message(void* owner) {
  progress_erase(*static_cast<Progress*>(owner));
}

// Written past the message hook: the line's own writes must not erase it.
void write_line(Progress& p, const std::string& s) {
  p.drawing = true;
  host::err_write(s.data(), s.size());
  p.drawing = false;
}

}  // namespace

std::string progress_text(const ProgressFigures& f, std::size_t width) {
  std::string figures;
  char buf[64];
  if (f.bytes >= 0) figures += "  " + amount(static_cast<double>(f.bytes));
  std::snprintf(buf, sizeof buf, "  %" PRIu64 " line%s", f.lines, f.lines == 1 ? "" : "s");
  figures += buf;
  const bool sized = f.sized && f.total > 0 && f.bytes >= 0;
  const double run_bytes = static_cast<double>(f.done + std::max(f.bytes, 0LL));
  if (sized) {
    const double part = std::min(1.0, run_bytes / static_cast<double>(f.total));
    std::snprintf(buf, sizeof buf, "  %d%%", static_cast<int>(part * 100));
    figures += buf;
  }
  if (f.seconds > 0) {
    if (f.bytes >= 0) {
      const double rate = run_bytes / f.seconds;
      figures += "  " + amount(rate) + "/s";
      if (sized && rate > 0) {
        const double left = std::max(0.0, static_cast<double>(f.total) - run_bytes);
        figures += "  " + duration(left / rate) + " left";
      }
    } else {
      std::snprintf(buf, sizeof buf, "  %.0f lines/s",
                    static_cast<double>(f.run_lines + f.lines) / f.seconds);
      figures += buf;
    }
  }
  // The name gives way to the figures, from its start, never inside a UTF-8 character;
  // what still does not fit is cut at the end.
  std::string_view name = f.name;
  std::string line;
  if (name.size() + figures.size() > width && name.size() > 3) {
    const std::size_t room = width > figures.size() + 3 ? width - figures.size() - 3 : 0;
    std::size_t from = name.size() > room ? name.size() - room : 0;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    line = "...";
    name = name.substr(from);
  }
  line.append(name).append(figures);
  if (line.size() > width) {
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

void progress_start(Progress& p, long long total) {
  p.on = true;
  p.total = total;
  p.start = p.last = std::chrono::steady_clock::now();
  host::set_message_hook(on_message, &p);
}

void progress_log(Progress& p, const char* name, host::File* f) {
  if (!p.on) return;
  if (p.size >= 0) p.done += p.size;
  p.run_lines += p.lines;
  p.file = f;
  p.name = name;
  p.size = host::regular_file_size(f);
  p.delivered = 0;
  p.next_look = kBytesPerLook;
  p.lines = 0;
  p.countdown = kLinesPerLook;
}

void progress_look(Progress& p) {
  const auto now = std::chrono::steady_clock::now();
  if (now - p.last < kRedraw) return;
  p.last = now;
  ProgressFigures f;
  f.name = p.name;
  f.bytes = p.file != nullptr ? host::read_offset(p.file) : -1;
  if (f.bytes < 0 && p.delivered > 0) f.bytes = p.delivered;
  if (p.size >= 0 && f.bytes > p.size) f.bytes = p.size;  // a log that grows meanwhile
  f.lines = p.lines;
  f.done = p.done;
  f.total = p.total;
  f.sized = p.size >= 0;
  f.seconds = std::chrono::duration<double>(now - p.start).count();
  f.run_lines = p.run_lines;
  const int columns = host::stderr_columns();
  const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : kWidth;
  std::string line(1, '\r');
  line.append(progress_text(f, width)).append("\x1b[K");
  write_line(p, line);
  p.shown = true;
}

void progress_erase(Progress& p) {
  if (!p.shown || p.drawing) return;
  p.shown = false;
  write_line(p, "\r\x1b[K");
  // The next drawing waits its tenth of a second again: a run of messages is not
  // interleaved with drawings.
  p.last = std::chrono::steady_clock::now();
}

void progress_stop(Progress& p) {
  if (!p.on) return;
  progress_erase(p);
  host::set_message_hook(nullptr, nullptr);
  p.on = false;
  p.file = nullptr;
}

}  // namespace qor
