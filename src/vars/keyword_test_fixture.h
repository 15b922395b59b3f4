// The fixture shared by the keyword tests: the structs the keyword units take, a 30 KB key
// buffer and a scratch directory for keyword files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>

#include "messages/console.h"
#include "support/arena.h"
#include "support/options.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

class KeywordFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    char tmpl[] = "/tmp/qor-keys-XXXXXX";
    dir_ = mkdtemp(tmpl);
    arena_init(arena_, 6000, 65280);
    key_buffer_init(keys_, 30, Charset{Encoding::kShiftJis});
    console_.redirected = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file into the scratch directory; returns its path.
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string value(const char* name) {
    const char* v = variable_value(vars_, name);
    return v != nullptr ? v : "<none>";
  }

  std::string dir_;
  Options opt_;
  Arena arena_;
  Console console_;
  VarStore vars_;
  Keywords keys_;
};

}  // namespace qor
