// The keyboard on the machine: its cable to the 8255 and its configuration.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine/config.h"
#include "machine/machine.h"

namespace rv785 {
namespace {

// Fires the machine's events up to `ms` from now without running the CPU.
void advance_ms(Machine& m, uint64_t ms) {
  const uint64_t end = m.clock().now + ms * m.clock().cpu_hz / 1000;
  while (m.scheduler().next_time() <= end) {
    m.clock().now = std::max(m.clock().now, m.scheduler().next_time());
    m.scheduler().run_due();
  }
  m.clock().now = end;
}

// The machine wires the keyboard's clock line to port B bit 6 and its data to
// the 8255's shift register, whose byte raises IRQ 1: the firmware's reset
// sequence gets the AAh answer, and a key then arrives after the acknowledge.
TEST(KeyboardCable, PortBResetsTheKeyboardAndItsBytesReachPort60hAndIrq1) {
  Machine m{MachineConfig{}};
  EXPECT_EQ(m.keyboard().resets(), 1u);  // its power-on
  m.bus().out8(0x61, 0x11);              // clock held low...
  advance_ms(m, 25);
  EXPECT_EQ(m.pic().irr() & 0x02, 0) << "nothing is sent while the clock is low";
  EXPECT_EQ(m.keyboard().buffered(), 1u) << "the power-on AAh waits";
  m.bus().out8(0x61, 0xD1);  // ...released with the interface held clear
  m.bus().out8(0x61, 0x51);
  EXPECT_EQ(m.pic().irr() & 0x02, 0);
  EXPECT_EQ(m.keyboard().resets(), 2u);
  advance_ms(m, 10);  // self test and one byte
  EXPECT_EQ(m.bus().in8(0x60), 0xAA);
  EXPECT_EQ(m.pic().irr() & 0x02, 0x02);

  m.keyboard().press(Key::kA);
  advance_ms(m, 5);
  EXPECT_EQ(m.bus().in8(0x60), 0xAA) << "the make code waits for the acknowledge";
  EXPECT_EQ(m.keyboard().buffered(), 1u);
  m.bus().out8(0x61, 0xD1);
  EXPECT_EQ(m.pic().irr() & 0x02, 0);
  m.bus().out8(0x61, 0x51);
  advance_ms(m, 5);
  EXPECT_EQ(m.bus().in8(0x60), 0x1E);
  EXPECT_EQ(m.pic().irr() & 0x02, 0x02);
}

TEST(KeyboardConfig, TheMachineTakesTheKeyboardAndItsRepeatFromTheConfiguration) {
  MachineConfig config =
      parse_config(R"({"keyboard_layout": "xt", "typematic_delay_ms": 250, "typematic_rate": 30})");
  Machine machine(config);
  EXPECT_EQ(machine.keyboard().layout(), KeyboardLayout::kXt83);
  EXPECT_EQ(machine.keyboard().typematic().delay_ms, 250u);
  EXPECT_EQ(machine.keyboard().typematic().repeats_per_second, 30.0);
  EXPECT_EQ(Machine(MachineConfig{}).keyboard().layout(), KeyboardLayout::kEnhanced101);
  EXPECT_THROW(parse_config(R"({"keyboard_layout": "101"})"), ConfigError);
  EXPECT_THROW(parse_config(R"({"typematic_delay_ms": 0})"), ConfigError);
  EXPECT_THROW(parse_config(R"({"typematic_rate": 100})"), ConfigError);
}

}  // namespace
}  // namespace rv785
