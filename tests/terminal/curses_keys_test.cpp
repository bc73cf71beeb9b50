// The terminal's named keys: the curses key codes as strokes of the emulated
// keyboard, with the modifiers each code stands for.
#include <gtest/gtest.h>

#include "frontend/terminal.h"

// Last: curses defines function-like macros (clear, move, refresh, ...).
#include <curses.h>

namespace rv785 {
namespace {

TEST(HostNamedKeys, TheTableNamesTheSeparateKeysAndKeepsModifiers) {
  const std::map<int, KeyStroke> table = curses_key_strokes();
  struct Case {
    int code;
    const char* name;
    KeyStroke stroke;
  };
  const Case cases[] = {
      {KEY_UP, "Up", {Key::kUp, {}}},
      {KEY_DC, "Delete", {Key::kDelete, {}}},
      {KEY_SDC, "Shift+Delete", {Key::kDelete, {.shift = true}}},
      {KEY_F(23), "F23 (Shift+F11)", {Key::kF11, {.shift = true}}},
      {KEY_F(25), "F25 (Ctrl+F1)", {Key::kF1, {.ctrl = true}}},
      {KEY_F(60), "F60 (Alt+F12)", {Key::kF12, {.alt = true}}},
      {KEY_ENTER, "keypad Enter", {Key::kKeypadEnter, {}}},
      {KEY_BTAB, "Shift+Tab", {Key::kTab, {.shift = true}}},
      {KEY_SUSPEND, "Pause", {Key::kPause, {}}},
      {KEY_F(1), "F1", {Key::kF1, {}}},
      {KEY_F(12), "F12", {Key::kF12, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = table.find(c.code);
    ASSERT_NE(found, table.end());
    EXPECT_EQ(found->second, c.stroke);
  }
}

}  // namespace
}  // namespace rv785
