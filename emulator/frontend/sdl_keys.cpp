#include "frontend/sdl_keys.h"

namespace rv785 {

std::map<SDL_Scancode, KeyStroke> sdl_key_strokes() {
  std::map<SDL_Scancode, KeyStroke> table;
  // SDL numbers A-Z and 1-0 in order; the emulated keyboard names them by row.
  const Key letters[26] = {Key::kA, Key::kB, Key::kC, Key::kD, Key::kE, Key::kF, Key::kG,
                           Key::kH, Key::kI, Key::kJ, Key::kK, Key::kL, Key::kM, Key::kN,
                           Key::kO, Key::kP, Key::kQ, Key::kR, Key::kS, Key::kT, Key::kU,
                           Key::kV, Key::kW, Key::kX, Key::kY, Key::kZ};
  for (int i = 0; i < 26; ++i)
    table[static_cast<SDL_Scancode>(SDL_SCANCODE_A + i)] = {letters[i], {}};
  const Key digits[10] = {Key::kDigit1, Key::kDigit2, Key::kDigit3, Key::kDigit4, Key::kDigit5,
                          Key::kDigit6, Key::kDigit7, Key::kDigit8, Key::kDigit9, Key::kDigit0};
  for (int i = 0; i < 10; ++i)
    table[static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i)] = {digits[i], {}};
  const Key function_keys[12] = {Key::kF1, Key::kF2, Key::kF3, Key::kF4,  Key::kF5,  Key::kF6,
                                 Key::kF7, Key::kF8, Key::kF9, Key::kF10, Key::kF11, Key::kF12};
  for (int i = 0; i < 12; ++i)
    table[static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i)] = {function_keys[i], {}};
  const std::pair<SDL_Scancode, Key> others[] = {
      {SDL_SCANCODE_ESCAPE, Key::kEscape},
      {SDL_SCANCODE_MINUS, Key::kMinus},
      {SDL_SCANCODE_EQUALS, Key::kEquals},
      {SDL_SCANCODE_BACKSPACE, Key::kBackspace},
      {SDL_SCANCODE_TAB, Key::kTab},
      {SDL_SCANCODE_LEFTBRACKET, Key::kLeftBracket},
      {SDL_SCANCODE_RIGHTBRACKET, Key::kRightBracket},
      {SDL_SCANCODE_RETURN, Key::kEnter},
      {SDL_SCANCODE_LCTRL, Key::kLeftCtrl},
      {SDL_SCANCODE_SEMICOLON, Key::kSemicolon},
      {SDL_SCANCODE_APOSTROPHE, Key::kApostrophe},
      {SDL_SCANCODE_GRAVE, Key::kGrave},
      {SDL_SCANCODE_LSHIFT, Key::kLeftShift},
      {SDL_SCANCODE_BACKSLASH, Key::kBackslash},
      {SDL_SCANCODE_NONUSHASH, Key::kBackslash},
      {SDL_SCANCODE_COMMA, Key::kComma},
      {SDL_SCANCODE_PERIOD, Key::kPeriod},
      {SDL_SCANCODE_SLASH, Key::kSlash},
      {SDL_SCANCODE_RSHIFT, Key::kRightShift},
      {SDL_SCANCODE_KP_MULTIPLY, Key::kKeypadAsterisk},
      {SDL_SCANCODE_LALT, Key::kLeftAlt},
      {SDL_SCANCODE_SPACE, Key::kSpace},
      {SDL_SCANCODE_CAPSLOCK, Key::kCapsLock},
      {SDL_SCANCODE_NUMLOCKCLEAR, Key::kNumLock},
      {SDL_SCANCODE_SCROLLLOCK, Key::kScrollLock},
      {SDL_SCANCODE_KP_7, Key::kKeypad7},
      {SDL_SCANCODE_KP_8, Key::kKeypad8},
      {SDL_SCANCODE_KP_9, Key::kKeypad9},
      {SDL_SCANCODE_KP_MINUS, Key::kKeypadMinus},
      {SDL_SCANCODE_KP_4, Key::kKeypad4},
      {SDL_SCANCODE_KP_5, Key::kKeypad5},
      {SDL_SCANCODE_KP_6, Key::kKeypad6},
      {SDL_SCANCODE_KP_PLUS, Key::kKeypadPlus},
      {SDL_SCANCODE_KP_1, Key::kKeypad1},
      {SDL_SCANCODE_KP_2, Key::kKeypad2},
      {SDL_SCANCODE_KP_3, Key::kKeypad3},
      {SDL_SCANCODE_KP_0, Key::kKeypad0},
      {SDL_SCANCODE_KP_PERIOD, Key::kKeypadPeriod},
      {SDL_SCANCODE_SYSREQ, Key::kSysReq},
      {SDL_SCANCODE_NONUSBACKSLASH, Key::k102nd},
      {SDL_SCANCODE_RCTRL, Key::kRightCtrl},
      {SDL_SCANCODE_RALT, Key::kRightAlt},
      {SDL_SCANCODE_KP_ENTER, Key::kKeypadEnter},
      {SDL_SCANCODE_KP_DIVIDE, Key::kKeypadSlash},
      {SDL_SCANCODE_INSERT, Key::kInsert},
      {SDL_SCANCODE_DELETE, Key::kDelete},
      {SDL_SCANCODE_HOME, Key::kHome},
      {SDL_SCANCODE_END, Key::kEnd},
      {SDL_SCANCODE_PAGEUP, Key::kPageUp},
      {SDL_SCANCODE_PAGEDOWN, Key::kPageDown},
      {SDL_SCANCODE_UP, Key::kUp},
      {SDL_SCANCODE_DOWN, Key::kDown},
      {SDL_SCANCODE_LEFT, Key::kLeft},
      {SDL_SCANCODE_RIGHT, Key::kRight},
      {SDL_SCANCODE_PRINTSCREEN, Key::kPrintScreen},
      {SDL_SCANCODE_PAUSE, Key::kPause},
  };
  for (const auto& [scancode, key] : others) table[scancode] = {key, {}};
  return table;
}

bool is_hot_key_menu_key(SDL_Scancode scancode) {
  return scancode == SDL_SCANCODE_APPLICATION || scancode == SDL_SCANCODE_MENU ||
         scancode == SDL_SCANCODE_LGUI || scancode == SDL_SCANCODE_RGUI;
}

}  // namespace rv785
