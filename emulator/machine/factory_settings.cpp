#include "machine/factory_settings.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "devices/display.h"
#include "firmware_addresses.h"

namespace rv785 {

namespace {

// The registers and their bits are the firmware's (firmware_addresses.h).
static_assert(fw::kConfigFirst == RealTimeClock::kFirstConfigRegister);

// Equipment low byte: drives present, the two bits the full reset sets (3-2),
// the initial video mode (bits 5-4), drives minus one (bits 7-6: the second
// drive's bit is the one the firmware tests).
constexpr uint8_t kDrivesPresent = 0x01, kResetBits = 0x0C, kVideoColour80 = 0x20,
                  kVideoMono = 0x30;
// Display presets: register 10h, register 11h.
constexpr uint8_t kMonoDisplay[2] = {0x43, 0x8B};
constexpr uint8_t kColourDisplay[2] = {0x00, 0x80};

// Setup byte bits 2-3 for each kind, and the media-state bits 4-7 that a drive
// without change line keeps: data-rate code 2 for the low-density kinds, 0
// (their own high-density media) for the others.
uint8_t setup_kind_bits(DriveKind kind) {
  switch (kind) {
    case DriveKind::k720K:
      return 0x00;
    case DriveKind::k360K:
      return 0x04;
    case DriveKind::k1200K:
      return 0x08;
    case DriveKind::k1440K:
      return 0x0C;
  }
  return 0x00;
}

// Setup byte bits 4-7: the step rate a fitted drive gets, the parameter
// tables' own value Ah (doubled by the firmware at the high data rate). A
// nibble of 0 would step at the slowest rate, too slow for a long seek to
// end within the firmware's interrupt time-out.
constexpr uint8_t kFactoryStepRate = 0xA0;

uint8_t media_bits(DriveKind kind) {
  return kind == DriveKind::k360K || kind == DriveKind::k720K ? 0x80 : 0x00;
}

uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

}  // namespace

std::vector<FactoryDrive> factory_drives(const MachineConfig& config) {
  std::vector<FactoryDrive> drives;
  for (const DriveConfig& d : config.drives) {
    if (drives.size() == 2) break;
    FactoryDrive drive;
    if (d.kind) {
      drive.kind = *d.kind;
    } else if (!d.image.empty()) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(d.image, ec);
      if (const auto format = ec ? std::nullopt : format_for_size(size))
        drive.kind = kind_for_format(*format);
    }
    drive.change_line = d.change_line.value_or(drive.kind != DriveKind::k360K);
    drives.push_back(drive);
  }
  return drives;
}

std::array<uint8_t, RealTimeClock::kConfigBytes> factory_config_memory(
    const MachineConfig& config) {
  std::array<uint8_t, RealTimeClock::kConfigBytes> memory{};
  auto reg = [&](uint8_t index) -> uint8_t& { return memory[index - fw::kConfigFirst]; };
  reg(fw::kConfigChangeLines) = 0x01;
  reg(fw::kConfigSetupVersion) = 0x02;

  const bool mono = config.monitor == MonitorKind::kMonochrome;
  const uint8_t* preset = mono ? kMonoDisplay : kColourDisplay;
  reg(fw::kConfigDisplay) = preset[0];
  reg(fw::kConfigDisplayControl) = preset[1];
  reg(fw::kConfigModeSwitch) = config.mode_switch ? 0x80 : 0x00;

  const auto drives = factory_drives(config);
  uint8_t equipment = kResetBits | (mono ? kVideoMono : kVideoColour80);
  if (!drives.empty()) equipment |= kDrivesPresent;
  if (drives.size() > 1) equipment |= fw::kConfigSecondDrive;
  reg(fw::kConfigEquipmentHigh) = 0x00;
  reg(fw::kConfigEquipmentLow) = equipment;
  for (uint8_t d = 0; d < 2; ++d) {
    const bool fitted = d < drives.size();
    reg(fw::kConfigMediaState + d) = fitted ? media_bits(drives[d].kind) : 0x80;
    reg(fw::kConfigDriveSetup + d) =
        fitted ? kFactoryStepRate | setup_kind_bits(drives[d].kind) : 0x00;
    reg(fw::kConfigChangeLine + d) =
        fitted && drives[d].change_line ? fw::kConfigChangeLineFitted : 0x00;
  }
  reg(fw::kConfigOptions) =
      config.keyboard_layout == KeyboardLayout::kEnhanced101 ? fw::kConfigEnhancedKeyboard : 0x00;

  uint8_t sum = 0;
  for (uint8_t r = fw::kConfigFirst; r < fw::kConfigChecksum; ++r) sum += reg(r);
  reg(fw::kConfigChecksum) = static_cast<uint8_t>(-sum);

  if (config.serial_number.size() == 6)
    for (uint8_t i = 0; i < 3; ++i)
      reg(fw::kConfigSerialNumber + i) = static_cast<uint8_t>(
          hex_digit(config.serial_number[2 * i]) << 4 | hex_digit(config.serial_number[2 * i + 1]));
  return memory;
}

}  // namespace rv785
