/*
 * Checks that 32-bit add, subtract and multiply wrap modulo 2^32, at the ends of the range as well
 * as on ordinary values.
 */
#include "framework/Int32.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Int32, WrapsAround) {
  struct Case {
    int32_t a, b, sum, difference, product;
  };
  // In the last row 0x7FFFFFF0 * 0x20 is 2^36 - 512, whose low 32 bits are -512.
  const Case cases[] = {
      {100, 40, 140, 60, 4000},
      {kMax, 1, kMin, kMax - 1, kMax},
      {kMin, -1, kMax, kMin + 1, kMin},
      {kMin, kMin, 0, 0, 0},
      {8, 140, 148, -132, 1120},
      {0x7FFFFFF0, 0x20, kMin + 0x10, 0x7FFFFFD0, -512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(fw::Add32(c.a, c.b), c.sum);
    EXPECT_EQ(fw::Sub32(c.a, c.b), c.difference);
    EXPECT_EQ(fw::Mul32(c.a, c.b), c.product);
  }
}

}  // namespace
