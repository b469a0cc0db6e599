// Entry of every test program: the test thread runs blocks as the program's main
// thread does, with flush-to-zero and denormals-are-zero on.
#include <gtest/gtest.h>

#include "core/fp_mode.h"

int main(int argc, char** argv) {
  orvalis::enable_flush_to_zero();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
