// Arbitrary bytes through the log reader and the cleanup, with arbitrary cr (4 included),
// er, es, bs, lf, ee, u8 and line lengths. The first ten bytes choose the settings; the rest
// is the log.
// Every piece must fit its line area and end with a line feed; and when no stretch of the
// log between line feeds reaches half of the smaller text area, the pieces must not depend
// on the text-area size or on where the reads end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "input/log_reader.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/options.h"

namespace {

struct Piece {
  std::string text;
  int result;
  std::uint32_t number;
  bool operator==(const Piece&) const = default;
};

// What the reader works with.
struct Reader {
  qor::Options opt;
  qor::RunStatus status;
  qor::MatchState match;
  qor::LogReader reader;
};

struct Settings {
  int cr, er, es, bs, lf, n;
  const char* bs_text;
  int ee, u8;
};

std::vector<Piece> read_all(const Settings& s, const std::uint8_t* data, std::size_t size,
                            std::size_t area, std::size_t max_read) {
  auto q = std::make_unique<Reader>();
  qor::log_buffer_init(q->reader);
  q->opt.cr = s.cr;
  q->opt.er = s.er;
  q->opt.es = s.es;
  q->opt.bs = s.bs;
  q->opt.lf = s.lf;
  q->opt.bs_text = s.bs_text;
  q->opt.ee = s.ee;
  q->opt.u8 = s.u8;
  qor::log_buffer_set_test_sizes(q->reader, area, max_read);

  qor::host::File f;
  f.fp = std::tmpfile();
  f.text = false;
  if (f.fp == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, f.fp);
  std::rewind(f.fp);
  qor::log_begin_file(q->reader, "fuzz.log");
  const qor::LogInput in{q->reader, &f, q->opt, q->match, q->status};

  std::vector<Piece> out;
  std::vector<char> buf(static_cast<std::size_t>(s.n) + 8, '\x55');
  std::uint32_t counter = 0;
  std::size_t text_bytes = 0;
  while (qor::log_readline(in, buf.data(), s.n, counter) == 0) {
    std::size_t len = q->reader.line_length;
    if (len == 0 || len > static_cast<std::size_t>(s.n) - 1 || buf[len - 1] != '\n' ||
        buf[len] != '\0') {
      std::abort();
    }
    text_bytes += len;
    // Cleaning never makes text: at most one byte out per byte in, plus the added line feeds.
    if (text_bytes > 2 * size + 2) std::abort();
    out.push_back({std::string(buf.data(), len), q->reader.last_result, counter});
  }
  if (buf[0] != '\n' || buf[1] != '\0') std::abort();
  std::fclose(f.fp);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  static const char* const kBsTexts[] = {"", "> ", "?:", "$ ?#"};
  Settings s{data[0] % 5,           data[1] % 3,        data[2] % 3,
             data[3] % 3,           data[4] % 3,        3 + (data[5] | (data[6] << 8)) % 600,
             kBsTexts[data[9] % 4], (data[2] >> 4) & 1, (data[1] >> 4) & 1};
  if (data[5] & 1) s.n = 256;  // copy mode's line area
  std::size_t small_area = 64 + static_cast<std::size_t>(data[7]) * 8;
  std::size_t max_read = data[8] % 40;
  data += 10;
  size -= 10;

  std::vector<Piece> whole = read_all(s, data, size, 32768, 0);
  std::vector<Piece> pieces = read_all(s, data, size, small_area, max_read);

  std::size_t stretch = 0, longest = 0;
  for (std::size_t i = 0; i < size; ++i) {
    stretch = data[i] == '\n' ? 0 : stretch + 1;
    if (stretch > longest) longest = stretch;
  }
  if (longest + 1 < small_area / 2 && whole != pieces) std::abort();
  return 0;
}
