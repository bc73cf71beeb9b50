#pragma once
#include <cstdint>
#include <limits>

namespace rv785 {

__extension__ using ClockProduct = unsigned __int128;  // clocks x rates needs more than 64 bits

// floor(x * mul / div) and ceil(x * mul / div), exact in integers. The
// product fits 64 bits for weeks of virtual time at the machine's rates; the
// 128-bit division (a library call) is taken only beyond that.
inline uint64_t scale_down(uint64_t x, uint32_t mul, uint32_t div) {
  uint64_t num;
  if (!__builtin_mul_overflow(x, uint64_t{mul}, &num)) return num / div;
  return static_cast<uint64_t>((static_cast<ClockProduct>(x) * mul) / div);
}
inline uint64_t scale_up(uint64_t x, uint32_t mul, uint32_t div) {
  uint64_t num;
  if (!__builtin_mul_overflow(x, uint64_t{mul}, &num) &&
      num <= std::numeric_limits<uint64_t>::max() - (div - 1)) {
    return (num + div - 1) / div;
  }
  return static_cast<uint64_t>((static_cast<ClockProduct>(x) * mul + (div - 1)) / div);
}

// Virtual time of the machine, counted in CPU clocks since power-on.
// The CPU advances `now` as it charges each instruction; it leaves its run loop
// as soon as `now` reaches `deadline`. The scheduler lowers `deadline` whenever
// an event is posted earlier than the current one, so a device programmed in
// the middle of a run still gets control at the right moment.
struct Clock {
  uint64_t now = 0;
  uint64_t deadline = std::numeric_limits<uint64_t>::max();
  uint32_t cpu_hz = 8'000'000;

  static constexpr uint32_t kTimerHz = 1'193'182;  // 8253 input clock

  // CPU clocks -> timer-input clocks (floor), and back (ceiling).
  uint64_t timer_ticks(uint64_t cpu_clocks) const { return scale_down(cpu_clocks, kTimerHz, cpu_hz); }
  uint64_t cpu_clocks_for_timer_ticks(uint64_t ticks) const {
    return scale_up(ticks, cpu_hz, kTimerHz);
  }
  // CPU clocks -> nanoseconds (floor), exact for every clock count: whole
  // seconds and the rest apart, as clocks x 10^9 leaves 64 bits after 38
  // minutes at 8 MHz.
  uint64_t nanoseconds(uint64_t cpu_clocks) const {
    constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
    return cpu_clocks / cpu_hz * kNanosecondsPerSecond +
           cpu_clocks % cpu_hz * kNanosecondsPerSecond / cpu_hz;
  }
};

}  // namespace rv785
