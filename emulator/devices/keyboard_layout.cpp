#include "devices/keyboard_layout.h"

#include <array>
#include <string>

namespace rv785 {
namespace {

constexpr uint8_t kE0 = 0xE0, kE1 = 0xE1, kRelease = 0x80;
constexpr uint8_t kLeftShiftMake = 0x2A, kRightShiftMake = 0x36;

constexpr std::array<std::string_view, kKeyCount> kNames = {
    "escape",
    "digit_1",
    "digit_2",
    "digit_3",
    "digit_4",
    "digit_5",
    "digit_6",
    "digit_7",
    "digit_8",
    "digit_9",
    "digit_0",
    "minus",
    "equals",
    "backspace",
    "tab",
    "q",
    "w",
    "e",
    "r",
    "t",
    "y",
    "u",
    "i",
    "o",
    "p",
    "left_bracket",
    "right_bracket",
    "enter",
    "left_ctrl",
    "a",
    "s",
    "d",
    "f",
    "g",
    "h",
    "j",
    "k",
    "l",
    "semicolon",
    "apostrophe",
    "grave",
    "left_shift",
    "backslash",
    "z",
    "x",
    "c",
    "v",
    "b",
    "n",
    "m",
    "comma",
    "period",
    "slash",
    "right_shift",
    "keypad_asterisk",
    "left_alt",
    "space",
    "caps_lock",
    "f1",
    "f2",
    "f3",
    "f4",
    "f5",
    "f6",
    "f7",
    "f8",
    "f9",
    "f10",
    "num_lock",
    "scroll_lock",
    "keypad_7",
    "keypad_8",
    "keypad_9",
    "keypad_minus",
    "keypad_4",
    "keypad_5",
    "keypad_6",
    "keypad_plus",
    "keypad_1",
    "keypad_2",
    "keypad_3",
    "keypad_0",
    "keypad_period",
    "sys_req",
    "key_102nd",
    "f11",
    "f12",
    "right_ctrl",
    "right_alt",
    "keypad_enter",
    "keypad_slash",
    "insert",
    "delete",
    "home",
    "end",
    "page_up",
    "page_down",
    "up",
    "down",
    "left",
    "right",
    "print_screen",
    "pause",
};

struct Alias {
  std::string_view name;
  Key key;
};
constexpr Alias kAliases[] = {
    {"1", Key::kDigit1},      {"2", Key::kDigit2},        {"3", Key::kDigit3},
    {"4", Key::kDigit4},      {"5", Key::kDigit5},        {"6", Key::kDigit6},
    {"7", Key::kDigit7},      {"8", Key::kDigit8},        {"9", Key::kDigit9},
    {"0", Key::kDigit0},      {"esc", Key::kEscape},      {"ctrl", Key::kLeftCtrl},
    {"alt", Key::kLeftAlt},   {"shift", Key::kLeftShift}, {"del", Key::kDelete},
    {"ins", Key::kInsert},    {"pgup", Key::kPageUp},     {"pgdn", Key::kPageDown},
    {"sysreq", Key::kSysReq},
};

bool is_enhanced_key(Key key) {
  return key >= Key::kRightCtrl;
}

// The 83/84-key layout's make code of a key, after folding the enhanced
// layout's separate keys onto it; 0 where that layout has no such key.
uint8_t basic_make_code(Key key) {
  if (key <= Key::kSysReq) return static_cast<uint8_t>(static_cast<int>(key) + 1);
  switch (key) {
    case Key::kRightCtrl:
      return 0x1D;
    case Key::kRightAlt:
      return 0x38;
    case Key::kKeypadEnter:
      return 0x1C;
    case Key::kKeypadSlash:
      return 0x35;
    case Key::kInsert:
      return 0x52;
    case Key::kDelete:
      return 0x53;
    case Key::kHome:
      return 0x47;
    case Key::kEnd:
      return 0x4F;
    case Key::kPageUp:
      return 0x49;
    case Key::kPageDown:
      return 0x51;
    case Key::kUp:
      return 0x48;
    case Key::kDown:
      return 0x50;
    case Key::kLeft:
      return 0x4B;
    case Key::kRight:
      return 0x4D;
    case Key::kPrintScreen:
      return 0x37;
    default:
      return 0;  // F11, F12, the 102nd key and Pause
  }
}

// Make code of a key of the enhanced layout without its prefix.
uint8_t enhanced_make_code(Key key) {
  switch (key) {
    case Key::k102nd:
      return 0x56;
    case Key::kF11:
      return 0x57;
    case Key::kF12:
      return 0x58;
    default:
      return basic_make_code(key);
  }
}

// The separate cursor and editing keys, which the enhanced keyboard wraps in
// extra Shift codes so that the keypad-minded see them unshifted.
bool is_cursor_group(Key key) {
  return key >= Key::kInsert && key <= Key::kRight;
}

bool any_shift(const HeldModifiers& held) {
  return held.left_shift || held.right_shift;
}

void append_shift_codes(std::vector<uint8_t>& out, const HeldModifiers& held, bool release) {
  uint8_t bit = release ? kRelease : 0;
  if (held.left_shift) out.insert(out.end(), {kE0, static_cast<uint8_t>(kLeftShiftMake | bit)});
  if (held.right_shift) out.insert(out.end(), {kE0, static_cast<uint8_t>(kRightShiftMake | bit)});
}

enum class Phase { kMake, kRepeat, kRelease };

std::vector<uint8_t> sequence(Key key, KeyboardLayout layout, const HeldModifiers& held,
                              Phase phase) {
  const uint8_t bit = phase == Phase::kRelease ? kRelease : 0;
  if (layout == KeyboardLayout::kXt83) {
    uint8_t code = basic_make_code(key);
    if (code == 0) return {};
    return {static_cast<uint8_t>(code | bit)};
  }
  if (key == Key::kPause) {
    if (phase != Phase::kMake) return {};
    if (held.ctrl) return {kE0, 0x46, kE0, 0xC6};
    return {kE1, 0x1D, 0x45, kE1, 0x9D, 0xC5};
  }
  if (key == Key::kPrintScreen) {
    if (held.alt) return {static_cast<uint8_t>(0x54 | bit)};
    if (held.ctrl || any_shift(held) || phase == Phase::kRepeat)
      return {kE0, static_cast<uint8_t>(0x37 | bit)};
    if (phase == Phase::kMake) return {kE0, kLeftShiftMake, kE0, 0x37};
    return {kE0, 0xB7, kE0, kLeftShiftMake | kRelease};
  }
  uint8_t code = static_cast<uint8_t>(enhanced_make_code(key) | bit);
  if (!is_enhanced_key(key)) return {code};
  std::vector<uint8_t> out;
  const bool wrap = phase != Phase::kRepeat && (is_cursor_group(key) || key == Key::kKeypadSlash);
  if (wrap && any_shift(held)) {
    // Shift held: the keyboard pretends the Shift keys are up around the key.
    if (phase == Phase::kMake) append_shift_codes(out, held, true);
    out.insert(out.end(), {kE0, code});
    if (phase == Phase::kRelease) append_shift_codes(out, held, false);
  } else if (wrap && is_cursor_group(key) && held.num_lock) {
    // Num Lock on: it pretends a Shift key is down, which cancels Num Lock.
    if (phase == Phase::kMake) out.insert(out.end(), {kE0, kLeftShiftMake});
    out.insert(out.end(), {kE0, code});
    if (phase == Phase::kRelease) out.insert(out.end(), {kE0, kLeftShiftMake | kRelease});
  } else {
    out.insert(out.end(), {kE0, code});
  }
  return out;
}

}  // namespace

std::optional<KeyboardLayout> keyboard_layout_from_name(std::string_view name) {
  if (name == "xt") return KeyboardLayout::kXt83;
  if (name == "enhanced") return KeyboardLayout::kEnhanced101;
  return std::nullopt;
}

std::string_view keyboard_layout_name(KeyboardLayout layout) {
  return layout == KeyboardLayout::kXt83 ? "xt" : "enhanced";
}

std::optional<Key> key_from_name(std::string_view name) {
  for (int i = 0; i < kKeyCount; ++i)
    if (kNames[i] == name) return static_cast<Key>(i);
  for (const Alias& alias : kAliases)
    if (alias.name == name) return alias.key;
  return std::nullopt;
}

std::string_view key_name(Key key) {
  return kNames[static_cast<size_t>(key)];
}

bool key_exists(Key key, KeyboardLayout layout) {
  if (layout == KeyboardLayout::kEnhanced101) return true;
  return basic_make_code(key) != 0;
}

std::vector<uint8_t> make_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held) {
  return sequence(key, layout, held, Phase::kMake);
}
std::vector<uint8_t> repeat_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held) {
  return sequence(key, layout, held, Phase::kRepeat);
}
std::vector<uint8_t> break_sequence(Key key, KeyboardLayout layout, const HeldModifiers& held) {
  return sequence(key, layout, held, Phase::kRelease);
}

std::optional<CharacterKey> key_for_character(char c) {
  // The US layout's printable characters, unshifted and shifted, per key.
  struct Pair {
    char plain, shifted;
    Key key;
  };
  static constexpr Pair kPairs[] = {
      {'1', '!', Key::kDigit1},      {'2', '@', Key::kDigit2},       {'3', '#', Key::kDigit3},
      {'4', '$', Key::kDigit4},      {'5', '%', Key::kDigit5},       {'6', '^', Key::kDigit6},
      {'7', '&', Key::kDigit7},      {'8', '*', Key::kDigit8},       {'9', '(', Key::kDigit9},
      {'0', ')', Key::kDigit0},      {'-', '_', Key::kMinus},        {'=', '+', Key::kEquals},
      {'[', '{', Key::kLeftBracket}, {']', '}', Key::kRightBracket}, {';', ':', Key::kSemicolon},
      {'\'', '"', Key::kApostrophe}, {'`', '~', Key::kGrave},        {'\\', '|', Key::kBackslash},
      {',', '<', Key::kComma},       {'.', '>', Key::kPeriod},       {'/', '?', Key::kSlash},
  };
  static constexpr std::string_view kLetters = "qwertyuiopasdfghjklzxcvbnm";
  static constexpr Key kLetterKeys[] = {
      Key::kQ, Key::kW, Key::kE, Key::kR, Key::kT, Key::kY, Key::kU, Key::kI, Key::kO,
      Key::kP, Key::kA, Key::kS, Key::kD, Key::kF, Key::kG, Key::kH, Key::kJ, Key::kK,
      Key::kL, Key::kZ, Key::kX, Key::kC, Key::kV, Key::kB, Key::kN, Key::kM};
  switch (c) {
    case ' ':
      return CharacterKey{Key::kSpace, false};
    case '\b':
      return CharacterKey{Key::kBackspace, false};
    case '\t':
      return CharacterKey{Key::kTab, false};
    case '\r':
    case '\n':
      return CharacterKey{Key::kEnter, false};
    case '\x1b':
      return CharacterKey{Key::kEscape, false};
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') return CharacterKey{kLetterKeys[kLetters.find(c)], false};
  if (c >= 'A' && c <= 'Z')
    return CharacterKey{kLetterKeys[kLetters.find(static_cast<char>(c - 'A' + 'a'))], true};
  for (const Pair& pair : kPairs) {
    if (pair.plain == c) return CharacterKey{pair.key, false};
    if (pair.shifted == c) return CharacterKey{pair.key, true};
  }
  return std::nullopt;
}

}  // namespace rv785
