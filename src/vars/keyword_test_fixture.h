// The fixture shared by the keyword tests: a fresh run with a 30 KB key buffer and a scratch
// directory for keyword files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/context.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

class KeywordFixture : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qor-keys-XXXXXX";
    dir_ = mkdtemp(tmpl);
    q_ = std::make_unique<Qor>();
    arena_init(q_->arena, 6000, 65280);
    key_buffer_init(q_->keys, 30);
    q_->console.redirected = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file into the scratch directory; returns its path.
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string value(const char* name) {
    const char* v = variable_value(q_->vars, name);
    return v != nullptr ? v : "<none>";
  }

  std::string dir_;
  std::unique_ptr<Qor> q_;
};

}  // namespace qor
