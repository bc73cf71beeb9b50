// The keyboard services (INT 16h) for old and new programs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "keyboard_machine.h"

namespace rv785::test {
namespace {

constexpr auto kEnh = KeyboardLayout::kEnhanced101;
constexpr auto kXt = KeyboardLayout::kXt83;
using Codes = std::vector<uint16_t>;

// Puts key codes into the buffer through the store function (flag set).
void store(KeyboardMachine& m, const Codes& codes) {
  for (uint16_t code : codes) ASSERT_EQ(m.int16(kStore, code).ax, 0x0000);
}

struct ConversionCase {
  uint16_t queued;
  std::optional<uint16_t> old_program;  // none: the old read and peek skip it
  uint16_t new_program;
};

TEST(Services, OldAndNewProgramsSeeTheirOwnCodes) {
  const ConversionCase cases[] = {
      {0x1E61, 0x1E61, 0x1E61},       {0x4CF0, std::nullopt, 0x4C00},
      {0x01F0, std::nullopt, 0x0100}, {0x00F0, 0x00F0, 0x00F0},
      {0x00E0, 0x00E0, 0x00E0},       {0x0041, 0x0041, 0x0041},
      {0x0000, 0x0000, 0x0000},       {0x48E0, 0x4800, 0x48E0},
      {0x84E0, 0x8400, 0x84E0},       {0x8400, 0x8400, 0x8400},
      {0xE00D, 0x1C0D, 0xE00D},       {0xE00A, 0x1C0A, 0xE00A},
      {0xE02F, 0x352F, 0xE02F},       {0x8500, std::nullopt, 0x8500},
      {0x8C00, std::nullopt, 0x8C00}, {0x940F, std::nullopt, 0x940F},
      {0x8DE0, std::nullopt, 0x8DE0}, {0x9700, std::nullopt, 0x9700},
      {0xA500, std::nullopt, 0xA500}, {0xA6F0, std::nullopt, 0xA600},
  };
  constexpr uint16_t kNext = 0x1F73;  // an ordinary key code behind each case
  KeyboardMachine m(kEnh, true);
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key code " << c.queued);
    const uint16_t old_sees = c.old_program.value_or(kNext);

    store(m, {c.queued, kNext});
    Regs peek = m.int16(kPeek);
    EXPECT_FALSE(peek.zf());
    EXPECT_EQ(peek.ax, old_sees);
    EXPECT_EQ(m.queued().size(), c.old_program ? 2u : 1u) << "peek removes only skipped codes";
    EXPECT_EQ(m.int16(kRead).ax, old_sees);
    m.clear_buffer();

    store(m, {c.queued, kNext});
    Regs extended_peek = m.int16(kExtendedPeek);
    EXPECT_FALSE(extended_peek.zf());
    EXPECT_EQ(extended_peek.ax, c.new_program);
    EXPECT_EQ(m.int16(kExtendedRead).ax, c.new_program);
    EXPECT_EQ(m.int16(kExtendedRead).ax, kNext);
  }
}

TEST(Services, WithTheFlagClearOldFunctionsReturnCodesUnchanged) {
  KeyboardMachine m(kXt, false);
  m.keys("keypad_5 +left_alt escape -left_alt");
  m.settle();
  Regs peek = m.int16(kPeek);
  EXPECT_FALSE(peek.zf());
  EXPECT_EQ(peek.ax, 0x4CF0);
  EXPECT_EQ(m.int16(kRead).ax, 0x4CF0);
  EXPECT_EQ(m.int16(kRead).ax, 0x01F0);
  // Empty: ZF=1 with AX the word in the head slot, which is no key code.
  m.harness().write16(fw::kDataAreaSegment, m.harness().data16("key_buffer_head"), 0xBEEF);
  const Regs empty = m.int16(kPeek);
  EXPECT_TRUE(empty.zf());
  EXPECT_EQ(empty.ax, 0xBEEF);
}

TEST(Services, OldPeekOfOnlyHiddenCodesFindsNothingAndEmptiesTheBuffer) {
  KeyboardMachine m(kEnh, true);
  m.keys("f11");
  m.settle();
  ASSERT_EQ(m.queued(), Codes{0x8500});
  const Snapshot with_f11 = m.harness().snapshot();
  EXPECT_TRUE(m.int16(kPeek).zf());
  EXPECT_TRUE(m.queued().empty());
  m.harness().restore(with_f11);
  m.resume_program();
  Regs extended = m.int16(kExtendedPeek);
  EXPECT_FALSE(extended.zf());
  EXPECT_EQ(extended.ax, 0x8500);
  EXPECT_EQ(m.queued(), Codes{0x8500});
}

TEST(Services, ReadWaitsForATypedKeyAndSkipsHiddenOnes) {
  KeyboardMachine m(kEnh, true);
  m.keyboard().type("k");
  EXPECT_EQ(m.int16(kRead, 0, m.harness().seconds(1.0)).ax, 0x256B);
  // F12 is hidden from the old read, which then waits for the next key.
  m.keys("f12");
  m.keyboard().type("L");
  EXPECT_EQ(m.int16(kRead, 0, m.harness().seconds(1.0)).ax, 0x264C);
  EXPECT_TRUE(m.queued().empty());
  EXPECT_TRUE(m.int16(kExtendedPeek).zf());
}

TEST(Services, StoreFillsTheBufferToFifteenWithoutABeep) {
  KeyboardMachine m(kEnh, true);
  Codes fourteen;
  for (uint16_t i = 0; i < 14; ++i) fourteen.push_back(static_cast<uint16_t>(0x1E61 + i));
  store(m, fourteen);
  EXPECT_EQ(m.int16(kStore, 0x3920).ax, 0x0000) << "the 15th fits";
  EXPECT_EQ(m.int16(kStore, 0x1C0D).ax, 0x0001) << "the 16th does not";
  const Codes codes = m.queued();
  ASSERT_EQ(codes.size(), 15u);
  EXPECT_EQ(codes.back(), 0x3920);
  for (uint8_t b : m.harness().writes_to(0x61)) EXPECT_EQ(b & 0x02, 0) << "no beep";
  EXPECT_EQ(m.int16(kExtendedRead).ax, 0x1E61);
}

TEST(Services, ShiftStatesFromTheirSources) {
  KeyboardMachine m(kEnh, true);
  m.harness().set_data8("shift_state", 0x5A);
  m.harness().set_data8("key_down_state", 0xF7);  // every key_down_state bit but the pause bit
  m.harness().set_data8("keyboard_mode", 0x1C);   // right Ctrl and right Alt down
  EXPECT_EQ(m.int16(kShiftState | 0x77).ax, 0x005A);
  EXPECT_EQ(m.int16(kExtendedShiftState).ax, 0xFF5A);
  m.harness().set_data8("key_down_state", 0x04);  // SysReq alone: AH bit 7
  m.harness().set_data8("keyboard_mode", 0x14);   // right Ctrl alone
  EXPECT_EQ(m.int16(kExtendedShiftState).ax, 0x845A);
  m.harness().set_data8("key_down_state", 0x0B);  // pause and both left keys
  m.harness().set_data8("keyboard_mode", 0x10);
  EXPECT_EQ(m.int16(kExtendedShiftState).ax, 0x035A);
  m.harness().set_data8("key_down_state", 0x80);  // Insert key down: not in AH
  m.harness().set_data8("keyboard_mode", 0x13);   // prefix flags: not in AH
  EXPECT_EQ(m.int16(kExtendedShiftState).ax, 0x005A);
}

// Every function enables interrupts at its entry: a key that arrived while the
// caller had them disabled is queued during the call.
TEST(Services, InterruptsAreEnabledAtEntry) {
  struct Case {
    uint16_t ax, cx;
    Codes queued_after;
  };
  const Case cases[] = {
      {kShiftState, 0, {0x1E61}},         {0x0300, 0, {0x1E61}}, {kStore, 0x3920, {0x1E61, 0x3920}},
      {kExtendedShiftState, 0, {0x1E61}}, {0x0400, 0, {0x1E61}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "AX " << c.ax);
    KeyboardMachine m(kEnh, true);
    Harness& h = m.harness();
    // The counting program without its STI: interrupts stay off while the
    // keyboard's byte arrives and waits with IRQ 1 raised.
    Regs r = h.regs();
    r.ip = static_cast<uint16_t>(r.ip + 1);
    r.flags = 0x0002;
    h.set_regs(r);
    m.keyboard().send_scan_codes(std::vector<uint8_t>{0x1E});
    h.run_until([&] { return h.machine().ppi().keyboard_data_waiting(); }, h.seconds(1.0));
    h.run_for(h.seconds(0.01));
    ASSERT_TRUE(m.queued().empty());
    Regs in;
    in.ax = c.ax;
    in.cx = c.cx;
    h.interrupt(0x16, in);
    EXPECT_EQ(m.queued(), c.queued_after);
  }
}

TEST(Services, UnsupportedFunctionsAndTheFlag) {
  struct Case {
    bool flag;
    uint16_t ax_in, ax_out;
  };
  const Case cases[] = {
      {true, 0x0312, 0x0312},  {true, 0x0412, 0xF412},  {true, 0x0677, 0xF677},
      {true, 0x0F00, 0xFF00},  {true, 0x1301, 0x0301},  {true, 0x2055, 0x1055},
      {true, 0xFFAA, 0xEFAA},  {false, 0x0312, 0x0312}, {false, 0x0412, 0x0412},
      {false, 0x0500, 0x0500}, {false, 0x1000, 0x1000}, {false, 0x1100, 0x1100},
      {false, 0x1234, 0x1234}, {false, 0xFFAA, 0xFFAA},
  };
  for (bool flag : {true, false}) {
    KeyboardMachine m(kEnh, flag);
    m.keys("a");
    m.settle();
    for (const Case& c : cases) {
      if (c.flag != flag) continue;
      EXPECT_EQ(m.int16(c.ax_in, 0x4142).ax, c.ax_out) << std::hex << c.ax_in;
    }
    EXPECT_EQ(m.queued(), Codes{0x1E61}) << "nothing read or stored";
  }
}

// Programs that use the fixed entries F000:E987 (INT 09h) and F000:E82E
// (INT 16h) reach the same handlers.
TEST(Services, TheFixedEntriesReachTheHandlers) {
  KeyboardMachine m(kEnh, true);
  Harness& h = m.harness();
  h.write16(0, 0x09 * 4, fw::kKeyboardInterruptEntry);
  h.write16(0, 0x16 * 4, fw::kKeyboardServicesEntry);
  m.keys("+left_shift a -left_shift");
  m.settle();
  EXPECT_EQ(m.int16(kRead).ax, 0x1E41);
  EXPECT_TRUE(m.int16(kPeek).zf());
}

TEST(Services, PeekLeavesInterruptsOnAndTheOthersRestoreTheCallersFlags) {
  KeyboardMachine m(kEnh, true);
  Regs in;
  in.ax = kPeek;
  in.flags = Regs::kCF;  // interrupts off in the caller
  Regs out = m.harness().interrupt(0x16, in);
  EXPECT_TRUE(out.zf());
  EXPECT_TRUE(out.if_());
  in.ax = kShiftState;
  in.flags = Regs::kCF | Regs::kZF;
  out = m.harness().interrupt(0x16, in);
  EXPECT_TRUE(out.cf());
  EXPECT_TRUE(out.zf());
  EXPECT_FALSE(out.if_());
}

}  // namespace
}  // namespace rv785::test
