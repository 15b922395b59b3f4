#include "support/arena.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qor {
namespace {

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

}  // namespace
}  // namespace qor
