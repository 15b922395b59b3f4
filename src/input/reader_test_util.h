// Helpers of the reader and cleanup tests: a log held in an unnamed temporary file, and the
// whole of a log read through log_readline.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input/log_reader.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "support/options.h"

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

// What the log reader and the cleanup work with: the options they read, the status and the
// match state they write, and a reader with its buffer.
struct TestReader {
  Options opt;
  RunStatus status;
  MatchState match;
  LogReader reader;

  TestReader() { log_buffer_init(reader); }
  LogInput input(host::File* f) { return {reader, f, opt, match, status}; }
};

inline std::unique_ptr<TestReader> make_reader() {
  return std::make_unique<TestReader>();
}

struct Piece {
  std::string text;  // line feed included
  int result;        // log_getline's result
  std::uint32_t number;
  bool operator==(const Piece&) const = default;
};

// Every piece of the log until the end of the file, read with a line area of n bytes.
inline std::vector<Piece> read_pieces(TestReader& t, const std::string& data, int n) {
  LogFile f(data);
  log_begin_file(t.reader, "test.log");
  std::vector<Piece> out;
  std::vector<char> buf(static_cast<std::size_t>(n));
  std::uint32_t counter = 0;
  while (log_readline(t.input(f.get()), buf.data(), n, counter) == 0) {
    out.push_back({std::string(buf.data(), t.reader.line_length), t.reader.last_result, counter});
    EXPECT_LE(t.reader.line_length, static_cast<std::size_t>(n - 1));
    EXPECT_EQ(buf[t.reader.line_length - 1], '\n');
    EXPECT_EQ(buf[t.reader.line_length], '\0');
  }
  return out;
}

// The cleaned text: every piece joined.
inline std::string read_text(TestReader& t, const std::string& data, int n = 1024) {
  std::string all;
  for (const Piece& p : read_pieces(t, data, n)) all += p.text;
  return all;
}

}  // namespace qor::test
