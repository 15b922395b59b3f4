#include "input/slot_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qor {
namespace {

// Line areas of every length around steps of 16 bytes are copied as memcpy copies them, and
// nothing past them is written.
TEST(SlotCopy, LineAreaAsMemcpy) {
  std::string from(600, '\0');
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>(i * 7 + 1);
  for (std::size_t n : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 82, 256, 257, 512}) {
    SCOPED_TRACE(n);
    std::string fast(n + 32, '\x5a');
    std::string plain = fast;
    copy_line_area(fast.data(), reinterpret_cast<const unsigned char*>(from.data()), n);
    std::memcpy(plain.data(), from.data(), n);
    EXPECT_EQ(fast, plain);
  }
}

// Streamed stores give the bytes of memcpy once fenced, for any count of 16-byte blocks, and
// nothing past them is written.
TEST(SlotCopy, StreamedAsMemcpy) {
  alignas(16) unsigned char from[1024];
  alignas(16) unsigned char fast[1024 + 32];
  alignas(16) unsigned char plain[1024 + 32];
  for (std::size_t i = 0; i < sizeof from; ++i) from[i] = static_cast<unsigned char>(i * 13 + 5);
  for (std::size_t n : {0, 16, 32, 48, 64, 272, 1024}) {
    SCOPED_TRACE(n);
    std::memset(fast, 0x5a, sizeof fast);
    std::memset(plain, 0x5a, sizeof plain);
    stream_out(fast, from, n);
    stream_fence();
    std::memcpy(plain, from, n);
    EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0);
  }
}

}  // namespace
}  // namespace qor
