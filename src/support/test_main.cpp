// The main of every unit-test binary. The tests run in the C locale, the classic profile,
// whatever the machine's; a test that needs another locale sets it itself.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("LC_ALL", "C", 1);
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
