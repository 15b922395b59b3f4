// A command line for the unit tests, handed to the reader as the program receives it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "script/command_line.h"

namespace qor::testing_util {

// Owns the words of a command line and hands them to a run's CommandLine, classified.
class CommandLine {
 public:
  void set(qor::CommandLine& args, std::vector<std::string> words) {
    words_ = std::move(words);
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    args.argc = static_cast<int>(words_.size());
    args.argv = argv_.data();
    args.plan = classify_arguments(args.argc, args.argv);
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace qor::testing_util
