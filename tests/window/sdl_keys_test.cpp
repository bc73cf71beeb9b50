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
      {SDL_SCANCODE_A, Key::a},
      {SDL_SCANCODE_Z, Key::z},
      {SDL_SCANCODE_Q, Key::q},
      {SDL_SCANCODE_1, Key::digit_1},
      {SDL_SCANCODE_0, Key::digit_0},
      {SDL_SCANCODE_F1, Key::f1},
      {SDL_SCANCODE_F12, Key::f12},
      {SDL_SCANCODE_GRAVE, Key::grave},
      {SDL_SCANCODE_BACKSLASH, Key::backslash},
      {SDL_SCANCODE_NONUSHASH, Key::backslash},
      {SDL_SCANCODE_NONUSBACKSLASH, Key::key_102nd},
      {SDL_SCANCODE_RETURN, Key::enter},
      {SDL_SCANCODE_KP_ENTER, Key::keypad_enter},
      {SDL_SCANCODE_KP_PERIOD, Key::keypad_period},
      {SDL_SCANCODE_RALT, Key::right_alt},
      {SDL_SCANCODE_LCTRL, Key::left_ctrl},
      {SDL_SCANCODE_DELETE, Key::delete_key},
      {SDL_SCANCODE_PAGEDOWN, Key::page_down},
      {SDL_SCANCODE_PRINTSCREEN, Key::print_screen},
      {SDL_SCANCODE_SYSREQ, Key::sys_req},
      {SDL_SCANCODE_PAUSE, Key::pause},
      {SDL_SCANCODE_NUMLOCKCLEAR, Key::num_lock},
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
