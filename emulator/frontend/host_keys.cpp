#include "frontend/host_keys.h"

namespace rv785 {

std::optional<KeyStroke> stroke_for_character(uint8_t c, bool alt) {
  HostModifiers modifiers{.alt = alt};
  if (c == 0x7F) return KeyStroke{Key::kBackspace, modifiers};
  if (c >= 0x80) return std::nullopt;
  if (auto own = key_for_character(static_cast<char>(c))) {
    modifiers.shift = own->shift;
    return KeyStroke{own->key, modifiers};
  }
  // The remaining control characters: Ctrl with the key whose character is
  // 40h above (Ctrl+@ is Ctrl+2, Ctrl+^ Ctrl+6, Ctrl+_ Ctrl+minus).
  modifiers.ctrl = true;
  switch (c) {
    case 0x00:
      return KeyStroke{Key::kDigit2, modifiers};
    case 0x1E:
      return KeyStroke{Key::kDigit6, modifiers};
    case 0x1F:
      return KeyStroke{Key::kMinus, modifiers};
    default:
      break;
  }
  auto base = key_for_character(static_cast<char>(c + 0x60));            // 01h -> 'a', 1Ch -> '|'
  if (c >= 0x1B) base = key_for_character(static_cast<char>(c + 0x40));  // '[', '\', ']'
  if (!base) return std::nullopt;
  return KeyStroke{base->key, modifiers};
}

}  // namespace rv785
