#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "devices/keyboard_layout.h"
#include "devices/serial_line.h"
#include "machine/config.h"

namespace rv785 {

// What a run takes in from outside, each with the virtual clock (CPU clocks
// since power-on) at which it came: the key strokes fed to the keyboard, the
// single presses and releases of a front end that passes the host's keys as
// they go (the window), and what the serial endpoints delivered to the UARTs.
// The file is text:
//   rv785-keys 2 cpu_hz=8000000
//   0 com1 endpoint <polled>               COM1 had a host endpoint (0/1: it was polled)
//   <clock> <key number> <shift><ctrl><alt> <key name>   a stroke
//   <clock> <key number> down|up <key name>              a press, a release
//   <clock> com1 rx <data> <errors>         a character the receiver took (hex)
//   <clock> com1 modem <cts><dsr><ri><dcd>  the modem inputs the UART saw change
// one line an event, in clock order (the key name is for the reader only).
// Version 1 files (key lines only) are read as well.
enum class KeyAction : uint8_t { kStroke, kPress, kRelease };
struct RecordedKey {
  uint64_t clock = 0;
  Key key = Key::kEscape;
  bool shift = false, ctrl = false, alt = false;
  KeyAction action = KeyAction::kStroke;
  bool operator==(const RecordedKey&) const = default;
};

struct RecordedSerial {
  uint64_t clock = 0;
  unsigned socket = 0;  // 0-3: COM1-COM4
  SerialChar c;
  bool operator==(const RecordedSerial& o) const {
    return clock == o.clock && socket == o.socket && c.data == o.c.data && c.errors == o.c.errors;
  }
};

struct RecordedModem {
  uint64_t clock = 0;
  unsigned socket = 0;
  ModemInputs inputs;
  bool operator==(const RecordedModem&) const = default;
};

struct InputRecording {
  std::vector<RecordedKey> keys;
  std::array<bool, kSerialSockets> endpoint{};  // the socket had a host endpoint, recorded
  std::array<bool, kSerialSockets> polled{};    // ... which the UART polled
  std::vector<RecordedSerial> serial;
  std::vector<RecordedModem> modem;
  bool operator==(const InputRecording&) const = default;
};

class InputRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the recording as an output (core/host_file.h): a regular file is
// replaced whole through a temporary file and a rename.
void write_input_record(const std::filesystem::path& path, uint32_t cpu_hz,
                        const InputRecording& recording);
// Reads a recording made on a machine clocked at `cpu_hz` from a regular file
// or a named pipe of at most 256 MB; a malformed line, a clock that is not a
// decimal number, an unknown key or a name that is not the key's, clocks out
// of order or another CPU clock throw InputRecordError with a one-line reason.
InputRecording read_input_record(const std::filesystem::path& path, uint32_t cpu_hz);

// A serial endpoint with what it delivers written down: every character the
// UART takes and every change of the modem inputs it sees, at its clock.
class RecordingSerialPeer final : public SerialPeer {
 public:
  RecordingSerialPeer(SerialPeer& host, const Clock& clock, unsigned socket,
                      InputRecording& recording);
  void poll() override { host_.poll(); }
  bool needs_polling() const override { return host_.needs_polling(); }
  bool receive(SerialChar& out) override;
  void transmit(uint8_t byte) override { host_.transmit(byte); }
  ModemInputs modem_inputs() const override;

 private:
  SerialPeer& host_;
  const Clock& clock_;
  unsigned socket_;
  InputRecording& recording_;
  mutable ModemInputs last_{};  // what the UART saw last (a socket with nothing: all low)
};

// The far end of a recorded socket on replay: the recorded characters come
// at their clocks, the modem inputs change at theirs, and what the machine
// sends goes nowhere.
class ReplayedSerialPeer final : public SerialPeer {
 public:
  ReplayedSerialPeer(const InputRecording& recording, const Clock& clock, unsigned socket);
  bool needs_polling() const override { return polled_; }
  bool receive(SerialChar& out) override;
  void transmit(uint8_t) override {}
  ModemInputs modem_inputs() const override;

 private:
  const Clock& clock_;
  bool polled_;
  std::vector<RecordedSerial> chars_;
  std::vector<RecordedModem> changes_;
  size_t next_char_ = 0;
  mutable size_t next_change_ = 0;
  mutable ModemInputs inputs_{};
};

}  // namespace rv785
