// The main of every unit-test binary. The tests expect the classic behaviour, so they run
// in the C locale whatever the environment says.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
