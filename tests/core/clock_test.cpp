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

// CPU clocks as the host's nanoseconds, which a run level with the host's
// clock sleeps by: exact past the 2305.8 s at 8 MHz where clocks x 10^9 leaves
// 64 bits, up to the longest run (86400 s), and at a rate that does not divide
// a second into whole nanoseconds.
TEST(Clock, NanosecondsAreExactForTheLongestRun) {
  Clock c;
  c.cpu_hz = 8'000'000;
  EXPECT_EQ(c.nanoseconds(0), 0u);
  EXPECT_EQ(c.nanoseconds(1), 125u);
  EXPECT_EQ(c.nanoseconds(8'000'001), 1'000'000'125u);
  EXPECT_EQ(c.nanoseconds(18'450'000'000), 2'306'250'000'000u);
  EXPECT_EQ(c.nanoseconds(691'200'000'000), 86'400'000'000'000u);
  c.cpu_hz = 3;
  EXPECT_EQ(c.nanoseconds(1), 333'333'333u);
  EXPECT_EQ(c.nanoseconds(5), 1'666'666'666u);
}

// The same conversions at another rate, as a timer input that runs fast or
// slow is set (1,190,000 Hz here); expected values worked out by hand in
// arbitrary precision, the last two beyond 64-bit products.
TEST(Clock, ScalingAtAnyRateIsExactOnBothSidesOfSixtyFourBits) {
  struct Case {
    uint64_t x;
    uint32_t mul, div;
    uint64_t down, up;
  };
  const Case cases[] = {
      {0, 1'190'000, 8'000'000, 0, 0},
      {7, 1'190'000, 8'000'000, 1, 2},  // 1.04125
      {15'460'000'000'000, 1'190'000, 8'000'000, 2'299'675'000'000, 2'299'675'000'000},
      {(uint64_t{1} << 62) + 12345, 1'190'000, 8'000'000, 685'988'295'241'075'787,
       685'988'295'241'075'788},
      {uint64_t{1} << 44, 8'000'000, 1'190'000, 118'266'796'937'250, 118'266'796'937'251},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rv785::scale_down(c.x, c.mul, c.div), c.down) << c.x;
    EXPECT_EQ(rv785::scale_up(c.x, c.mul, c.div), c.up) << c.x;
  }
}
