#pragma once
#include <SDL_scancode.h>

#include <map>

#include "frontend/host_keys.h"

namespace rv785 {

// The window's keys as keys of the emulated keyboard, by the host key's
// position (SDL scan code), so that a key goes down and comes up on the
// emulated keyboard as the host key does and the guest's own layout applies:
// letters, digits, punctuation, F1-F12, the cursor and editing keys, the
// keypad, both Shifts, Ctrls and Alts, Caps/Num/Scroll Lock, Print Screen,
// SysReq, Pause and the 102nd key (with the ISO keyboards' key beside Enter as
// backslash). The strokes carry no modifiers: the window passes the
// modifier keys themselves. On the 83/84-key layout the keyboard folds the
// enhanced keys onto their stand-ins (keyboard_layout.h).
std::map<SDL_Scancode, KeyStroke> sdl_key_strokes();

// The keys that open the hot-key menu in the window: the Menu key and the
// two Windows (GUI) keys, which neither emulated layout has.
bool is_hot_key_menu_key(SDL_Scancode scancode);

}  // namespace rv785
