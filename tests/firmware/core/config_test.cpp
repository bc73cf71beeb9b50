// The configuration check and reset on the emulated machine: the check of the
// configuration memory with the set-up keys, the beeps and the key-release
// wait, the full reset with the I/O configuration chip, the display selection,
// the store with its checksum and the restart; the routines on their own; and
// the factory settings a new machine starts with.
//
// Each case runs the self test from power-on to the end of its vector set-up,
// then does what the main line does before the check (first keyboard reset,
// D1h to port 61h, key buffer pointers) and calls configuration_check on the
// self test's stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware_addresses.h"
#include "support/harness.h"
#include "support/scratch_dir.h"

namespace rv785::test {
namespace {

constexpr uint16_t kF000 = Harness::kFirmwareSegment;
constexpr uint16_t kStackSegment = 0x0030, kStackPointer = 0x0100;  // the self test's stack
constexpr uint8_t kScanM = 0x32, kScanC = 0x2E, kScanBackspace = 0x0E, kScanSpace = 0x39;
constexpr uint16_t kEquipmentWord = fw::kEquipmentWord.offset;
constexpr const char* kPrompt = "If you see this message, press <SPACE> now : ";

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
using RegisterWrites = std::vector<std::pair<uint8_t, uint8_t>>;

MachineConfig machine_config(MonitorKind monitor,
                             ConfigMemoryState memory_state = ConfigMemoryState::kFactory,
                             IoChip::Variant io_chip = IoChip::Variant::kStandard) {
  MachineConfig c = Harness::default_config();
  c.monitor = monitor;
  c.config_memory_state = memory_state;
  c.io_chip = io_chip;
  c.clock_start = "2005-06-07 08:09:10";  // the full reset's date must show
  return c;
}

class ConfigCheck : public testing::Test {
 protected:
  void build(const MachineConfig& config) {
    h.reset();  // the old machine lets go of its diskette images first
    h = std::make_unique<Harness>(config);
    h->load_firmware();
    h->power_on();
    h->run_until_address(kF000, h->label("device_checks"));
  }
  Regs on_post_stack(Regs in = {}) {
    in.ss = kStackSegment;
    in.sp = kStackPointer;
    return in;
  }
  // The main line up to the check: returns the scan code of a held key, or 0.
  uint8_t prepare_check() {
    const Regs r = h->call("keyboard_reset_test", on_post_stack());
    h->machine().bus().out8(0x61, 0xD1);
    h->call("set_key_buffer_pointers", on_post_stack());
    return !r.cf() && !r.zf() ? r.al() : 0;
  }
  // Enters configuration_check as the main line calls it; the caller runs it.
  void enter_check(uint8_t scan) {
    Regs in = on_post_stack();
    in.sp = kStackPointer - 2;
    h->write16(kStackSegment, in.sp, Harness::kSentinelOffset);  // a return ends at the sentinel
    in.ax = scan;
    in.cs = kF000;
    in.ip = h->label("configuration_check");
    in.flags = Regs::kIF | 0x0002;
    h->set_regs(in);
    start_ = now();
    h->clear_port_log();
  }
  // Runs until the restart at F000:E05B; false when the limit came first.
  bool run_to_restart(double seconds) {
    const RunResult r = h->machine().run_until(Harness::linear(kF000, h->label("standard_entry")),
                                               nullptr, h->seconds(seconds));
    return r.reason == StopReason::kBreakpoint;
  }
  // The check returning: the CPU reached the sentinel.
  bool run_to_return(double seconds) {
    const RunResult r =
        h->machine().run_until(Harness::linear(Harness::kSentinelSegment, Harness::kSentinelOffset),
                               nullptr, h->seconds(seconds));
    return r.reason == StopReason::kBreakpoint;
  }
  // Runs in slices until `done` holds (false if it never does within the time).
  template <typename Done>
  bool run_in_slices_until(Done done, double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      if (done()) return true;
      h->run_for(h->seconds(0.05));
    }
    return done();
  }

  uint64_t now() { return h->machine().clock().now; }
  uint8_t reg(uint8_t r) { return h->machine().rtc().peek(r); }
  bool prompt_visible() {
    const auto rows = h->machine().display().screen_text(true);
    return rows.size() > 9 && rows[9] == std::string(kPrompt).substr(0, rows[9].size()) &&
           !rows[9].empty();
  }
  uint8_t config_sum() {
    uint8_t sum = 0;
    for (uint8_t r = 0x0E; r <= 0x3C; ++r) sum = static_cast<uint8_t>(sum + reg(r));
    return sum;
  }

  // Tones since the check was entered, as (long?) flags: a long tone lasts six
  // times a short one.
  std::vector<bool> tone_pattern() {
    std::vector<SpeakerSegment> tones;
    for (const auto& s : h->speaker_timeline())
      if (s.start >= start_ && s.kind == SpeakerSegment::Kind::kTone) tones.push_back(s);
    std::vector<bool> longs;
    if (tones.empty()) return longs;
    uint64_t shortest = tones[0].end - tones[0].start;
    for (const auto& t : tones) shortest = std::min(shortest, t.end - t.start);
    for (const auto& t : tones) {
      const double units = double(t.end - t.start) / double(shortest);
      EXPECT_TRUE(units < 1.05 || (units > 5.9 && units < 6.1))
          << "a tone of " << units << " units";
      longs.push_back(units > 3);
    }
    return longs;
  }
  static std::vector<bool> beep_code(int longs, int shorts) {
    std::vector<bool> v(size_t(longs), true);
    v.insert(v.end(), size_t(shorts), false);
    return v;
  }

  // Writes to the given ports since the check was entered, in order.
  Writes writes_to_ports(std::initializer_list<uint16_t> ports) {
    Writes w;
    for (const auto& a : h->port_log())
      if (a.is_write && std::find(ports.begin(), ports.end(), a.port) != ports.end())
        w.emplace_back(a.port, a.value);
    return w;
  }
  // Registers of the clock written since the check was entered: each data
  // port write with the index written before it.
  RegisterWrites clock_register_writes() {
    RegisterWrites w;
    uint8_t index = 0;
    for (const auto& a : h->port_log()) {
      if (!a.is_write) continue;
      if (a.port == 0x17C) index = a.value;
      if (a.port == 0x17D) w.emplace_back(index, a.value);
    }
    return w;
  }

  std::unique_ptr<Harness> h;
  uint64_t start_ = 0;
};

// ---------------------------------------------------------------------------
// The check

TEST_F(ConfigCheck, ValidConfigurationPassesWithoutABeep) {
  for (const MonitorKind monitor : {MonitorKind::kColour, MonitorKind::kMonochrome}) {
    SCOPED_TRACE(monitor_kind_name(monitor));
    build(machine_config(monitor));
    enter_check(prepare_check());
    ASSERT_TRUE(run_to_return(1.0)) << h->where();
    EXPECT_TRUE(tone_pattern().empty());
    EXPECT_TRUE(clock_register_writes().empty()) << "nothing stored";
    EXPECT_TRUE(writes_to_ports({0x1EC, 0x1ED, 0x2FA, 0x3FA, 0x35A, 0x35B}).empty());
  }
}

// A wrong sum, or 47 equal bytes (a dead battery, or all zero, whose sum is 0),
// gives the full reset; its first sign is the 1 long and 6 short beeps and
// the unlock of the I/O chip.
TEST_F(ConfigCheck, InvalidMemoryGivesTheFullReset) {
  struct Case {
    const char* name;
    uint8_t fill;         // every register 0Eh-3Fh, or
    uint8_t flipped_bit;  // one bit of register 20h changed in the factory settings
  };
  for (const Case c : {Case{"dead battery", 0xFF, 0}, Case{"all zero", 0x00, 0},
                       Case{"all 5Ah", 0x5A, 0}, Case{"wrong sum", 0, 0x04}}) {
    SCOPED_TRACE(c.name);
    build(machine_config(MonitorKind::kMonochrome));
    for (uint8_t r = 0x0E; r <= 0x3F; ++r)
      if (c.flipped_bit == 0) h->machine().rtc().poke(r, c.fill);
    if (c.flipped_bit)
      h->machine().rtc().poke(0x20, static_cast<uint8_t>(reg(0x20) ^ c.flipped_bit));
    enter_check(prepare_check());
    ASSERT_TRUE(run_in_slices_until([&] { return !writes_to_ports({0x1EC}).empty(); }, 5.0));
    EXPECT_EQ(tone_pattern(), beep_code(1, 6));
    EXPECT_EQ(writes_to_ports({0x2FA, 0x3FA}),
              (Writes{{0x2FA, 0x01}, {0x3FA, 0xFE}, {0x3FA, 0x36}, {0x3FA, 0x7B}, {0x2FA, 0x84}}));
  }
}

// A dead battery, end to end: beeps, the I/O chip programmed, the
// configuration memory's defaults, the date, the prompt on the monochrome
// display answered at once, the preset and the new checksum stored, the restart.
TEST_F(ConfigCheck, DeadBatteryGivesTheFullResetAndTheFirstPromptIsAnswered) {
  build(machine_config(MonitorKind::kMonochrome, ConfigMemoryState::kBatteryFailed));
  for (uint8_t r = 0x0E; r <= 0x3F; ++r) ASSERT_EQ(reg(r), 0xFF);
  const uint16_t warm_flag = h->data16("warm_boot_flag");
  enter_check(prepare_check());
  ASSERT_TRUE(run_in_slices_until([&] { return prompt_visible(); }, 6.0)) << h->where();
  EXPECT_EQ(h->machine().io_chip().peek(0x10), 0xBB);
  const uint8_t space[] = {kScanSpace, uint8_t(kScanSpace | 0x80)};
  h->send_scan_codes(space);
  ASSERT_TRUE(run_to_restart(2.0)) << h->where();

  EXPECT_EQ(tone_pattern(), beep_code(1, 6));
  // The chip: the unlock, the access register polled until it answers, the
  // table in its order, the close.
  EXPECT_EQ(writes_to_ports({0x1EC, 0x1ED, 0x2FA, 0x3FA}),
            (Writes{{0x2FA, 0x01}, {0x3FA, 0xFE}, {0x3FA, 0x36}, {0x3FA, 0x7B}, {0x2FA, 0x84},
                    {0x1EC, 0x1F}, {0x1EC, 0x10}, {0x1ED, 0xBB}, {0x1EC, 0x11}, {0x1ED, 0x00},
                    {0x1EC, 0x12}, {0x1ED, 0x00}, {0x1EC, 0x13}, {0x1ED, 0x5F}, {0x1EC, 0x14},
                    {0x1ED, 0xFE}, {0x1EC, 0x16}, {0x1ED, 0xDE}, {0x1EC, 0x17}, {0x1ED, 0x80},
                    {0x1EC, 0x18}, {0x1ED, 0x23}, {0x1EC, 0x1F}, {0x1ED, 0xFF}, {0x1EC, 0x1F},
                    {0x1ED, 0xAA}}));
  EXPECT_EQ(h->reads_of(0x1ED), std::vector<uint8_t>{0x7B});
  EXPECT_FALSE(h->machine().io_chip().unlocked());
  // The clock: the defaults in their order, the date, the prompt's time,
  // then the preset and the checksum. The checksum after a dead battery: the
  // defaults and the preset (01h 02h 43h 8Bh, 12h still FFh, 00h 6Dh 80h 80h
  // 00h 00h 00h 00h 20h) add up to 35Dh, the 32 registers 1Ch-3Bh still FFh
  // to 1FE0h: 233Dh, so 3Ch = 100h - 3Dh = C3h.
  EXPECT_EQ(clock_register_writes(),
            (RegisterWrites{{0x13, 0x00}, {0x14, 0x6D}, {0x1B, 0x20}, {0x17, 0x00},
                            {0x18, 0x00}, {0x15, 0x80}, {0x16, 0x80}, {0x19, 0x00},
                            {0x1A, 0x00}, {0x0E, 0x01}, {0x0F, 0x02},  // defaults
                            {0x0A, 0x20}, {0x0B, 0x82}, {0x07, 0x25}, {0x08, 0x01},
                            {0x09, 0x91}, {0x0B, 0x02},  // the date
                            {0x0A, 0x20}, {0x0B, 0x82}, {0x00, 0x00}, {0x02, 0x00},
                            {0x04, 0x00}, {0x0B, 0x02},  // the prompt's time
                            {0x10, 0x43}, {0x11, 0x8B}, {0x3C, 0xC3}}));
  EXPECT_EQ(config_sum(), 0x00);
  EXPECT_EQ(reg(0x12), 0xFF) << "not part of the reset";
  EXPECT_EQ(reg(0x3D), 0xFF) << "the serial number is left alone";
  EXPECT_EQ((std::array{reg(0x07), reg(0x08), reg(0x09)}),
            (std::array<uint8_t, 3>{0x25, 0x01, 0x91}));
  // One prompt, on the monochrome preset.
  EXPECT_EQ(h->writes_to(0x35B), std::vector<uint8_t>{0x40});
  EXPECT_EQ(h->writes_to(0x35A), (std::vector<uint8_t>{0x8B, 0x0B}));
  EXPECT_EQ(h->data16("warm_boot_flag"), warm_flag) << "the warm-boot flag is left as it was";
  EXPECT_EQ(h->read16(0, 9 * 4), h->label("keyboard_interrupt")) << "INT 09h";
  EXPECT_EQ(h->machine().pic().imr(), 0xFD);

  // The next pass of the self test accepts what was stored.
  h->run_until_address(kF000, h->label("device_checks"));
  enter_check(prepare_check());
  ASSERT_TRUE(run_to_return(1.0)) << h->where();
  EXPECT_TRUE(tone_pattern().empty());
}

// On a colour monitor the first prompt (monochrome adapter) stays dark; the
// second, on the colour adapter, is seen and answered.
TEST_F(ConfigCheck, ColourMonitorAnswersTheSecondPrompt) {
  build(machine_config(MonitorKind::kColour, ConfigMemoryState::kBatteryFailed));
  enter_check(prepare_check());
  ASSERT_TRUE(run_in_slices_until([&] { return prompt_visible(); }, 12.0)) << h->where();
  EXPECT_EQ(h->writes_to(0x35B), (std::vector<uint8_t>{0x40, 0x00}));
  const uint8_t enter_key[] = {0x1C, 0x9C};  // any key answers
  h->send_scan_codes(enter_key);
  ASSERT_TRUE(run_to_restart(2.0)) << h->where();
  EXPECT_EQ(h->writes_to(0x35A), (std::vector<uint8_t>{0x8B, 0x0B, 0x80, 0x00}));
  EXPECT_EQ(reg(0x10), 0x00);
  EXPECT_EQ(reg(0x11), 0x80);
  EXPECT_EQ(config_sum(), 0x00);
}

// Nobody answers: the presets alternate without end, each prompt lasting
// until the clock's seconds reach 5 after it set the time to 00:00:00.
TEST_F(ConfigCheck, UnansweredPromptsAlternate) {
  build(machine_config(MonitorKind::kColour, ConfigMemoryState::kBatteryFailed));
  h->machine().keyboard().connect(nullptr);  // nobody at the keyboard
  enter_check(0);
  ASSERT_FALSE(run_to_restart(3.5 + 4 * 5.0));
  const auto selects = h->writes_to(0x35B);
  ASSERT_GE(selects.size(), 4u);
  for (size_t i = 0; i < selects.size(); ++i) EXPECT_EQ(selects[i], i % 2 ? 0x00 : 0x40) << i;
  EXPECT_NE(reg(0x3C), 0xC3) << "nothing stored yet";
}

// ---------------------------------------------------------------------------
// The set-up keys

// A held C or M (register 1Bh bit 6 clear): the reset beeps, waits for the
// key to come up, stores the key's preset and restarts; no prompt, no I/O
// chip. Held through five keyboard resets, the key gets 1 long and 1 short.
TEST_F(ConfigCheck, SetupKeysStoreTheirPresetOnceReleased) {
  struct Case {
    uint8_t key;
    size_t release_after_tones;  // the beeps heard before the key comes up
    uint8_t r10, r11;
  };
  for (const Case c :
       {Case{kScanC, 7, 0x00, 0x80}, Case{kScanM, 7, 0x43, 0x8B}, Case{kScanC, 9, 0x00, 0x80}}) {
    SCOPED_TRACE(testing::Message() << "key " << std::hex << int(c.key) << ", " << std::dec
                                    << c.release_after_tones << " tones");
    build(machine_config(MonitorKind::kColour));
    const uint8_t make[] = {c.key};
    h->send_scan_codes(make);
    const uint8_t scan = prepare_check();
    ASSERT_EQ(scan, c.key);
    const uint8_t r12 = reg(0x12);
    enter_check(scan);
    ASSERT_TRUE(run_in_slices_until(
        [&] {
          auto tones = h->speaker_timeline();
          size_t n = 0;
          for (const auto& s : tones)
            n += s.start >= start_ && s.kind == SpeakerSegment::Kind::kTone;
          return n >= c.release_after_tones &&
                 h->machine().speaker().timeline().back().kind != SpeakerSegment::Kind::kTone;
        },
        8.0));
    const uint8_t brk[] = {uint8_t(c.key | 0x80)};
    h->send_scan_codes(brk);
    ASSERT_TRUE(run_to_restart(3.0)) << h->where();
    EXPECT_EQ(tone_pattern(), c.release_after_tones == 7
                                  ? beep_code(1, 6)
                                  : (std::vector<bool>{true, false, false, false, false, false,
                                                       false, true, false}));
    EXPECT_EQ(reg(0x10), c.r10);
    EXPECT_EQ(reg(0x11), c.r11);
    EXPECT_EQ(reg(0x12), r12);
    EXPECT_EQ(config_sum(), 0x00) << "a new checksum";
    EXPECT_TRUE(writes_to_ports({0x1EC, 0x1ED, 0x2FA, 0x3FA, 0x35A, 0x35B}).empty());
    const auto stored = clock_register_writes();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], (std::pair<uint8_t, uint8_t>{0x10, c.r10}));
    EXPECT_EQ(stored[1], (std::pair<uint8_t, uint8_t>{0x11, c.r11}));
    EXPECT_EQ(stored[2].first, 0x3C);
  }
}

// Register 1Bh bit 6 set: the held key is ignored and the valid configuration
// passes; Backspace gives the full reset even of a valid one.
TEST_F(ConfigCheck, IgnoreBitAndBackspace) {
  struct Case {
    uint8_t key;
    bool ignore_keys;
    bool resets;
  };
  for (const Case c :
       {Case{kScanC, true, false}, Case{kScanM, true, false}, Case{kScanBackspace, true, false},
        Case{kScanBackspace, false, true}, Case{0x1E, false, false}}) {  // A is no set-up key
    SCOPED_TRACE(testing::Message()
                 << "key " << std::hex << int(c.key) << " ignore " << c.ignore_keys);
    build(machine_config(MonitorKind::kColour));
    if (c.ignore_keys) {  // 1Bh 20h -> 60h, the checksum 40h less to keep the sum
      h->machine().rtc().poke(0x1B, static_cast<uint8_t>(reg(0x1B) | 0x40));
      h->machine().rtc().poke(0x3C, static_cast<uint8_t>(reg(0x3C) - 0x40));
    }
    const std::array<uint8_t, 50> before = h->machine().rtc().config_memory();
    const uint8_t make[] = {c.key};
    h->send_scan_codes(make);
    const uint8_t scan = prepare_check();
    ASSERT_EQ(scan, c.key);
    enter_check(scan);
    if (c.resets) {
      ASSERT_TRUE(run_in_slices_until([&] { return !tone_pattern().empty(); }, 1.0));
      const uint8_t brk[] = {uint8_t(c.key | 0x80)};
      h->send_scan_codes(brk);  // released during the beeps
      ASSERT_TRUE(run_in_slices_until([&] { return !writes_to_ports({0x1EC}).empty(); }, 5.0));
      EXPECT_EQ(tone_pattern(), beep_code(1, 6));
    } else {
      ASSERT_TRUE(run_to_return(1.0)) << h->where();
      EXPECT_TRUE(tone_pattern().empty());
      EXPECT_EQ(h->machine().rtc().config_memory(), before);
    }
  }
}

// ---------------------------------------------------------------------------
// A silent I/O chip: 1 long and 4 short beeps after every failed unlock,
// without end; nothing is written to the chip or the configuration memory.
TEST_F(ConfigCheck, SilentIoChipBeepsWithoutEnd) {
  build(machine_config(MonitorKind::kColour, ConfigMemoryState::kBatteryFailed,
                       IoChip::Variant::kSilent));
  enter_check(prepare_check());
  ASSERT_FALSE(run_to_restart(12.0));
  const auto tones = tone_pattern();
  std::vector<bool> expected = beep_code(1, 6);
  while (expected.size() < tones.size()) {
    const auto code = beep_code(1, 4);
    expected.insert(expected.end(), code.begin(), code.end());
  }
  expected.resize(tones.size());
  EXPECT_EQ(tones, expected);
  EXPECT_GE(tones.size(), 7u + 3 * 5u) << "at least three failed unlocks";
  EXPECT_TRUE(writes_to_ports({0x1ED}).empty());
  EXPECT_TRUE(clock_register_writes().empty());
  const auto reads = h->reads_of(0x1ED);
  EXPECT_GE(reads.size(), 3u * 65536u) << "each unlock polls 65,536 times";
  EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](uint8_t v) { return v == 0xFF; }));
}

// ---------------------------------------------------------------------------
// The routines on their own

TEST_F(ConfigCheck, ApplyDisplayPresetRoutesTheDisplayAndSetsTheVideoBits) {
  build(machine_config(MonitorKind::kColour));
  struct Case {
    uint16_t preset;
    uint16_t equipment_before, equipment_after;
    uint8_t select;
    std::vector<uint8_t> control;
  };
  const Case cases[] = {{0x438B, 0x4C21, 0x4C31, 0x40, {0x8B, 0x0B}},
                        {0x0080, 0xFFFF, 0xFFCF, 0x00, {0x80, 0x00}},
                        {0x0080, 0x0030, 0x0000, 0x00, {0x80, 0x00}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.preset);
    h->write16(0, kEquipmentWord, c.equipment_before);
    h->clear_port_log();
    Regs in;
    in.bx = c.preset;
    in.dx = 0x1234;
    const Regs r = h->call("apply_display_preset", in);
    EXPECT_EQ(r.bx, in.bx);
    EXPECT_EQ(r.dx, in.dx);
    EXPECT_EQ(h->read16(0, kEquipmentWord), c.equipment_after);
    EXPECT_EQ(h->writes_to(0x35B), std::vector<uint8_t>{c.select});
    EXPECT_EQ(h->writes_to(0x35A), c.control);
    EXPECT_TRUE(h->writes_to(0x3B8).empty() && h->writes_to(0x3D8).empty())
        << "the mode control ports are not touched";
  }
}

TEST_F(ConfigCheck, UnlockIoChipAnswersOrGivesUp) {
  for (const IoChip::Variant variant : {IoChip::Variant::kStandard, IoChip::Variant::kSilent}) {
    SCOPED_TRACE(io_chip_variant_name(variant));
    build(machine_config(MonitorKind::kColour, ConfigMemoryState::kFactory, variant));
    h->clear_port_log();
    Regs in;
    in.cx = 0x1234;
    in.dx = 0x5678;
    const Regs r = h->call("unlock_io_chip", in);
    EXPECT_EQ(r.cx, in.cx);
    EXPECT_EQ(r.dx, in.dx);
    const bool standard = variant == IoChip::Variant::kStandard;
    EXPECT_EQ(r.zf(), standard);
    EXPECT_EQ(h->reads_of(0x1ED).size(), standard ? 1u : 65536u);
    EXPECT_EQ(h->machine().io_chip().unlocked(), standard);
    if (standard) {
      h->call("close_io_chip", in);
      EXPECT_FALSE(h->machine().io_chip().unlocked());
      EXPECT_EQ(h->writes_to(0x1ED), std::vector<uint8_t>{0xAA});
    }
  }
}

TEST_F(ConfigCheck, WriteRegisterTableStopsAtTheZeroWord) {
  build(machine_config(MonitorKind::kColour));
  // The tables are read from segment F000: the configuration memory's table
  // goes to a port pair with nothing behind it.
  h->clear_port_log();
  Regs in;
  in.dx = 0x0300;
  in.si = h->label("config_register_table");
  in.ax = 0xBEEF;
  const Regs r = h->call("write_register_table", in);
  EXPECT_EQ(r.si, in.si);
  EXPECT_EQ(r.ax, in.ax);
  EXPECT_EQ(h->writes_to(0x300), (std::vector<uint8_t>{0x13, 0x14, 0x1B, 0x17, 0x18, 0x15, 0x16,
                                                       0x19, 0x1A, 0x0E, 0x0F}));
  EXPECT_EQ(h->writes_to(0x301), (std::vector<uint8_t>{0x00, 0x6D, 0x20, 0x00, 0x00, 0x80, 0x80,
                                                       0x00, 0x00, 0x01, 0x02}));
}

// ---------------------------------------------------------------------------
// Factory settings: what a new machine's configuration memory holds, register
// by register from the configuration, and that the firmware accepts it.

class FactorySettings : public ConfigCheck {
 protected:
  void SetUp() override { dir_ = rv785::test::scratch_dir("rv785-factory"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string image(const char* name, uintmax_t bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(FactorySettings, MatchTheConfigurationAndPassTheCheck) {
  struct Case {
    const char* name;
    MonitorKind monitor;
    std::vector<std::pair<const char*, uintmax_t>> drives;  // image name and size, or none
    KeyboardLayout keyboard;
    bool mode_switch;
    const char* serial;
    // Registers 0Eh-1Bh, then 3Ch-3Fh; 1Ch-3Bh are 00h.
    std::array<uint8_t, 14> low;
    std::array<uint8_t, 4> high;
  };
  const Case cases[] = {
      // 14h = 0Ch | 20h (80x25 colour) | 01h drives | 40h two; 1.44 MB (kind 3, media
      // bits 0) and 720 KB (kind 0, data rate 2: 80h), both with change lines.
      // Fitted drives step at rate Ah (setup bits 4-7). Sum 0Eh-3Bh = ECh, so 3Ch = 14h.
      {"colour, 1.44 MB and 720 KB, enhanced, serial",
       MonitorKind::kColour,
       {{"a.img", 1'474'560}, {"b.img", 737'280}},
       KeyboardLayout::kEnhanced101,
       false,
       "123456",
       {0x01, 0x02, 0x00, 0x80, 0x00, 0x00, 0x6D, 0x00, 0x80, 0xAC, 0xA0, 0x08, 0x08, 0x20},
       {0x14, 0x12, 0x34, 0x56}},
      // No drives: 14h = 0Ch | 30h (monochrome); mode switch on: 12h = 80h. Sum 8Dh.
      {"monochrome, no drives, XT keyboard, mode switch",
       MonitorKind::kMonochrome,
       {},
       KeyboardLayout::kXt83,
       true,
       "",
       {0x01, 0x02, 0x43, 0x8B, 0x80, 0x00, 0x3C, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x73, 0x00, 0x00, 0x00}},
      // One 360 KB drive (kind 1 at step rate Ah: setup A4h, rate 2, no change line). Sum 74h.
      {"colour, one 360 KB drive",
       MonitorKind::kColour,
       {{"a.img", 368'640}},
       KeyboardLayout::kEnhanced101,
       false,
       "00ABcd",
       {0x01, 0x02, 0x00, 0x80, 0x00, 0x00, 0x2D, 0x80, 0x80, 0xA4, 0x00, 0x00, 0x00, 0x20},
       {0x8C, 0x00, 0xAB, 0xCD}},
      // 1.2 MB (kind 2: A8h) and an empty 1.44 MB drive (ACh), change lines. Sum B2h.
      {"monochrome, 1.2 MB and an empty drive",
       MonitorKind::kMonochrome,
       {{"a.img", 1'228'800}, {nullptr, 0}},
       KeyboardLayout::kXt83,
       false,
       "",
       {0x01, 0x02, 0x43, 0x8B, 0x00, 0x00, 0x7D, 0x00, 0x00, 0xA8, 0xAC, 0x08, 0x08, 0x00},
       {0x4E, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig config = machine_config(c.monitor);
    for (auto [name, size] : c.drives) {
      DriveConfig d;
      if (name)
        d.image = image(name, size);
      else
        d.kind = DriveKind::k1440K;  // a drive without a diskette is named by its kind
      config.drives.push_back(d);
    }
    config.keyboard_layout = c.keyboard;
    config.mode_switch = c.mode_switch;
    config.serial_number = c.serial;
    build(config);
    for (uint8_t r = 0x0E; r <= 0x3F; ++r) {
      const uint8_t expected = r <= 0x1B ? c.low[r - 0x0E] : r >= 0x3C ? c.high[r - 0x3C] : 0x00;
      EXPECT_EQ(reg(r), expected) << "register " << std::hex << int(r);
    }
    EXPECT_EQ(h->machine().rtc().peek(0x0D), 0x80) << "the battery is good";
    enter_check(prepare_check());
    ASSERT_TRUE(run_to_return(1.0)) << h->where();
    EXPECT_TRUE(tone_pattern().empty());
  }
}

// A missing file starts a new machine with its factory settings and is
// written; battery_failed replaces even a file's contents by equal bytes.
TEST_F(FactorySettings, FileStartsFromThemAndABatteryFailureReplacesIt) {
  MachineConfig config = machine_config(MonitorKind::kMonochrome);
  config.config_memory_file = (dir_ / "machine.nvram").string();
  build(config);
  const auto factory = h->machine().rtc().config_memory();
  EXPECT_EQ(factory[0x10 - 0x0E], 0x43);
  ASSERT_TRUE(std::filesystem::exists(config.config_memory_file));
  build(config);
  EXPECT_EQ(h->machine().rtc().config_memory(), factory) << "read back from the file";

  config.config_memory_state = ConfigMemoryState::kBatteryFailed;
  build(config);
  std::array<uint8_t, 50> dead;
  dead.fill(0xFF);
  EXPECT_EQ(h->machine().rtc().config_memory(), dead);
  EXPECT_EQ(h->machine().rtc().peek(0x0D), 0x00) << "register D reports the lost battery";
  config.config_memory_state = ConfigMemoryState::kFactory;
  build(config);
  EXPECT_EQ(h->machine().rtc().config_memory(), dead) << "the file now holds the dead memory";
}

}  // namespace
}  // namespace rv785::test
