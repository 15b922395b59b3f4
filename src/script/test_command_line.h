// A command line for the tests: the words it owns, handed to a CommandLine as the program
// receives them, classified.
#pragma once

#include <string>
#include <vector>

#include "script/command_line.h"

namespace qor::testing_util {

class CommandLineWords {
 public:
  void set(CommandLine& args, std::vector<std::string> words) {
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
