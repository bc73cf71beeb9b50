// The keyboard interrupt's shift, lock and pause state and its system keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "keyboard_machine.h"

namespace rv785::test {
namespace {

constexpr auto kXt = KeyboardLayout::kXt83;
constexpr auto kEnh = KeyboardLayout::kEnhanced101;
using Codes = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

struct ShiftStep {
  const char* keys;
  uint8_t shift_state;  // bits 0-3
  uint8_t left_down;    // key_down_state bits 0-1
  uint8_t right_down;   // keyboard_mode bits 2-3
};

void run_shift_steps(KeyboardLayout layout, const std::vector<ShiftStep>& steps) {
  KeyboardMachine m(layout, layout == kEnh);
  for (const ShiftStep& step : steps) {
    m.keys(step.keys);
    m.settle();
    EXPECT_EQ(m.shift_state() & 0x0F, step.shift_state) << step.keys;
    EXPECT_EQ(m.key_down_state() & 0x03, step.left_down) << step.keys;
    EXPECT_EQ(m.keyboard_mode() & 0x0C, step.right_down) << step.keys;
  }
  EXPECT_TRUE(m.queued().empty());
}

TEST(ShiftKeys, BothSidesWithReleasesInAnyOrder) {
  run_shift_steps(kEnh, {
                            {"+left_ctrl", 0x04, 0x01, 0x00},
                            {"+right_ctrl", 0x04, 0x01, 0x04},
                            {"-right_ctrl", 0x04, 0x01, 0x00},
                            {"+right_ctrl -left_ctrl", 0x04, 0x00, 0x04},
                            {"-right_ctrl", 0x00, 0x00, 0x00},
                            {"+right_alt +left_alt", 0x08, 0x02, 0x08},
                            {"-left_alt", 0x08, 0x00, 0x08},
                            {"+right_ctrl -right_alt", 0x04, 0x00, 0x04},
                            {"+left_alt -right_ctrl", 0x08, 0x02, 0x00},
                            {"-left_alt", 0x00, 0x00, 0x00},
                            {"+left_shift +right_shift", 0x03, 0x00, 0x00},
                            {"-left_shift", 0x01, 0x00, 0x00},
                            {"+left_shift -right_shift -left_shift", 0x00, 0x00, 0x00},
                        });
  // The 83/84-key keyboard has one Ctrl and one Alt, both on the left side.
  run_shift_steps(kXt, {
                           {"+left_ctrl +left_alt", 0x0C, 0x03, 0x00},
                           {"-left_ctrl", 0x08, 0x02, 0x00},
                           {"+right_shift -left_alt", 0x01, 0x00, 0x00},
                           {"-right_shift", 0x00, 0x00, 0x00},
                       });
}

TEST(LockKeys, EachPressTogglesOnceEvenWhenHeld) {
  KeyboardMachine m(kEnh, true);
  struct Lock {
    const char* name;
    uint8_t bit;
  };
  for (const Lock lock :
       {Lock{"caps_lock", 0x40}, Lock{"num_lock", 0x20}, Lock{"scroll_lock", 0x10}}) {
    const uint8_t before = m.shift_state();
    m.keys(std::string("+") + lock.name);
    m.settle();
    m.run_for_seconds(1.5);  // held: the keyboard repeats its make code
    m.settle();
    EXPECT_EQ(m.shift_state() ^ before, lock.bit) << lock.name << " toggled once";
    EXPECT_EQ(m.key_down_state() & lock.bit, lock.bit) << lock.name << " down";
    m.keys(std::string("-") + lock.name);
    m.settle();
    EXPECT_EQ(m.key_down_state() & lock.bit, 0) << lock.name << " up";
  }
  EXPECT_EQ(m.shift_state() & 0x70, 0x70);
  EXPECT_EQ(m.lock_indicators(), 0x07);
  m.keys("caps_lock");
  m.settle();
  EXPECT_EQ(m.lock_indicators(), 0x03) << "Scroll and Num Lock on, Caps Lock off";
  EXPECT_TRUE(m.queued().empty());
  m.keys("insert");
  m.settle();
  EXPECT_EQ(m.shift_state() & 0x80, 0x80);
  EXPECT_EQ(m.lock_indicators(), 0x03) << "the Insert state is no indicator";
}

TEST(LockKeys, HeldInsertTogglesAndQueuesOnceWhileALetterRepeats) {
  KeyboardMachine m(kEnh, true);
  m.keys("+insert");
  m.settle();
  m.run_for_seconds(1.5);
  m.keys("-insert");
  m.settle();
  EXPECT_EQ(m.queued(), Codes{0x52E0});
  EXPECT_EQ(m.shift_state() & 0x80, 0x80);
  EXPECT_EQ(m.key_down_state() & 0x80, 0);
  m.clear_buffer();

  // A letter held for a second: the first code, then repeats after 500 ms at
  // about 10.9 a second, five or six of them.
  m.keys("+a");
  m.settle();
  m.run_for_seconds(1.0);
  m.keys("-a");
  m.settle();
  const Codes codes = m.queued();
  EXPECT_GE(codes.size(), 6u);
  EXPECT_LE(codes.size(), 7u);
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](uint16_t c) { return c == 0x1E61; }));
}

TEST(KeyBuffer, HoldsFifteenCodesAndBeepsAtTheSixteenth) {
  KeyboardMachine m(kEnh, true);
  m.keyboard().type("abcdefghijklmno");
  m.settle();
  ASSERT_EQ(m.queued().size(), 15u);
  auto speaker_writes = [&] {
    // Port B normally holds 48h here; only the beep sets the speaker data bit.
    const Bytes writes = m.harness().writes_to(0x61);
    return std::count_if(writes.begin(), writes.end(), [](uint8_t b) { return b & 0x02; });
  };
  EXPECT_EQ(speaker_writes(), 0);
  m.keyboard().type("p");
  m.settle();
  EXPECT_EQ(speaker_writes(), 48) << "96 half-periods of the speaker data bit";
  EXPECT_EQ(m.harness().writes_to(0x61).back(), 0x48) << "port B restored";
  m.expect_program_registers_kept();
  const Codes codes = m.queued();
  ASSERT_EQ(codes.size(), 15u);
  EXPECT_EQ(codes.front(), 0x1E61);
  EXPECT_EQ(codes.back(), 0x186F) << "the 15th, o, is the last one kept";
  EXPECT_EQ(m.int16(kRead).ax, 0x1E61);
  m.keyboard().type("q");
  m.settle();
  EXPECT_EQ(m.queued().back(), 0x1071) << "room again after one was read";
}

TEST(KeyBuffer, OverrunCodeBeepsAndChangesNothing) {
  KeyboardMachine m(kEnh, true);
  m.keys("+left_shift");
  m.settle();
  // With the timer-2 gate open: the beep closes it while it toggles the
  // speaker data bit by hand, then puts port B back as it was.
  m.harness().machine().bus().out8(0x61, 0x49);
  m.harness().clear_port_log();
  m.keyboard().send_scan_codes(Bytes{0xFF});
  m.settle();
  // The byte is read, then acknowledged by a pulse on bit 7 of port B.
  std::vector<std::pair<bool, uint16_t>> first;  // (write, port)
  for (const PortAccess& a : m.harness().port_log())
    if ((a.port == 0x60 || a.port == 0x61) && first.size() < 4)
      first.push_back({a.is_write, a.port});
  EXPECT_EQ(first, (std::vector<std::pair<bool, uint16_t>>{
                       {false, 0x60}, {false, 0x61}, {true, 0x61}, {true, 0x61}}));
  const Bytes writes = m.harness().writes_to(0x61);
  ASSERT_EQ(writes.size(), 2u + 96u + 1u) << "acknowledge, 96 half-periods, restore";
  EXPECT_EQ(writes[0], 0xC9);
  EXPECT_EQ(writes[1], 0x49);
  for (size_t i = 2; i < 2 + 96; ++i)
    EXPECT_EQ(writes[i], (i % 2 == 0) ? 0x4A : 0x48) << "half-period " << i - 2;
  EXPECT_EQ(writes.back(), 0x49);
  // The end of interrupt comes first, so that the keyboard is served during the beep.
  const auto& log = m.harness().port_log();
  const auto eoi = std::find_if(log.begin(), log.end(), [](const PortAccess& a) {
    return a.is_write && a.port == 0x20 && a.value == 0x20;
  });
  const auto toggle = std::find_if(log.begin(), log.end(), [](const PortAccess& a) {
    return a.is_write && a.port == 0x61 && (a.value & 0x02);
  });
  EXPECT_LT(eoi - log.begin(), toggle - log.begin());
  EXPECT_EQ(m.shift_state(), 0x02);
  EXPECT_TRUE(m.queued().empty());
}

// The pause holds the interrupted program: the counting program stands still.
void expect_paused(KeyboardMachine& m, bool paused) {
  m.run_for_seconds(0.05);
  const uint16_t before = m.counter();
  m.run_for_seconds(0.2);
  EXPECT_EQ(m.key_down_state() & 0x08, paused ? 0x08 : 0);
  if (paused)
    EXPECT_EQ(m.counter(), before) << "the program must not run during the pause";
  else
    EXPECT_NE(m.counter(), before) << "the program must run again";
}

TEST(Pause, ThePauseKeyPausesUntilAKeyThatIsConsumed) {
  KeyboardMachine m(kEnh, true);
  m.keys("pause");
  expect_paused(m, true);
  m.keys("pause");  // again: changes nothing
  expect_paused(m, true);
  m.keys("num_lock");  // toggles Num Lock, the pause goes on
  expect_paused(m, true);
  EXPECT_EQ(m.shift_state() & 0x20, 0x20);
  EXPECT_EQ(m.key_down_state() & 0x20, 0);
  m.keys("+left_shift");  // shift keys act without ending it
  expect_paused(m, true);
  EXPECT_EQ(m.shift_state() & 0x02, 0x02);
  m.keys("-left_shift a");
  m.settle();
  expect_paused(m, false);
  EXPECT_TRUE(m.queued().empty()) << "the key that ends the pause is consumed";
  EXPECT_EQ(m.keyboard_mode(), 0x10);
  m.keys("b");
  m.settle();
  EXPECT_EQ(m.queued(), Codes{0x3062});
  m.expect_program_registers_kept();
}

TEST(Pause, PrintScreenAndBreakOnlyEndThePause) {
  for (const char* keys : {"print_screen", "+left_ctrl pause -left_ctrl"}) {
    KeyboardMachine m(kEnh, true);
    m.keyboard().type("x");
    m.keys("pause");
    expect_paused(m, true);
    m.keys(keys);
    m.settle();
    expect_paused(m, false);
    EXPECT_TRUE(m.marks().empty()) << keys << ": neither INT 05h nor INT 1Bh";
    EXPECT_EQ(m.queued(), Codes{0x2D78}) << keys;
    EXPECT_EQ(m.harness().data8("break_flag"), 0x00) << keys;
  }
}

TEST(Pause, CtrlNumLockPausesOnlyWithTheFlagClear) {
  {
    KeyboardMachine m(kXt, false);
    m.keys("+left_ctrl num_lock -left_ctrl");
    expect_paused(m, true);
    EXPECT_EQ(m.shift_state() & 0x20, 0) << "Ctrl+Num Lock does not toggle Num Lock";
    m.keys("+left_ctrl num_lock -left_ctrl");  // Num Lock never ends the pause
    expect_paused(m, true);
    m.keys("insert");  // Ins acts during the pause and is queued
    expect_paused(m, true);
    m.keys("x");
    m.settle();
    expect_paused(m, false);
    EXPECT_EQ(m.queued(), Codes{0x5200});
  }
  {
    KeyboardMachine m(kEnh, true);
    m.keys("+left_ctrl num_lock -left_ctrl x");
    m.settle();
    expect_paused(m, false);
    EXPECT_EQ(m.queued(), Codes{0x2D78});
  }
}

// For each write of `mark` by the doubles: whether the end of interrupt had
// been sent since the handler read the byte that led to the call.
std::vector<bool> end_of_interrupt_before(KeyboardMachine& m, uint8_t mark) {
  std::vector<bool> sent;
  bool eoi_since_byte = false;
  for (const PortAccess& a : m.harness().port_log()) {
    if (!a.is_write && a.port == 0x60) eoi_since_byte = false;
    if (a.is_write && a.port == 0x20 && a.value == 0x20) eoi_since_byte = true;
    if (a.is_write && a.port == KeyboardMachine::kMarkPort && a.value == mark)
      sent.push_back(eoi_since_byte);
  }
  return sent;
}

TEST(SystemKeys, SysReqCallsInt15hOncePerPressAndRelease) {
  KeyboardMachine m(kEnh, true);
  m.keys("+sys_req");
  m.settle();
  m.run_for_seconds(1.5);  // repeats while held
  m.keys("-sys_req");
  m.settle();
  EXPECT_EQ(m.marks(), (Bytes{0x85, 0x00, 0x85, 0x01}));
  EXPECT_EQ(end_of_interrupt_before(m, 0x85), (std::vector<bool>{true, true}))
      << "INT 15h after the end of interrupt";
  EXPECT_EQ(m.key_down_state() & 0x04, 0);
  m.expect_program_registers_kept();
  // Alt+Print Screen is the SysReq key of the enhanced keyboard.
  m.harness().clear_port_log();
  m.keys("+left_alt print_screen -left_alt");
  m.settle();
  EXPECT_EQ(m.marks(), (Bytes{0x85, 0x00, 0x85, 0x01}));
  EXPECT_TRUE(m.queued().empty());
}

// INT 1Bh runs before the end of interrupt of the byte that made the break,
// and finds the buffer emptied and break_flag set.
void expect_break(KeyboardMachine& m) {
  EXPECT_EQ(m.marks(), (Bytes{0x1B, 0x80, 0x00})) << "INT 1Bh, break_flag, head - tail";
  EXPECT_EQ(end_of_interrupt_before(m, 0x1B), std::vector<bool>{false})
      << "INT 1Bh while IRQ 1 is in service";
  EXPECT_EQ(m.queued(), Codes{0x0000}) << "buffer emptied, then 0000h queued";
  m.expect_program_registers_kept();
  EXPECT_EQ(m.harness().data8("break_flag"), 0x80);
}

TEST(SystemKeys, CtrlBreakEmptiesTheBufferAndCallsInt1Bh) {
  {
    KeyboardMachine m(kEnh, true);
    m.keyboard().type("abc");
    m.keys("+left_ctrl pause -left_ctrl");
    m.settle();
    expect_break(m);
  }
  {
    KeyboardMachine m(kXt, false);
    m.keyboard().type("abc");
    m.keys("+left_ctrl scroll_lock -left_ctrl");
    m.settle();
    expect_break(m);
  }
  {
    // With the flag set, Ctrl and the Scroll Lock key itself do nothing.
    KeyboardMachine m(kEnh, true);
    m.keys("+left_ctrl scroll_lock -left_ctrl");
    m.settle();
    EXPECT_TRUE(m.marks().empty());
    EXPECT_TRUE(m.queued().empty());
    EXPECT_EQ(m.shift_state() & 0x10, 0);
  }
}

TEST(SystemKeys, PrintScreenByTheKeyOfEachLayout) {
  struct Case {
    KeyboardLayout layout;
    bool flag;
    const char* keys;
    bool prints;
    Codes queued;
  };
  const Case cases[] = {
      {kXt, false, "+left_shift keypad_asterisk -left_shift", true, {}},
      {kXt, false, "keypad_asterisk", false, {0x372A}},
      {kEnh, true, "print_screen", true, {}},
      {kEnh, true, "+left_shift keypad_asterisk -left_shift", false, {0x372A}},
      {kEnh, true, "+right_shift print_screen -right_shift", true, {}},
  };
  for (const Case& c : cases) {
    KeyboardMachine m(c.layout, c.flag);
    m.keys(c.keys);
    m.settle();
    EXPECT_EQ(m.marks(), c.prints ? Bytes{0x05} : Bytes{}) << c.keys;
    EXPECT_EQ(end_of_interrupt_before(m, 0x05),
              c.prints ? std::vector<bool>{true} : std::vector<bool>{})
        << c.keys << ": INT 05h after the end of interrupt";
    EXPECT_EQ(m.queued(), c.queued) << c.keys;
    EXPECT_EQ(m.keyboard_mode() & 0x03, 0) << c.keys;
    m.expect_program_registers_kept();
  }
}

TEST(SystemKeys, CtrlAltDelRestartsWarm) {
  for (const char* del : {"keypad_period", "delete"}) {
    KeyboardMachine m(kEnh, true);
    m.keys(std::string("+left_ctrl +left_alt ") + del);
    m.harness().run_until_address(fw::kFirmwareSegment, m.harness().label("standard_entry"),
                                  m.harness().seconds(2.0));
    EXPECT_EQ(m.harness().data16("warm_boot_flag"), fw::kWarmBootMagic) << del;
  }
}

TEST(SystemKeys, ModeSwitchKeysWritePortC0hOncePerStateChange) {
  KeyboardMachine m(kEnh, true);
  m.keys("+left_ctrl +left_alt end");
  m.settle();
  EXPECT_TRUE(m.harness().writes_to(0xC0).empty()) << "already 00h";
  m.keys("+page_down");
  m.settle();
  m.run_for_seconds(1.5);  // held: repeats
  m.keys("-page_down");
  m.settle();
  EXPECT_EQ(m.harness().writes_to(0xC0), Bytes{0x80});
  m.keys("keypad_3");  // the keypad's PgDn: already 80h
  m.settle();
  EXPECT_EQ(m.harness().writes_to(0xC0), Bytes{0x80});
  m.keys("keypad_1 -left_alt -left_ctrl");  // the keypad's End: back to 00h
  m.settle();
  EXPECT_EQ(m.harness().writes_to(0xC0), (Bytes{0x80, 0x80}));
  EXPECT_TRUE(m.queued().empty());
  EXPECT_EQ(m.keyboard_mode(), 0x10);
}

}  // namespace
}  // namespace rv785::test
