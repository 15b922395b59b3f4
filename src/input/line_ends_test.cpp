#include "input/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qor {
namespace {

// Runs of lines that fit, with the first one too long at every place around steps of eight
// lines (or none), measured from every line on, against limits from one byte to past the
// longest line there can be.
TEST(LineEnds, FittingLinesAsOneByOne) {
  for (std::size_t longest : {1u, 3u, 4u, 255u, 0xFFFFu, 0x10000u}) {
    for (std::uint32_t count : {1u, 2u, 8u, 9u, 16u, 17u, 33u}) {
      for (std::uint32_t too_long = 1; too_long <= count; ++too_long) {
        // Lines of one to four bytes; the one at too_long (when it is below count) is longer
        // than the limit, or as long as it (still fitting) every other time.
        std::vector<std::uint16_t> ends{0};
        for (std::uint32_t i = 1; i < count; ++i) {
          std::size_t len = 1 + i % 4;
          if (i == too_long) len = std::min<std::size_t>(longest + (i % 2 == 0 ? 1 : 0), 60000);
          ends.push_back(static_cast<std::uint16_t>(ends.back() + len));
        }
        for (std::uint32_t from = 1; from <= count; ++from) {
          SCOPED_TRACE(testing::Message() << "longest " << longest << " count " << count
                                          << " too long " << too_long << " from " << from);
          ASSERT_EQ(skip_fitting_lines(ends.data(), from, count, longest),
                    skip_fitting_lines_one_by_one(ends.data(), from, count, longest));
        }
      }
    }
  }
  // A line of nearly the most bytes an end can tell, among eight measured at once, fits a
  // limit of that many, and only that.
  const std::uint16_t ends[] = {0,      0xFFF7, 0xFFF8, 0xFFF9, 0xFFFA,
                                0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF};
  EXPECT_EQ(skip_fitting_lines(ends, 1, 10, 0xFFF7), 10u);
  EXPECT_EQ(skip_fitting_lines(ends, 1, 10, 0xFFF6), 1u);
}

}  // namespace
}  // namespace qor
