// Small helpers shared by the unit tests: a printable form of byte strings for traces, and a
// command line handed to a run as the program receives it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/context.h"
#include "script/command_line.h"

namespace qor::testing_util {

// Printable ASCII as it is, every other byte as <XX>.
inline std::string show_bytes(const std::string& text) {
  std::string t;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      t += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      t += buf;
    }
  }
  return t;
}

// Owns the words of a command line and hands them to a run, classified.
class CommandLine {
 public:
  void set(Qor& q, std::vector<std::string> words) {
    words_ = std::move(words);
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    q.args.argc = static_cast<int>(words_.size());
    q.args.argv = argv_.data();
    q.args.plan = classify_arguments(q.args.argc, q.args.argv);
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace qor::testing_util
