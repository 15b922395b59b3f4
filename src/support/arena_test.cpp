#include "support/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace qor {
namespace {

// Even an empty string needs one byte for its terminator, so copying it fails here.
TEST(Arena, EmptyBeforeCarvingAndWhenReserveTooLarge) {
  Arena a;
  EXPECT_EQ(arena_left(a), 0u);
  EXPECT_EQ(arena_alloc(a, 1), nullptr);
  EXPECT_EQ(arena_strdup(a, ""), nullptr);
  EXPECT_EQ(arena_init(a, 6000, 6000), 0u);
  EXPECT_EQ(arena_alloc(a, 1), nullptr);
}

TEST(Arena, CarvesTheBlockLessTheReserve) {
  Arena a;
  EXPECT_EQ(arena_init(a, 6000, 65280), 59280u);
  EXPECT_EQ(arena_left(a), 59280u);
}

// The request for 0 bytes returns the current position without moving it, hence r and s are equal.
TEST(Arena, AllocationsLieBackToBackAndAccountExactly) {
  Arena a;
  arena_init(a, 0, 100);
  auto* p = static_cast<unsigned char*>(arena_alloc(a, 30));
  auto* r = static_cast<unsigned char*>(arena_alloc(a, 0));
  auto* s = static_cast<unsigned char*>(arena_alloc(a, 70));
  EXPECT_EQ(r, p + 30);
  EXPECT_EQ(s, p + 30);
  EXPECT_EQ(arena_left(a), 0u);
  EXPECT_EQ(arena_alloc(a, 1), nullptr);
  EXPECT_NE(arena_alloc(a, 0), nullptr);  // zero bytes succeed on a full arena
}

// Ten characters need 11 bytes and fail; nine with their terminator fill the arena exactly.
TEST(Arena, StrdupAtTheEdge) {
  Arena a;
  arena_init(a, 0, 10);
  EXPECT_EQ(arena_strdup(a, "0123456789"), nullptr);
  EXPECT_EQ(arena_left(a), 10u);
  char* c = arena_strdup(a, "012345678");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "012345678");
  EXPECT_EQ(arena_left(a), 0u);
}

TEST(Arena, CallocRefusesProductsOver65535AndClears) {
  Arena a;
  arena_init(a, 0, 65280);
  EXPECT_EQ(arena_calloc(a, 40000, 2), nullptr);
  EXPECT_EQ(arena_left(a), 65280u);
  auto* p = static_cast<unsigned char*>(arena_calloc(a, 10, 3));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(arena_left(a), 65250u);
}

// A growing arena answers every request: small ones from the block in use, then from a new
// block; a large one from a block of its own, leaving the one in use as it was. Bound to its
// blocks again, it refuses as before.
TEST(Arena, GrowingArenaTakesMoreBlocks) {
  Arena a;
  arena_init(a, 0, 100);
  arena_set_growth(a, true);
  struct Step {
    std::size_t count, size;
    unsigned left_after;
  };
  const Step steps[] = {
      {1, 60, 40},             // the first block
      {1, 50, 65536 - 50},     // a new block
      {40000, 2, 65536 - 50},  // a block of its own, over the 64 KB of a bound arena
      {1, 16384, 65536 - 50 - 16384},
      {1, 65536 - 50 - 16384 + 1, 65536 - 50 - 16384},  // one more than is left: its own
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count * s.size);
    auto* p = static_cast<unsigned char*>(arena_calloc(a, s.count, s.size));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < s.count * s.size; ++i) ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, s.count * s.size);
    EXPECT_EQ(arena_left(a), s.left_after);
  }
  struct Wide {
    long double x[4];
  };
  arena_alloc(a, arena_left(a) - 1);
  Wide* w = arena_new<Wide>(a);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % alignof(Wide), 0u);
  arena_set_growth(a, false);
  EXPECT_EQ(arena_calloc(a, 40000, 2), nullptr);
  EXPECT_EQ(arena_alloc(a, arena_left(a) + 1), nullptr);
}

}  // namespace
}  // namespace qor
