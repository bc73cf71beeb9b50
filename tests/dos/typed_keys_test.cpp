// The keys of a --type text: characters, escapes and named keys with modifiers.
#include "frontend/typed_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rv785 {
namespace {

struct TypedCase {
  const char* text;
  std::vector<KeyStroke> keys;
};

constexpr HostModifiers kPlain{}, kShift{.shift = true}, kCtrl{.ctrl = true};

TEST(TypedKeys, TextsGiveTheirKeysInOrder) {
  const TypedCase cases[] = {
      {"dir", {{Key::kD, kPlain}, {Key::kI, kPlain}, {Key::kR, kPlain}}},
      {"A:", {{Key::kA, kShift}, {Key::kSemicolon, kShift}}},
      {"\\r\\n", {{Key::kEnter, kPlain}, {Key::kEnter, kPlain}}},
      {"\\t\\e\\b", {{Key::kTab, kPlain}, {Key::kEscape, kPlain}, {Key::kBackspace, kPlain}}},
      {"\\\\\\{", {{Key::kBackslash, kPlain}, {Key::kLeftBracket, kShift}}},
      {"{F1}{f10}", {{Key::kF1, kPlain}, {Key::kF10, kPlain}}},
      {"{Ctrl+C}", {{Key::kC, kCtrl}}},
      {"{ctrl+c}", {{Key::kC, kCtrl}}},
      {"{Ctrl+Alt+Del}", {{Key::kDelete, {.ctrl = true, .alt = true}}}},
      {"{Shift+Tab}", {{Key::kTab, kShift}}},
      {"{Home}{page_up}{Up}", {{Key::kHome, kPlain}, {Key::kPageUp, kPlain}, {Key::kUp, kPlain}}},
      {"{Alt+x}", {{Key::kX, {.alt = true}}}},
      {"{+}", {{Key::kEquals, kShift}}},
      {"", {}},
  };
  for (const TypedCase& c : cases) EXPECT_EQ(parse_typed_keys(c.text), c.keys) << c.text;
}

TEST(TypedKeys, TextsNamingNoKeyAreRefused) {
  for (const char* text : {"{F99}", "{Hyper+A}", "{F1", "{}", "\\q", "ab\\", "\x80"})
    EXPECT_THROW(parse_typed_keys(text), TypedKeysError) << text;
}

}  // namespace
}  // namespace rv785
