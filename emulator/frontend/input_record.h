#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/keyboard_layout.h"

namespace rv785 {

// The key strokes a run feeds the keyboard, each with the virtual clock (CPU
// clocks since power-on) at which it was fed, and the single presses and
// releases of a front end that passes the host's keys as they go (the
// window). The file is text:
//   rv785-keys 1 cpu_hz=8000000
//   <clock> <key number> <shift><ctrl><alt> <key name>     a stroke
//   <clock> <key number> down|up <key name>                a press, a release
// one line each, in clock order (the name is for the reader only).
enum class KeyAction : uint8_t { stroke, press, release };
struct RecordedKey {
  uint64_t clock = 0;
  Key key = Key::escape;
  bool shift = false, ctrl = false, alt = false;
  KeyAction action = KeyAction::stroke;
  bool operator==(const RecordedKey&) const = default;
};

class InputRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the recording through a temporary file renamed into place.
void write_input_record(const std::filesystem::path& path, uint32_t cpu_hz,
                        const std::vector<RecordedKey>& keys);
// Reads a recording made on a machine clocked at `cpu_hz`; a malformed line,
// an unknown key, clocks out of order or another CPU clock throw
// InputRecordError with a one-line reason.
std::vector<RecordedKey> read_input_record(const std::filesystem::path& path, uint32_t cpu_hz);

}  // namespace rv785
