#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "devices/keyboard_layout.h"

namespace rv785 {

// The modifiers the host reported with a key.
struct HostModifiers {
  bool shift = false, ctrl = false, alt = false;
  bool operator==(const HostModifiers&) const = default;
};

// What the emulated keyboard is to do for one host key: hold the modifier
// keys down, press and release the key, let the modifiers go again. A front
// end names the keys it reads besides plain characters (the terminal's curses
// key codes, a window system's key symbols) by the emulated keyboard's Key.
struct KeyStroke {
  Key key;
  HostModifiers modifiers;
  bool operator==(const KeyStroke&) const = default;
};

// A character the host delivered as a byte: printable ASCII, the control
// characters (Ctrl+A..Ctrl+Z, Ctrl+[ \ ] ^ _, with BS, TAB, CR/LF and ESC
// taken as their own keys) and DEL (the Backspace key of many terminals).
// alt: the terminal sent it after ESC (its way of telling Alt). None for bytes
// no key gives (80h and above).
std::optional<KeyStroke> stroke_for_character(uint8_t c, bool alt = false);

// The key that leaves the emulator instead of reaching the machine: Ctrl+]
// (the byte 1Dh, as telnet has it), which every terminal delivers alike. The
// machine thereby never sees Ctrl+]; every front end uses this one key.
inline constexpr uint8_t kLeaveCharacter = 0x1D;
inline constexpr std::string_view kLeaveKeyText = "Ctrl+]";

// The key that opens the terminal's hot-key menu (frontend/hot_keys.h):
// Ctrl+\ (the byte 1Ch), which DOS programs hardly ever ask for.
inline constexpr uint8_t kMenuCharacter = 0x1C;
inline constexpr std::string_view kMenuKeyText = "Ctrl+\\";

}  // namespace rv785
