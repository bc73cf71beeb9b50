// Key codes the keyboard interrupt queues for typed keys, on both layouts and
// with the enhanced-keyboard flag set and clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard_machine.h"

namespace rv785::test {
namespace {

constexpr auto kXt = KeyboardLayout::kXt83;
constexpr auto kEnh = KeyboardLayout::kEnhanced101;

struct KeyCodeCase {
  KeyboardLayout layout;
  bool enhanced_flag;
  const char* keys;
  std::vector<uint16_t> queued;
};

void PrintTo(const KeyCodeCase& c, std::ostream* os) {
  *os << keyboard_layout_name(c.layout) << (c.enhanced_flag ? " flag set: " : " flag clear: ")
      << c.keys;
}

class KeyCodes : public testing::TestWithParam<KeyCodeCase> {};

TEST_P(KeyCodes, TypedKeysQueueTheirKeyCodes) {
  const KeyCodeCase& c = GetParam();
  KeyboardMachine m(c.layout, c.enhanced_flag);
  m.keys(c.keys);
  m.settle();
  EXPECT_EQ(m.queued(), c.queued) << c.keys;
  // Once every key is up again, no shift key is left down and no prefix waits.
  EXPECT_EQ(m.shift_state() & 0x0F, 0);
  EXPECT_EQ(m.keyboard_mode() & 0xEF, 0);
  m.expect_program_registers_kept();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, KeyCodes,
    testing::Values(
        KeyCodeCase{kEnh, true, "a", {0x1E61}},
        KeyCodeCase{kEnh, true, "+left_shift a -left_shift", {0x1E41}},
        KeyCodeCase{kEnh, true, "+left_ctrl a -left_ctrl", {0x1E01}},
        KeyCodeCase{kEnh, true, "+left_alt a -left_alt", {0x1E00}},
        KeyCodeCase{kEnh, true, "f1 +right_shift f1 -right_shift", {0x3B00, 0x5400}},
        KeyCodeCase{
            kEnh, true, "+left_ctrl f1 -left_ctrl +left_alt f1 -left_alt", {0x5E00, 0x6800}},
        KeyCodeCase{kEnh,
                    true,
                    "f11 f12 +left_shift f11 f12 -left_shift",
                    {0x8500, 0x8600, 0x8700, 0x8800}},
        KeyCodeCase{kEnh,
                    true,
                    "+right_ctrl f11 f12 -right_ctrl +right_alt f11 f12 -right_alt",
                    {0x8900, 0x8A00, 0x8B00, 0x8C00}},
        KeyCodeCase{kEnh, true, "+left_shift tab -left_shift", {0x0F00}},
        KeyCodeCase{kEnh,
                    true,
                    "+left_ctrl 2 enter backspace tab -left_ctrl",
                    {0x0300, 0x1C0A, 0x0E7F, 0x940F}},
        KeyCodeCase{kEnh, true, "+left_alt escape tab -left_alt", {0x01F0, 0xA500}},
        KeyCodeCase{kEnh, true, "keypad_5 keypad_8 num_lock keypad_8", {0x4CF0, 0x4800, 0x4838}},
        KeyCodeCase{
            kEnh, true, "up num_lock up +left_shift up -left_shift", {0x48E0, 0x48E0, 0x48E0}},
        KeyCodeCase{kEnh, true, "+left_shift home -left_shift", {0x47E0}},
        KeyCodeCase{kEnh,
                    true,
                    "keypad_enter keypad_slash +left_shift keypad_slash -left_shift",
                    {0xE00D, 0xE02F, 0xE02F}},
        KeyCodeCase{kEnh,
                    true,
                    "+left_ctrl keypad_7 keypad_enter keypad_slash up page_up -left_ctrl",
                    {0x7700, 0xE00A, 0x9500, 0x8DE0, 0x84E0}},
        KeyCodeCase{kEnh,
                    true,
                    "+left_alt keypad_enter keypad_slash home up page_up left right end down "
                    "page_down insert delete -left_alt",
                    {0xA600, 0xA400, 0x9700, 0x9800, 0x9900, 0x9B00, 0x9D00, 0x9F00, 0xA000, 0xA100,
                     0xA200, 0xA300}},
        KeyCodeCase{kEnh,
                    true,
                    "space +left_ctrl space -left_ctrl +left_alt space -left_alt",
                    {0x3920, 0x3920, 0x3920}},
        KeyCodeCase{kEnh, true, "+left_ctrl slash -left_ctrl", {}},
        KeyCodeCase{kEnh, true, "key_102nd +left_shift key_102nd -left_shift", {0x565C, 0x567C}},
        KeyCodeCase{
            kEnh, true, "keypad_asterisk +left_ctrl keypad_asterisk -left_ctrl", {0x372A, 0x9600}},
        KeyCodeCase{kEnh, false, "+left_ctrl keypad_asterisk -left_ctrl", {0x7200}},
        KeyCodeCase{kEnh,
                    true,
                    "keypad_minus keypad_plus +left_alt keypad_minus -left_alt",
                    {0x4A2D, 0x4E2B, 0x4AF0}},
        KeyCodeCase{kEnh, true, "delete insert", {0x53E0, 0x52E0}},
        KeyCodeCase{kEnh, true, "+left_shift keypad_0 -left_shift keypad_period", {0x5230, 0x5300}},
        KeyCodeCase{kEnh, true, "+left_shift insert -left_shift", {0x52E0}},
        // With the flag set, SysReq held cancels Alt; Ctrl+Alt looks up the Alt table.
        KeyCodeCase{kEnh, true, "+left_alt +sys_req a -sys_req -left_alt", {0x1E61}},
        KeyCodeCase{kEnh, false, "+left_alt +sys_req a -sys_req -left_alt", {0x1E00}},
        KeyCodeCase{kEnh, true, "+left_ctrl +left_alt a f1 -left_alt -left_ctrl", {0x1E00, 0x6800}},
        // Caps Lock: letters only, and Shift turns them back to lower case.
        KeyCodeCase{kEnh,
                    true,
                    "caps_lock a +left_shift a -left_shift 1 keypad_8 semicolon",
                    {0x1E41, 0x1E61, 0x0231, 0x4800, 0x273B}},
        KeyCodeCase{kXt, false, "caps_lock +right_shift z -right_shift z", {0x2C7A, 0x2C5A}},
        // Alt and keypad digits: the value modulo 256, queued when Alt comes up.
        KeyCodeCase{kEnh, true, "+left_alt keypad_6 keypad_5 -left_alt", {0x0041}},
        KeyCodeCase{kEnh, true, "+left_alt keypad_3 keypad_0 keypad_0 -left_alt", {0x002C}},
        KeyCodeCase{kEnh, true, "+left_alt keypad_0 -left_alt", {}},
        KeyCodeCase{kEnh, true, "+left_alt keypad_2 keypad_5 keypad_6 -left_alt", {}},
        KeyCodeCase{kEnh, true, "+right_alt keypad_2 keypad_2 keypad_4 -right_alt", {0x00E0}},
        KeyCodeCase{kXt, false, "+left_alt keypad_2 keypad_4 keypad_0 -left_alt", {0x00F0}},
        KeyCodeCase{
            kEnh, true, "+left_alt keypad_1 a keypad_6 keypad_6 -left_alt", {0x1E00, 0x0042}},
        // The 83/84-key layout: the keypad is the cursor keys, Shift gives its digits.
        KeyCodeCase{
            kXt, false, "up +left_shift up -left_shift num_lock up", {0x4800, 0x4838, 0x4838}},
        KeyCodeCase{kXt, false, "num_lock +left_shift keypad_4 -left_shift", {0x4B00}},
        KeyCodeCase{kXt, false, "+left_ctrl keypad_7 -left_ctrl keypad_enter", {0x7700, 0x1C0D}},
        KeyCodeCase{kXt, false, "keypad_5 +left_alt escape -left_alt", {0x4CF0, 0x01F0}}));

// Make codes 00h and 59h-7Fh (and their releases) leave every field as it was,
// except a pending prefix flag.
TEST(KeyCodeEdges, MakeCodesOutsideTheTablesAreDropped) {
  KeyboardMachine m(kEnh, true);
  const uint8_t before_shift = m.shift_state();
  std::vector<uint8_t> bytes = {0x00, 0x80, 0xE0, 0x59, 0xD9, 0x7F, 0x6A, 0xEA, 0xE0, 0x70};
  m.keyboard().send_scan_codes(bytes);
  m.settle();
  EXPECT_TRUE(m.queued().empty());
  EXPECT_EQ(m.shift_state(), before_shift);
  EXPECT_EQ(m.key_down_state(), 0);
  EXPECT_EQ(m.keyboard_mode(), 0x10) << "the prefix before 70h is cleared";
}

TEST(KeyCodeEdges, TheExtraShiftCodesChangeNothing) {
  KeyboardMachine m(kEnh, true);
  const std::vector<uint8_t> bytes = {0xE0, 0x2A, 0xE0, 0xAA, 0xE0, 0x36, 0xE0, 0xB6};
  m.keyboard().send_scan_codes(bytes);
  m.settle();
  m.keys("+left_shift");
  m.settle();
  m.keyboard().send_scan_codes(bytes);
  m.settle();
  EXPECT_EQ(m.shift_state(), 0x02) << "left Shift still down";
  m.keys("home -left_shift");
  m.settle();
  EXPECT_EQ(m.queued(), std::vector<uint16_t>{0x47E0});
}

}  // namespace
}  // namespace rv785::test
