#include "devices/keyboard_layout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace rv785 {
namespace {

using Bytes = std::vector<uint8_t>;

struct SequenceCase {
  const char* what;
  Key key;
  KeyboardLayout layout;
  HeldModifiers held;
  Bytes make, repeat, release;
};

// Names the case in test listings (the default prints the object's raw bytes, pointers included).
void PrintTo(const SequenceCase& c, std::ostream* os) {
  *os << c.what;
}

constexpr auto kXt = KeyboardLayout::kXt83;
constexpr auto kEnh = KeyboardLayout::kEnhanced101;
constexpr HeldModifiers kNone{};
constexpr HeldModifiers kLeftShift{.left_shift = true};
constexpr HeldModifiers kBothShifts{.left_shift = true, .right_shift = true};
constexpr HeldModifiers kCtrl{.ctrl = true};
constexpr HeldModifiers kAlt{.alt = true};
constexpr HeldModifiers kNumLock{.num_lock = true};

class SequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, MakeRepeatAndBreakBytes) {
  const SequenceCase& c = GetParam();
  EXPECT_EQ(make_sequence(c.key, c.layout, c.held), c.make) << c.what;
  EXPECT_EQ(repeat_sequence(c.key, c.layout, c.held), c.repeat) << c.what;
  EXPECT_EQ(break_sequence(c.key, c.layout, c.held), c.release) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    BothLayouts, SequenceTest,
    testing::Values(
        SequenceCase{"letter", Key::kA, kXt, kNone, {0x1E}, {0x1E}, {0x9E}},
        SequenceCase{"escape", Key::kEscape, kEnh, kNone, {0x01}, {0x01}, {0x81}},
        SequenceCase{"sys req on the 84-key", Key::kSysReq, kXt, kNone, {0x54}, {0x54}, {0xD4}},
        SequenceCase{"keypad 5", Key::kKeypad5, kEnh, kNumLock, {0x4C}, {0x4C}, {0xCC}},
        SequenceCase{"up folds onto keypad 8", Key::kUp, kXt, kLeftShift, {0x48}, {0x48}, {0xC8}},
        SequenceCase{
            "right ctrl folds onto ctrl", Key::kRightCtrl, kXt, kNone, {0x1D}, {0x1D}, {0x9D}},
        SequenceCase{
            "keypad enter folds onto enter", Key::kKeypadEnter, kXt, kNone, {0x1C}, {0x1C}, {0x9C}},
        SequenceCase{
            "prtsc key of the 83-key", Key::kPrintScreen, kXt, kLeftShift, {0x37}, {0x37}, {0xB7}},
        SequenceCase{"no f11 on the 83-key", Key::kF11, kXt, kNone, {}, {}, {}},
        SequenceCase{"no pause on the 83-key", Key::kPause, kXt, kNone, {}, {}, {}},
        SequenceCase{"f11", Key::kF11, kEnh, kNone, {0x57}, {0x57}, {0xD7}},
        SequenceCase{"f12", Key::kF12, kEnh, kNone, {0x58}, {0x58}, {0xD8}},
        SequenceCase{"102nd key", Key::k102nd, kEnh, kNone, {0x56}, {0x56}, {0xD6}},
        SequenceCase{
            "right ctrl", Key::kRightCtrl, kEnh, kNone, {0xE0, 0x1D}, {0xE0, 0x1D}, {0xE0, 0x9D}},
        SequenceCase{
            "right alt", Key::kRightAlt, kEnh, kNone, {0xE0, 0x38}, {0xE0, 0x38}, {0xE0, 0xB8}},
        SequenceCase{"keypad enter",
                     Key::kKeypadEnter,
                     kEnh,
                     kLeftShift,
                     {0xE0, 0x1C},
                     {0xE0, 0x1C},
                     {0xE0, 0x9C}},
        SequenceCase{"keypad slash",
                     Key::kKeypadSlash,
                     kEnh,
                     kNone,
                     {0xE0, 0x35},
                     {0xE0, 0x35},
                     {0xE0, 0xB5}},
        SequenceCase{"keypad slash, shift",
                     Key::kKeypadSlash,
                     kEnh,
                     kLeftShift,
                     {0xE0, 0xAA, 0xE0, 0x35},
                     {0xE0, 0x35},
                     {0xE0, 0xB5, 0xE0, 0x2A}},
        SequenceCase{"up", Key::kUp, kEnh, kNone, {0xE0, 0x48}, {0xE0, 0x48}, {0xE0, 0xC8}},
        SequenceCase{"home, num lock",
                     Key::kHome,
                     kEnh,
                     kNumLock,
                     {0xE0, 0x2A, 0xE0, 0x47},
                     {0xE0, 0x47},
                     {0xE0, 0xC7, 0xE0, 0xAA}},
        SequenceCase{"delete, both shifts",
                     Key::kDelete,
                     kEnh,
                     kBothShifts,
                     {0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x53},
                     {0xE0, 0x53},
                     {0xE0, 0xD3, 0xE0, 0x2A, 0xE0, 0x36}},
        SequenceCase{"print screen",
                     Key::kPrintScreen,
                     kEnh,
                     kNone,
                     {0xE0, 0x2A, 0xE0, 0x37},
                     {0xE0, 0x37},
                     {0xE0, 0xB7, 0xE0, 0xAA}},
        SequenceCase{"print screen, ctrl",
                     Key::kPrintScreen,
                     kEnh,
                     kCtrl,
                     {0xE0, 0x37},
                     {0xE0, 0x37},
                     {0xE0, 0xB7}},
        SequenceCase{
            "alt+print screen is sys req", Key::kPrintScreen, kEnh, kAlt, {0x54}, {0x54}, {0xD4}},
        SequenceCase{
            "pause", Key::kPause, kEnh, kNone, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}, {}},
        SequenceCase{
            "ctrl+pause is break", Key::kPause, kEnh, kCtrl, {0xE0, 0x46, 0xE0, 0xC6}, {}, {}}),
    [](const testing::TestParamInfo<SequenceCase>& case_info) {
      std::string name;
      for (const char* p = case_info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(KeyNames, EveryKeyRoundTripsAndAliasesResolve) {
  for (int i = 0; i < kKeyCount; ++i) {
    Key key = static_cast<Key>(i);
    ASSERT_EQ(key_from_name(key_name(key)), key) << key_name(key);
  }
  EXPECT_EQ(key_from_name("1"), Key::kDigit1);
  EXPECT_EQ(key_from_name("del"), Key::kDelete);
  EXPECT_EQ(key_from_name("delete"), Key::kDelete);
  EXPECT_EQ(key_from_name("Shift"), std::nullopt);
  EXPECT_EQ(key_from_name(""), std::nullopt);
  EXPECT_EQ(keyboard_layout_from_name("xt"), KeyboardLayout::kXt83);
  EXPECT_EQ(keyboard_layout_from_name("enhanced"), KeyboardLayout::kEnhanced101);
  EXPECT_EQ(keyboard_layout_from_name("101"), std::nullopt);
}

TEST(KeyNames, TheBasicKeysSendTheirPositionAsMakeCode) {
  // The 83-key board numbers its keys 01h-53h in order; both layouts share them.
  for (int i = 0; i <= static_cast<int>(Key::kKeypadPeriod); ++i) {
    Key key = static_cast<Key>(i);
    for (KeyboardLayout layout : {kXt, kEnh}) {
      EXPECT_TRUE(key_exists(key, layout)) << key_name(key);
      EXPECT_EQ(make_sequence(key, layout, kNone), Bytes{static_cast<uint8_t>(i + 1)})
          << key_name(key);
    }
  }
  EXPECT_FALSE(key_exists(Key::kF12, kXt));
  EXPECT_FALSE(key_exists(Key::k102nd, kXt));
  EXPECT_TRUE(key_exists(Key::kHome, kXt));
}

TEST(CharacterKeys, PrintableAsciiMapsToOneUsKeyWithOrWithoutShift) {
  struct Case {
    char c;
    Key key;
    bool shift;
  };
  const Case cases[] = {
      {'a', Key::kA, false},      {'Z', Key::kZ, true},          {'1', Key::kDigit1, false},
      {'!', Key::kDigit1, true},  {'@', Key::kDigit2, true},     {' ', Key::kSpace, false},
      {'~', Key::kGrave, true},   {'"', Key::kApostrophe, true}, {'?', Key::kSlash, true},
      {'\r', Key::kEnter, false}, {'\t', Key::kTab, false},      {'\x1b', Key::kEscape, false}};
  for (const Case& c : cases) {
    auto found = key_for_character(c.c);
    ASSERT_TRUE(found.has_value()) << c.c;
    EXPECT_EQ(found->key, c.key) << c.c;
    EXPECT_EQ(found->shift, c.shift) << c.c;
  }
  // Every printable character has a key; nothing else does.
  for (int c = 0x20; c < 0x7F; ++c)
    EXPECT_TRUE(key_for_character(static_cast<char>(c)).has_value()) << c;
  EXPECT_FALSE(key_for_character('\x01').has_value());
  EXPECT_FALSE(key_for_character('\x7f').has_value());
}

}  // namespace
}  // namespace rv785
