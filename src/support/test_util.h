// Small helpers shared by the unit tests: a printable form of byte strings for traces.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace qor::testing_util
