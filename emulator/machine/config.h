#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_error.h"
#include "devices/display.h"
#include "devices/floppy_drive.h"
#include "devices/hardware_rules.h"
#include "devices/io_chip.h"
#include "devices/keyboard_layout.h"
#include "devices/printer.h"
#include "hostio/port_backend.h"

namespace rv785 {

// A diskette drive, A: or B:.
struct DriveConfig {
  std::optional<DriveKind> kind;  // unset: the drive of the image's format
  // The diskette: an image file, or folder:DIR[,KIND][,write-back], a host
  // folder seen as a FAT12 diskette (media/diskette_backing.h); empty = none.
  std::string image;
  std::optional<bool> change_line;  // unset: present on every kind but 360K
  bool read_only = false;           // the file stays untouched; writes find write protect
};

// What a parallel socket holds: no port (it reads FFh), a ready printer whose
// paper is a file, or a printer set up by its options.
enum class ParallelEndpointKind : uint8_t { kNone, kFile, kPrinter };

// A parallel socket as the configuration gives it:
//   {"kind": "none"}                     no port in that socket (reads FFh)
//   {"kind": "file", "target": PATH}     a ready printer whose paper is PATH
//   {"kind": "printer", "target": OPTS}  a printer set up by OPTS, a comma list of
//       a condition: ready (default), busy, paper-out, offline, error;
//       busy-us=N: it stays busy N microseconds for each byte (0-10000000);
//       file=PATH: its paper (the rest of OPTS is the path); without it the
//       paper goes nowhere
struct ParallelPortConfig {
  ParallelEndpointKind kind = ParallelEndpointKind::kNone;
  std::string target;  // file: PATH; printer: OPTS
};

// The printer a parallel socket holds, as its options describe it.
struct ParallelPrinterConfig {
  PrinterCondition condition = PrinterCondition::kReady;
  uint64_t busy_us = 0;
  std::string file;  // empty: the paper goes nowhere
};
inline constexpr size_t kParallelSockets = 3;  // LPT sockets at 3BCh, 378h, 278h
// The UART sockets, COM1-COM4 in order.
inline constexpr size_t kSerialSockets = 4;
inline constexpr uint16_t kSerialSocketBases[kSerialSockets] = {0x3F8, 0x2F8, 0x1F8, 0x0F8};
// Nothing for none; throws ConfigError for options it does not know.
std::optional<ParallelPrinterConfig> parallel_printer(const ParallelPortConfig& port);
// A parallel socket as --lpt1 ... --lpt3 give it: "none", "file:PATH" or
// "printer:OPTS"; throws ConfigError.
ParallelPortConfig parse_parallel_backend(std::string_view text);

struct OptionRomConfig {
  uint32_t address = 0;  // physical address, 512-byte boundary in C0000h-FBFFFh
  std::string path;
};

struct StuckBitsFault {
  uint32_t address = 0;  // physical address
  uint8_t mask = 0;      // the bits that are stuck
  uint8_t value = 0;     // what they read as
};

// The 8259's mask register reads back with the bits in `mask` as in `value`
// (the mask it applies is the one written).
struct PicMaskFault {
  uint8_t mask = 0;
  uint8_t value = 0;
  bool operator==(const PicMaskFault&) const = default;
};

// An interrupt line whose requests the 8259 passes although masked, and a
// stray source on it: the line rises every `every_us` microseconds of virtual
// time and falls half a period later.
struct StrayIrqFault {
  uint8_t line = 0;          // 0-7
  uint32_t every_us = 1000;  // 10-1000000
  bool operator==(const StrayIrqFault&) const = default;
};

struct FaultConfig {
  std::vector<StuckBitsFault> stuck_bits;
  std::optional<uint16_t> io_check_segment;  // 0000h, 1000h, ... F000h
  std::optional<PicMaskFault> pic_mask_stuck;
  std::optional<StrayIrqFault> irq_ignores_mask;
  bool keyboard_absent = false;            // no keyboard on the cable
  std::optional<uint32_t> timer_input_hz;  // the 8253's input clock, instead of 1,193,182 Hz
  std::optional<uint16_t>
      uart_transmitter_stuck;  // base of a UART whose shift register never empties
  bool operator==(const FaultConfig&) const = default;
};

inline bool operator==(const StuckBitsFault& a, const StuckBitsFault& b) {
  return a.address == b.address && a.mask == b.mask && a.value == b.value;
}

// How the configuration memory starts when no file holds it: with the factory
// settings the configuration describes (valid), or with every byte equal, as a
// dead battery leaves it (which also replaces a file's contents).
enum class ConfigMemoryState : uint8_t { kFactory, kBatteryFailed };

// Everything that makes one RV785 differ from another, as one value. Tests,
// the command line and configuration files all build machines from it. Its
// choices are enums; the words a configuration file and the command line
// give them (config_memory_state "battery_failed") are read where those are
// read (config.cpp; parse_serial_endpoint for --comN), each with the word
// functions beside its enum, and a choice is written back as its word only
// in a savestate's identity (frontend/savestate.cpp).
struct MachineConfig {
  uint32_t memory_kb = 640;  // 16 KB steps, 16-640
  uint32_t cpu_hz = 8'000'000;

  DisplayAdapters display_adapter = DisplayAdapters::kBoth;  // the adapters fitted
  MonitorKind monitor = MonitorKind::kColour;                // the monitor attached

  std::vector<DriveConfig> drives;                // diskette drives A: and B:
  std::vector<PortBackendConfig> serial_ports;    // COM1... backends
  std::vector<ParallelPortConfig> parallel_ports;  // sockets 3BCh, 378h, 278h, in order
  bool game_port = false;                         // a joystick on the game port at 201h

  KeyboardLayout keyboard_layout = KeyboardLayout::kEnhanced101;  // or kXt83 (83/84 keys)
  uint32_t typematic_delay_ms = 500;  // a held key repeats after this long (1-10000)
  double typematic_rate = 10.9;       // then this many times a second (0.5-50)

  // Where the real-time clock starts: "host" for the host's local time, else a
  // "YYYY-MM-DD HH:MM:SS" start at power-on (fixed by default: runs repeat).
  std::string clock_start = "1991-01-25 00:00:00";
  std::string config_memory_file;  // battery-backed memory kept here; empty = none
  ConfigMemoryState config_memory_state = ConfigMemoryState::kFactory;
  // The serial number in the factory settings: six hexadecimal digits, or
  // empty for none (shown as no serial number line).
  std::string serial_number;
  // The I/O configuration chip: standard, or silent (never unlocks).
  IoChip::Variant io_chip = IoChip::Variant::kStandard;

  // System ROM: a 64 KB image of segment F000 or a 128 KB image of E0000h-FFFFFh.
  // Empty: no file (the ROM reads FFh unless the caller loads one).
  std::string rom_image;
  // The ROM's bytes when they are held in memory, not in a file (the ROMs
  // built into rv785, machine/builtin_roms.h): rom_image then only names them.
  std::span<const uint8_t> rom_bytes;
  std::string memory_disk_image;  // optional 64 KB image of segment E000
  std::vector<OptionRomConfig> option_roms;

  // Snapshot mode: the diskette images' sectors are written into scratch
  // copies only; the files stay as they are unless a commit writes them.
  bool snapshot = false;

  bool mode_switch = false;  // the mode switch's state at power-on (port E0h bit 7)
  FaultConfig faults;
  // The hardware-rules checker (docs/hardware-rules.md): "off", "report" (each
  // rule the running code breaks is named once per code address) or "strict"
  // (named, and the run stops at the first one).
  HardwareRulesMode hardware_rules = HardwareRulesMode::kOff;
};

// A configuration file is a JSON object with the fields above (all optional):
//   {"memory_kb": 512, "cpu_hz": 8000000, "rom_image": "bios.bin",
//    "option_roms": [{"address": "C8000", "path": "net.rom"}],
//    "faults": {"stuck_bits": [{"address": "23456", "mask": 1, "value": 0}],
//               "io_check_segment": "3000", "pic_mask_stuck": {"mask": 1, "value": 1},
//               "irq_ignores_mask": {"line": 5, "every_us": 1000}, "keyboard_absent": true,
//               "timer_input_hz": 50000, "uart_transmitter_stuck": "3F8"},
//    "drives": [{"kind": "1.44M", "image": "a.img", "change_line": true, "read_only": false},
//               {"image": "folder:shared,720K,write-back"}], "snapshot": true,
//    "hardware_rules": "report", ...}
// Addresses and segments are hexadecimal strings or plain numbers. Unknown
// fields, a key given twice in one object, wrong types and out-of-range values
// are errors (ConfigError, one line). The file is a regular file or a named
// pipe of at most 1 MB.
MachineConfig load_config_file(const std::filesystem::path& path);
MachineConfig parse_config(std::string_view json_text);
// Applies one "field=value" setting as given on a command line (the value is
// JSON or a bare word taken as a string), e.g. "memory_kb=256"; a setting
// refused (ConfigError) leaves `config` as it was.
void apply_setting(MachineConfig& config, std::string_view setting);
// Checks ranges that do not depend on files; throws ConfigError.
void validate(const MachineConfig& config);
// Sets serial socket `socket` (0-3: COM1-COM4 on the command line, the UARTs
// at 3F8h, 2F8h, 1F8h, 0F8h) to ENDPOINT (see parse_serial_endpoint in
// hostio/serial_backend.h); sockets below it that the configuration does not
// name yet are fitted with nothing attached.
void set_serial_port(MachineConfig& config, unsigned socket, std::string_view endpoint);

}  // namespace rv785
