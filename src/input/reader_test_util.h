// Helpers of the reader and cleanup tests: a log held in an unnamed temporary file, and the
// whole of a log read through log_readline.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/context.h"
#include "input/log_reader.h"
#include "platform/host.h"

namespace qor::test {

class LogFile {
 public:
  explicit LogFile(const std::string& data) {
    file_.fp = std::tmpfile();
    file_.text = false;
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file_.fp);
    std::rewind(file_.fp);
  }
  ~LogFile() { std::fclose(file_.fp); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  host::File* get() { return &file_; }

 private:
  host::File file_;
};

inline std::unique_ptr<Qor> make_qor() {
  auto q = std::make_unique<Qor>();
  arena_init(q->arena, 6000, 65280);
  log_buffer_init(q->reader);
  return q;
}

struct Piece {
  std::string text;  // line feed included
  int result;        // log_getline's result
  std::uint32_t number;
  bool operator==(const Piece&) const = default;
};

// Every piece of the log until the end of the file, read with a line area of n bytes.
inline std::vector<Piece> read_pieces(Qor& q, const std::string& data, int n) {
  LogFile f(data);
  log_begin_file(q.reader, "test.log");
  std::vector<Piece> out;
  std::vector<char> buf(static_cast<std::size_t>(n));
  std::uint32_t counter = 0;
  while (log_readline(q.opt, q.status, q.match, q.reader, f.get(), buf.data(), n, counter) == 0) {
    out.push_back({std::string(buf.data(), q.reader.line_length), q.reader.last_result, counter});
    EXPECT_LE(q.reader.line_length, static_cast<std::size_t>(n - 1));
    EXPECT_EQ(buf[q.reader.line_length - 1], '\n');
    EXPECT_EQ(buf[q.reader.line_length], '\0');
  }
  return out;
}

// The cleaned text: every piece joined.
inline std::string read_text(Qor& q, const std::string& data, int n = 1024) {
  std::string all;
  for (const Piece& p : read_pieces(q, data, n)) all += p.text;
  return all;
}

}  // namespace qor::test
