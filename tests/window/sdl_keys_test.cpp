// The window's key table: host key positions to keys of the emulated keyboard.
#include "frontend/sdl_keys.h"

#include <SDL_keyboard.h>

#include <gtest/gtest.h>

#include <set>

namespace rv785 {
namespace {

TEST(SdlKeys, KeyPositionsAreTheKeysOfTheSamePlace) {
  const auto table = sdl_key_strokes();
  const std::pair<SDL_Scancode, Key> cases[] = {
      {SDL_SCANCODE_A, Key::kA},
      {SDL_SCANCODE_Z, Key::kZ},
      {SDL_SCANCODE_Q, Key::kQ},
      {SDL_SCANCODE_1, Key::kDigit1},
      {SDL_SCANCODE_0, Key::kDigit0},
      {SDL_SCANCODE_F1, Key::kF1},
      {SDL_SCANCODE_F12, Key::kF12},
      {SDL_SCANCODE_GRAVE, Key::kGrave},
      {SDL_SCANCODE_BACKSLASH, Key::kBackslash},
      {SDL_SCANCODE_NONUSHASH, Key::kBackslash},
      {SDL_SCANCODE_NONUSBACKSLASH, Key::k102nd},
      {SDL_SCANCODE_RETURN, Key::kEnter},
      {SDL_SCANCODE_KP_ENTER, Key::kKeypadEnter},
      {SDL_SCANCODE_KP_PERIOD, Key::kKeypadPeriod},
      {SDL_SCANCODE_RALT, Key::kRightAlt},
      {SDL_SCANCODE_LCTRL, Key::kLeftCtrl},
      {SDL_SCANCODE_DELETE, Key::kDelete},
      {SDL_SCANCODE_PAGEDOWN, Key::kPageDown},
      {SDL_SCANCODE_PRINTSCREEN, Key::kPrintScreen},
      {SDL_SCANCODE_SYSREQ, Key::kSysReq},
      {SDL_SCANCODE_PAUSE, Key::kPause},
      {SDL_SCANCODE_NUMLOCKCLEAR, Key::kNumLock},
  };
  for (const auto& [scancode, key] : cases) {
    ASSERT_TRUE(table.count(scancode)) << SDL_GetScancodeName(scancode);
    EXPECT_EQ(table.at(scancode), (KeyStroke{key, {}})) << SDL_GetScancodeName(scancode);
  }
}

TEST(SdlKeys, EveryKeyOfTheEmulatedKeyboardIsReachable) {
  std::set<Key> reached;
  for (const auto& [scancode, stroke] : sdl_key_strokes()) reached.insert(stroke.key);
  for (int k = 0; k < kKeyCount; ++k)
    EXPECT_TRUE(reached.count(static_cast<Key>(k))) << key_name(static_cast<Key>(k));
}

TEST(SdlKeys, TheMenuKeysAreNoKeysOfTheMachine) {
  const auto table = sdl_key_strokes();
  for (SDL_Scancode s : {SDL_SCANCODE_APPLICATION, SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI}) {
    EXPECT_TRUE(is_hot_key_menu_key(s));
    EXPECT_FALSE(table.count(s));
  }
  EXPECT_FALSE(is_hot_key_menu_key(SDL_SCANCODE_RCTRL));
  EXPECT_FALSE(is_hot_key_menu_key(SDL_SCANCODE_F12));
}

}  // namespace
}  // namespace rv785
