#include "core/clock.h"

#include <gtest/gtest.h>

using rv785::Clock;

// Conversions between CPU clocks at 8 MHz and the 8253's 1,193,182 Hz input,
// on both sides of the point where clocks x rate leaves 64 bits (about
// 1.546e13 CPU clocks, three weeks of virtual time). The expected values are
// floor(c x 1193182 / 8e6) and ceil(t x 8e6 / 1193182) worked out by hand in
// arbitrary precision.
TEST(Clock, ConversionsAreExactBelowAndBeyondSixtyFourBitProducts) {
  Clock c;
  c.cpu_hz = 8'000'000;
  EXPECT_EQ(c.timer_ticks(0), 0u);
  EXPECT_EQ(c.timer_ticks(8'000'000), 1'193'182u);
  EXPECT_EQ(c.timer_ticks(7), 1u);  // 1.04 ticks
  EXPECT_EQ(c.timer_ticks(6), 0u);  // 0.89
  EXPECT_EQ(c.timer_ticks(15'460'000'000'000), 2'305'824'215'000u);
  EXPECT_EQ(c.timer_ticks(15'470'000'000'000), 2'307'315'692'500u);
  EXPECT_EQ(c.timer_ticks(uint64_t{1} << 60), 171'955'648'338'725'861u);

  EXPECT_EQ(c.cpu_clocks_for_timer_ticks(0), 0u);
  EXPECT_EQ(c.cpu_clocks_for_timer_ticks(1), 7u);  // 6.70 rounded up
  EXPECT_EQ(c.cpu_clocks_for_timer_ticks(1'193'182), 8'000'000u);
  EXPECT_EQ(c.cpu_clocks_for_timer_ticks(uint64_t{1} << 50), 7'548'889'653'666'408u);
}
