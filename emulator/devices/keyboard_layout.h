#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rv785 {

// The two keyboards the machine takes, both sending scan-code set 1.
//  kXt83:        the 83/84-key layout; its keypad doubles as the cursor keys,
//                SysReq (84-key) is make code 54h.
//  kEnhanced101: the 101/102-key layout with separate cursor and editing keys
//                (E0h prefix), right Ctrl and Alt, keypad Enter and slash,
//                Print Screen, Pause, F11, F12 and the 102nd key.
enum class KeyboardLayout : uint8_t { kXt83, kEnhanced101 };

std::optional<KeyboardLayout> keyboard_layout_from_name(std::string_view name);  // "xt", "enhanced"
std::string_view keyboard_layout_name(KeyboardLayout layout);

// Every key of either layout, by what it is (US key names). On the 83/84-key
// layout the separate keys of the enhanced one fold onto the keys that do
// their job there (Up onto keypad 8, right Ctrl onto Ctrl, keypad Enter onto
// Enter); F11, F12, Pause and the 102nd key do not exist there.
enum class Key : uint8_t {
  kEscape,
  kDigit1,
  kDigit2,
  kDigit3,
  kDigit4,
  kDigit5,
  kDigit6,
  kDigit7,
  kDigit8,
  kDigit9,
  kDigit0,
  kMinus,
  kEquals,
  kBackspace,
  kTab,
  kQ,
  kW,
  kE,
  kR,
  kT,
  kY,
  kU,
  kI,
  kO,
  kP,
  kLeftBracket,
  kRightBracket,
  kEnter,
  kLeftCtrl,
  kA,
  kS,
  kD,
  kF,
  kG,
  kH,
  kJ,
  kK,
  kL,
  kSemicolon,
  kApostrophe,
  kGrave,
  kLeftShift,
  kBackslash,
  kZ,
  kX,
  kC,
  kV,
  kB,
  kN,
  kM,
  kComma,
  kPeriod,
  kSlash,
  kRightShift,
  kKeypadAsterisk,
  kLeftAlt,
  kSpace,
  kCapsLock,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kNumLock,
  kScrollLock,
  kKeypad7,
  kKeypad8,
  kKeypad9,
  kKeypadMinus,
  kKeypad4,
  kKeypad5,
  kKeypad6,
  kKeypadPlus,
  kKeypad1,
  kKeypad2,
  kKeypad3,
  kKeypad0,
  kKeypadPeriod,
  kSysReq,
  k102nd,
  kF11,
  kF12,
  // The enhanced layout's own keys.
  kRightCtrl,
  kRightAlt,
  kKeypadEnter,
  kKeypadSlash,
  kInsert,
  kDelete,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPrintScreen,
  kPause,
};
inline constexpr int kKeyCount = static_cast<int>(Key::kPause) + 1;

// Names as tests, scripts and the command line write them: "a", "digit_1"
// (or "1"), "f11", "left_shift", "keypad_7", "up", "delete", ...
std::optional<Key> key_from_name(std::string_view name);
std::string_view key_name(Key key);

bool key_exists(Key key, KeyboardLayout layout);

// What the keyboard itself knows of the shift keys held, which the enhanced
// keyboard uses for the extra Shift codes around its separate cursor keys,
// for Print Screen and for Pause. The Num Lock state is the keyboard's own
// count of Num Lock presses (the XT interface sends no indicator commands).
struct HeldModifiers {
  bool left_shift = false, right_shift = false;
  bool ctrl = false, alt = false;
  bool num_lock = false;
};

// The bytes the keyboard sends when the key goes down, repeats while held, and
// comes up; empty where the key sends nothing (the Pause key on release, keys
// the layout lacks).
std::vector<uint8_t> make_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held);
std::vector<uint8_t> repeat_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held);
std::vector<uint8_t> break_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held);

// The US key for a printable ASCII character (20h-7Eh) or one of the control
// characters a key gives by itself (BS, TAB, CR, ESC); shift: Shift is needed.
struct CharacterKey {
  Key key;
  bool shift;
};
std::optional<CharacterKey> key_for_character(char c);

}  // namespace rv785
