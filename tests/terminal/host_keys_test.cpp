#include "frontend/host_keys.h"

#include <gtest/gtest.h>

namespace rv785 {
namespace {

constexpr HostModifiers kPlain{};
constexpr HostModifiers kShift{.shift = true};
constexpr HostModifiers kCtrl{.ctrl = true};
constexpr HostModifiers kAlt{.alt = true};
constexpr HostModifiers kAltShift{.shift = true, .alt = true};

TEST(HostCharacters, BytesBecomeKeysWithTheModifiersTheyNeed) {
  struct Case {
    uint8_t byte;
    bool alt;
    KeyStroke stroke;
  };
  const Case cases[] = {
      {'a', false, {Key::kA, kPlain}},
      {'A', false, {Key::kA, kShift}},
      {'%', false, {Key::kDigit5, kShift}},
      {'\r', false, {Key::kEnter, kPlain}},
      {'\n', false, {Key::kEnter, kPlain}},
      {0x08, false, {Key::kBackspace, kPlain}},
      {0x7F, false, {Key::kBackspace, kPlain}},
      {'\t', false, {Key::kTab, kPlain}},
      {0x1B, false, {Key::kEscape, kPlain}},
      {0x01, false, {Key::kA, kCtrl}},
      {0x1A, false, {Key::kZ, kCtrl}},
      {0x03, false, {Key::kC, kCtrl}},
      {0x00, false, {Key::kDigit2, kCtrl}},
      {0x1E, false, {Key::kDigit6, kCtrl}},
      {0x1F, false, {Key::kMinus, kCtrl}},
      {0x1C, false, {Key::kBackslash, kCtrl}},
      {'x', true, {Key::kX, kAlt}},
      {'X', true, {Key::kX, kAltShift}},
  };
  for (const Case& c : cases) {
    auto stroke = stroke_for_character(c.byte, c.alt);
    ASSERT_TRUE(stroke.has_value()) << int(c.byte);
    EXPECT_EQ(*stroke, c.stroke) << int(c.byte);
  }
  EXPECT_FALSE(stroke_for_character(0x80).has_value());
  EXPECT_FALSE(stroke_for_character(0xE9).has_value());
}

TEST(HostCharacters, EveryByteBelow80hReachesSomeKey) {
  for (int c = 0; c < 0x80; ++c) EXPECT_TRUE(stroke_for_character(static_cast<uint8_t>(c)));
}

}  // namespace
}  // namespace rv785
