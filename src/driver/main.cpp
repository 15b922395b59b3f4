// qor: an editor for captured terminal-session logs.
#include "driver/driver.h"

int main(int argc, char** argv) {
  return qor::run_main(argc, argv);
}
