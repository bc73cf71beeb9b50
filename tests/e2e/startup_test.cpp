// The start-up from power-on, headless: the self test's screen, its beeps and
// halts, the configuration set-up, the port lines, the option ROMs, the boot
// from a diskette and the serial boot, looked at through the rendered screen,
// the speaker timeline, the data area by name and the port traffic.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/boot_host.h"
#include "support/harness.h"
#include "support/server_process.h"
#include "support/tone_units.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kF000 = Harness::kFirmwareSegment;
constexpr uint16_t kMark = 0x0600;      // the test boot sector's mark: B007h, then DX
constexpr uint16_t kRomCalls = 0x06F0;  // the test option ROMs' call count, then their CS

// The messages, as the owner reads them.
constexpr const char* kMaskNotClear = "Unable to clear bits in IM register on 8259.";
constexpr const char* kMaskNotSet = "Unable to set bits in IM register on 8259.";
constexpr const char* kUnexpected = "Unexpected interrupt(s) occurred.";
constexpr const char* kTimerFast = "System timer is running too fast.";
constexpr const char* kTimerSlow = "System timer is running too slow.";
constexpr const char* kHardwareError = "Hardware error found.  Press SPACE to continue";
constexpr const char* kNoKeyboard = "Keyboard did not respond to reset signal.";
constexpr const char* kKeysHeld = "Keyboard has depressed keys.";
constexpr const char* kNetworkBoot = "Attempting to perform network boot...";
constexpr const char* kPrompt = "If you see this message, press <SPACE> now :";

fs::path temp_path(const std::string& name) {
  return fs::temp_directory_path() / ("rv785-e2e-" + std::to_string(getpid()) + "-" + name);
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A boot sector written by hand: it marks 0000:0600 with B007h and DX, then
// stops the machine (CLI, HLT).
std::vector<uint8_t> boot_sector() {
  std::vector<uint8_t> s(512, 0x00);
  const uint8_t code[] = {0x31, 0xC0,                          // xor ax, ax
                          0x8E, 0xD8,                          // mov ds, ax
                          0xC7, 0x06, 0x00, 0x06, 0x07, 0xB0,  // mov word [0600h], 0B007h
                          0x89, 0x16, 0x02, 0x06,              // mov [0602h], dx
                          0xFA, 0xF4};                         // cli; hlt
  std::copy(std::begin(code), std::end(code), s.begin());
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// A diskette image of `bytes` with that boot sector, the rest zero.
fs::path boot_diskette(size_t bytes) {
  const fs::path p = temp_path("boot.img");
  std::vector<uint8_t> image(bytes, 0x00);
  const auto s = boot_sector();
  std::copy(s.begin(), s.end(), image.begin());
  write_file(p, image);
  return p;
}

// An option ROM of `blocks` 512-byte blocks whose initialisation counts its
// call at 0000:06F0 and notes its CS in the word list behind the count. The
// last byte makes the 8-bit sum 0 (or 1 with a bad sum). A length byte given
// apart from the size (0) is written as given.
std::vector<uint8_t> option_rom(size_t blocks, bool good_sum = true,
                                std::optional<uint8_t> length_byte = std::nullopt) {
  std::vector<uint8_t> r(blocks * 512, 0x00);
  const uint8_t code[] = {0x55, 0xAA, 0x00,
                          0x1E,                    // push ds
                          0x53,                    // push bx
                          0x31, 0xDB,              // xor bx, bx
                          0x8E, 0xDB,              // mov ds, bx
                          0x8B, 0x1E, 0xF0, 0x06,  // mov bx, [06F0h]
                          0xFF, 0x06, 0xF0, 0x06,  // inc word [06F0h]
                          0xD1, 0xE3,              // shl bx, 1
                          0x8C, 0x8F, 0xF2, 0x06,  // mov [bx+06F2h], cs
                          0x5B, 0x1F, 0xCB};       // pop bx; pop ds; retf
  std::copy(std::begin(code), std::end(code), r.begin());
  r[2] = length_byte.value_or(static_cast<uint8_t>(blocks));
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.back() = static_cast<uint8_t>(-sum + (good_sum ? 0 : 1));
  return r;
}

// Tones of the speaker timeline from a moment on, as long (true) or short;
// a tone still sounding is not counted yet.
std::vector<bool> tones_since(Harness& h, uint64_t from) {
  const uint64_t now = h.machine().clock().now;
  std::vector<bool> longs;
  for (const auto& s : h.speaker_timeline()) {
    if (s.start < from || s.kind != SpeakerSegment::Kind::kTone || s.end >= now) continue;
    const double units = double(s.end - s.start) / double(kUnitClocks);
    EXPECT_TRUE((units > 0.9 && units < 1.1) || (units > 5.8 && units < 6.2))
        << "a tone of " << units << " beep units";
    longs.push_back(units > 3);
  }
  return longs;
}

std::vector<bool> beep_code(int longs, int shorts) {
  std::vector<bool> v(size_t(longs), true);
  v.insert(v.end(), size_t(shorts), false);
  return v;
}

class StartUp : public testing::Test {
 protected:
  void TearDown() override {
    h.reset();
    for (const auto& p : files_) fs::remove(p);
  }
  static MachineConfig config() {
    MachineConfig c = Harness::default_config();
    c.clock_start = "1991-01-25 10:00:00";
    return c;
  }
  // A 1.44 MB drive with the boot diskette in it.
  MachineConfig with_boot_diskette(MachineConfig c = config()) {
    files_.push_back(boot_diskette(1'474'560));
    c.drives = {DriveConfig{DriveKind::k1440K, files_.back().string(), std::nullopt, false}};
    return c;
  }
  // The drive the full reset sets up: 720 KB without change line.
  MachineConfig with_720k_boot_diskette(MachineConfig c = config()) {
    files_.push_back(boot_diskette(737'280));
    c.drives = {DriveConfig{DriveKind::k720K, files_.back().string(), false, false}};
    return c;
  }
  std::string rom_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    files_.push_back(temp_path(name));
    write_file(files_.back(), bytes);
    return files_.back().string();
  }
  // Builds the machine and powers it on; the port log is off until wanted
  // (the memory test would fill it for nothing).
  void power_on(const MachineConfig& c) {
    h.reset();
    h = std::make_unique<Harness>(c);
    h->load_firmware();
    h->machine().bus().set_port_log(false);
    h->power_on();
  }
  void run_to(const char* label, double seconds = 40) {
    h->run_until_address(kF000, h->label(label), h->seconds(seconds));
  }
  // Runs until the CPU halts for good; the boot sector's HLT or a fault halt.
  bool run_to_halt(double seconds = 40) {
    h->machine().run_until(std::nullopt, nullptr, h->seconds(seconds));
    return h->machine().halted_for_good();
  }
  bool booted() { return h->read16(0, kMark) == 0xB007; }
  std::vector<std::string> screen() { return h->machine().display().screen_text(true); }
  bool shows(const std::string& text) {
    for (const auto& row : screen())
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  int row_of(const std::string& text) {
    const auto rows = screen();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
  std::vector<bool> tones(uint64_t from = 0) { return tones_since(*h, from); }
  uint64_t now() { return h->machine().clock().now; }
  uint8_t config_reg(uint8_t r) { return h->machine().rtc().peek(r); }
  uint8_t config_sum() {
    uint8_t sum = 0;
    for (uint8_t r = 0x0E; r <= 0x3C; ++r) sum = static_cast<uint8_t>(sum + config_reg(r));
    return sum;
  }
  // Writes of the ports since the port log was switched on.
  std::vector<std::pair<uint16_t, uint8_t>> writes(std::initializer_list<uint16_t> ports) {
    std::vector<std::pair<uint16_t, uint8_t>> w;
    for (const auto& a : h->port_log())
      if (a.is_write && std::find(ports.begin(), ports.end(), a.port) != ports.end())
        w.emplace_back(a.port, a.value);
    return w;
  }
  // Runs in slices of virtual time until `done` holds.
  template <typename Done>
  bool run_in_slices_until(Done done, double seconds) {
    const uint64_t end = now() + h->seconds(seconds);
    while (now() < end) {
      if (done()) return true;
      h->run_for(h->seconds(0.01));
      if (h->machine().halted_for_good()) break;
    }
    return done();
  }

  std::unique_ptr<Harness> h;
  std::vector<fs::path> files_;
};

// ---------------------------------------------------------------------------
// Cold and warm start

TEST_F(StartUp, ColdStartShowsTheSelfTestBeepsOnceAndRunsTheBootSector) {
  power_on(with_boot_diskette());
  run_to("end_of_self_test");
  const auto rows = screen();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].rfind("RV785 System BIOS V1.02", 0), 0u) << rows[0];
  EXPECT_TRUE(shows("640k main memory"));
  EXPECT_FALSE(shows("SERIAL #")) << "no serial number configured";
  EXPECT_TRUE(tones().empty()) << "no beep before the result";
  h->machine().bus().set_port_log(true);
  const uint64_t end_start = now();

  ASSERT_TRUE(run_to_halt());
  EXPECT_TRUE(booted()) << h->where();
  EXPECT_EQ(h->read16(0, kMark + 2) & 0xFF, 0x00) << "DL = drive 00h";
  EXPECT_EQ(tones(), beep_code(0, 1));
  // The data area as the self test leaves it.
  EXPECT_EQ(h->data16("memory_size"), 640);
  EXPECT_EQ(h->data16("warm_boot_flag"), 0);
  EXPECT_EQ(h->data16("equipment_word") & 0x0001, 1) << "diskette drives present";
  EXPECT_EQ(h->data16("equipment_word") & 0x0030, (config_reg(0x10) & 0x03) << 4)
      << "the initial video mode from register 10h";
  EXPECT_EQ(h->data8("keyboard_mode"), 0x10) << "enhanced keyboard";
  EXPECT_EQ(h->data8("hardware_error_flag"), 0);
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h->read8(0, uint16_t(h->data_area("printer_timeouts") + i)), 0x14);
    EXPECT_EQ(h->read8(0, uint16_t(h->data_area("serial_timeouts") + i)), 0x01);
  }
  EXPECT_EQ(h->data16("key_buffer_start"), 0x001E);
  EXPECT_EQ(h->data16("key_buffer_end"), 0x003E);
  // The clock started at 10:00:00 (36,000 s) and has run since power-on; the
  // count is S x 1,193,180 / 65,536 for the S it read, plus the ticks since.
  const uint32_t ticks = h->data32("tick_count");
  const auto ticks_at = [](uint64_t s) { return uint32_t(s * 1'193'180 / 65'536); };
  EXPECT_GE(ticks, ticks_at(36'000 + end_start / 8'000'000));
  EXPECT_LE(ticks, ticks_at(36'000 + now() / 8'000'000 + 1) + 20);
  EXPECT_EQ(h->read16(0, 0x05 * 4), fw::kPrintScreen);
  EXPECT_EQ(h->read16(0, 0x05 * 4 + 2), kF000);
  // The end of the self test: the low equipment byte to port 62h, the check
  // latches pulsed, the NMI opened; IRQ 0, 1 and 6 open.
  EXPECT_EQ(
      writes({0x62}),
      (std::vector<std::pair<uint16_t, uint8_t>>{{0x62, uint8_t(h->data16("equipment_word"))}}));
  const auto nmi = writes({0xA0});
  ASSERT_FALSE(nmi.empty());
  EXPECT_EQ(nmi.back().second, 0x80);
  EXPECT_EQ(h->machine().pic().imr() & 0x43, 0x00);
  EXPECT_TRUE(writes({0x1EC, 0x1ED}).empty()) << "COM1 absent reads as sent: chip untouched";
  EXPECT_GT(now(), end_start);
}

// Warm: the memory test is skipped and only the memory total is written.
TEST_F(StartUp, WarmStartShowsOnlyTheMemoryTotal) {
  power_on(with_boot_diskette());
  ASSERT_TRUE(run_to_halt());
  ASSERT_TRUE(booted());
  const uint64_t cold_clocks = now();
  h->write16(0, kMark, 0);
  h->set_data16("warm_boot_flag", fw::kWarmBootMagic);
  Regs r = h->regs();
  r.cs = kF000, r.ip = fw::kStandardEntry, r.flags = 0x0002;
  h->set_regs(r);
  h->machine().cpu().state().halted = false;
  const uint64_t start = now();
  const uint64_t tones_from = now();
  // The memory line, looked at every 5 ms: it never shows a partial count.
  std::vector<std::string> memory_lines;
  while (!h->machine().halted_for_good() && now() - start < h->seconds(40)) {
    h->run_for(h->seconds(0.005));
    for (const auto& row : screen())
      if (row.find("main memory") != std::string::npos &&
          (memory_lines.empty() || memory_lines.back() != row))
        memory_lines.push_back(row);
  }
  ASSERT_TRUE(booted()) << h->where();
  ASSERT_FALSE(memory_lines.empty());
  for (const auto& l : memory_lines) EXPECT_NE(l.find("640k main memory"), std::string::npos) << l;
  EXPECT_EQ(tones(tones_from), beep_code(0, 1));
  EXPECT_LT(now() - start, cold_clocks / 2) << "the warm start skips the memory test";
  EXPECT_EQ(h->data16("warm_boot_flag"), 0);
}

// ---------------------------------------------------------------------------
// Faults that halt: their message stays on the screen, and nothing beeps.

TEST_F(StartUp, HaltingFaultsShowTheirMessageWithoutABeep) {
  struct Case {
    const char* name;
    const char* message;
    void (*fault)(MachineConfig&);
  };
  const Case cases[] = {
      {"mask bit stuck at 1", kMaskNotClear,
       [](MachineConfig& c) {
         c.faults.pic_mask_stuck = PicMaskFault{0x01, 0x01};
       }},
      {"mask bit stuck at 0", kMaskNotSet,
       [](MachineConfig& c) {
         c.faults.pic_mask_stuck = PicMaskFault{0x80, 0x00};
       }},
      {"IRQ 5 passes masked", kUnexpected,
       [](MachineConfig& c) {
         c.faults.irq_ignores_mask = StrayIrqFault{5, 1000};
       }},
      {"timer input 20 MHz", kTimerFast,
       [](MachineConfig& c) { c.faults.timer_input_hz = 20'000'000; }},
      {"processor at 1 MHz", kTimerFast, [](MachineConfig& c) { c.cpu_hz = 1'000'000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig mc = with_boot_diskette();
    c.fault(mc);
    power_on(mc);
    ASSERT_TRUE(run_to_halt(120)) << h->where();
    EXPECT_FALSE(booted());
    EXPECT_TRUE(shows(c.message)) << c.message;
    EXPECT_TRUE(tones().empty());
    EXPECT_EQ(h->label_at(h->regs().ip).rfind("fatal_fault", 0), 0u) << h->where();
  }
}

// The faults' messages belong only to their machines.
TEST_F(StartUp, ASoundMachineShowsNoFaultMessage) {
  power_on(with_boot_diskette());
  run_to("end_of_self_test");
  for (const char* m :
       {kMaskNotClear, kMaskNotSet, kUnexpected, kTimerFast, kTimerSlow, kNoKeyboard, kKeysHeld})
    EXPECT_FALSE(shows(m)) << m;
}

// ---------------------------------------------------------------------------
// Faults that do not halt

// A timer input at 50 kHz lets 40 polls pass before a count of 9 ends: the
// message, then at the end two short beeps, message 3 and a wait for a key.
TEST_F(StartUp, ASlowTimerGivesTwoShortBeepsAndWaitsForAKey) {
  MachineConfig c = with_boot_diskette();
  c.faults.timer_input_hz = 50'000;
  power_on(c);
  run_to("end_of_self_test", 80);
  EXPECT_TRUE(shows(kTimerSlow));
  EXPECT_EQ(h->data8("hardware_error_flag") != 0, true);
  ASSERT_TRUE(run_in_slices_until([&] { return shows(kHardwareError); }, 40));
  EXPECT_EQ(tones(), beep_code(0, 2));
  h->run_for(h->seconds(3));
  EXPECT_FALSE(booted()) << "it waits for the key";
  EXPECT_TRUE(shows(kHardwareError));
  h->machine().keyboard().press(Key::kSpace);
  h->run_for(h->seconds(0.1));
  h->machine().keyboard().release(Key::kSpace);
  ASSERT_TRUE(run_to_halt(80)) << h->where();
  EXPECT_TRUE(booted());
  EXPECT_EQ(tones(), beep_code(0, 2)) << "no more beeps after the key";
}

// Messages 4 and 5 are written and the self test goes on to one short beep.
TEST_F(StartUp, KeyboardProblemsAreReportedAndTheBootGoesOn) {
  struct Case {
    const char* name;
    bool absent;
    const char* message;
  };
  for (const Case& c :
       {Case{"no keyboard", true, kNoKeyboard}, Case{"a key held", false, kKeysHeld}}) {
    SCOPED_TRACE(c.name);
    MachineConfig mc = with_boot_diskette();
    mc.faults.keyboard_absent = c.absent;
    power_on(mc);
    if (!c.absent) h->machine().keyboard().press(Key::kA);
    run_to("end_of_self_test");
    EXPECT_TRUE(shows(c.message));
    EXPECT_EQ(h->data8("hardware_error_flag"), 0);
    if (!c.absent) h->machine().keyboard().release(Key::kA);
    ASSERT_TRUE(run_to_halt()) << h->where();
    EXPECT_TRUE(booted());
    EXPECT_EQ(tones(), beep_code(0, 1));
  }
}

// ---------------------------------------------------------------------------
// Configuration set-up

// A dead battery: 1 long and 6 short beeps, the full reset, the prompt on
// the display the monitor shows answered, the new checksum, the restart, and
// the boot after one short beep. The monochrome display is offered first; a
// colour monitor shows the prompt only once its 5 seconds have run out.
TEST_F(StartUp, DeadBatteryGivesTheFullResetThePromptAndARestart) {
  struct Case {
    MonitorKind monitor;
    uint8_t reg10, reg11;
    bool first_display;
  };
  for (const Case& k : {Case{MonitorKind::kMonochrome, 0x43, 0x8B, true},
                        Case{MonitorKind::kColour, 0x00, 0x80, false}}) {
    SCOPED_TRACE(monitor_kind_name(k.monitor));
    MachineConfig c = with_720k_boot_diskette();
    c.config_memory_state = ConfigMemoryState::kBatteryFailed;
    c.monitor = k.monitor;
    power_on(c);
    ASSERT_TRUE(run_in_slices_until([&] { return tones().size() == 7; }, 40)) << h->where();
    const uint64_t beeped = now();
    ASSERT_TRUE(run_in_slices_until([&] { return shows(kPrompt); }, 20)) << h->where();
    EXPECT_EQ(now() - beeped < h->seconds(2), k.first_display)
        << double(now() - beeped) / 8e6 << " s from the beeps to a visible prompt";
    EXPECT_EQ(tones(), beep_code(1, 6));
    EXPECT_EQ(h->machine().io_chip().peek(0x10), 0xBB) << "the chip's table written";
    h->machine().keyboard().press(Key::kSpace);
    h->machine().keyboard().release(Key::kSpace);
    const uint64_t restart_from = now();
    run_to("standard_entry", 10);
    EXPECT_EQ(config_reg(0x10), k.reg10) << "the preset of the display answered";
    EXPECT_EQ(config_reg(0x11), k.reg11);
    EXPECT_EQ(config_sum(), 0) << "the new checksum";
    EXPECT_EQ(config_reg(0x14), 0x6D);
    EXPECT_EQ(config_reg(0x1B), 0x20);
    EXPECT_EQ(config_reg(0x09), 0x91) << "1991";
    EXPECT_EQ(config_reg(0x08), 0x01) << "January";
    EXPECT_EQ(config_reg(0x07), 0x25) << "the 25th";
    ASSERT_TRUE(run_to_halt()) << h->where();
    EXPECT_TRUE(booted());
    EXPECT_EQ(tones(restart_from), beep_code(0, 1)) << "no second reset";
    EXPECT_EQ(config_reg(0x10), k.reg10);
    EXPECT_EQ(config_sum(), 0);
  }
}

// C and M held at power-on reset the display to their preset; register 1Bh
// bit 6 makes the self test ignore them (the held key then gives message 5).
TEST_F(StartUp, SetUpKeysSelectTheirPresetUnlessIgnored) {
  struct Case {
    const char* name;
    Key key;
    bool ignored;
    uint8_t reg10, reg11;
  };
  const Case cases[] = {
      {"C", Key::kC, false, 0x00, 0x80},
      {"M", Key::kM, false, 0x43, 0x8B},
      {"C ignored", Key::kC, true, 0, 0},
      {"M ignored", Key::kM, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    power_on(with_boot_diskette());
    const uint8_t factory10 = config_reg(0x10), factory11 = config_reg(0x11);
    if (c.ignored) {
      // Bit 6 set, the checksum kept right.
      h->machine().rtc().poke(0x1B, uint8_t(config_reg(0x1B) | 0x40));
      h->machine().rtc().poke(0x3C, uint8_t(config_reg(0x3C) - 0x40));
      ASSERT_EQ(config_sum(), 0);
    }
    h->machine().keyboard().press(c.key);
    if (c.ignored) {
      run_to("end_of_self_test");
      EXPECT_TRUE(shows(kKeysHeld));
      h->machine().keyboard().release(c.key);
      ASSERT_TRUE(run_to_halt()) << h->where();
      EXPECT_TRUE(booted());
      EXPECT_EQ(tones(), beep_code(0, 1)) << "no reset";
      EXPECT_EQ(config_reg(0x10), factory10);
      EXPECT_EQ(config_reg(0x11), factory11);
      continue;
    }
    // The reset's beeps, then 1 long and 1 short while the key stays down.
    ASSERT_TRUE(run_in_slices_until([&] { return tones().size() >= 9; }, 40)) << h->where();
    EXPECT_EQ(tones(),
              (std::vector<bool>{true, false, false, false, false, false, false, true, false}));
    h->machine().keyboard().release(c.key);
    run_to("standard_entry", 20);
    EXPECT_EQ(config_reg(0x10), c.reg10);
    EXPECT_EQ(config_reg(0x11), c.reg11);
    EXPECT_EQ(config_sum(), 0);
    const uint64_t restart_from = now();
    ASSERT_TRUE(run_to_halt()) << h->where();
    EXPECT_TRUE(booted());
    EXPECT_EQ(tones(restart_from), beep_code(0, 1));
  }
}

// A silent I/O chip: the full reset beeps 1 long and 4 short after every
// unlock that gets no answer, without end.
TEST_F(StartUp, ASilentIoChipBeepsOneLongFourShortForEver) {
  MachineConfig c = with_boot_diskette();
  c.config_memory_state = ConfigMemoryState::kBatteryFailed;
  c.io_chip = IoChip::Variant::kSilent;
  power_on(c);
  h->run_for(h->seconds(60));
  EXPECT_FALSE(h->machine().halted_for_good());
  const auto t = tones();
  ASSERT_GE(t.size(), 7u + 3 * 5u);
  EXPECT_EQ(std::vector<bool>(t.begin(), t.begin() + 7), beep_code(1, 6));
  for (size_t i = 7; i + 5 <= t.size(); i += 5)
    EXPECT_EQ(std::vector<bool>(t.begin() + long(i), t.begin() + long(i) + 5), beep_code(1, 4))
        << "beep code " << (i - 7) / 5;
  EXPECT_FALSE(shows(kPrompt));
  EXPECT_FALSE(booted());
}

// ---------------------------------------------------------------------------
// The lines of the self test's screen

TEST_F(StartUp, SerialNumberLine) {
  struct Case {
    const char* number;
    const char* line;  // empty: none
  };
  for (const Case& c :
       {Case{"123456", "SERIAL #123456"}, Case{"00A0FF", "SERIAL #00A0FF"}, Case{"", ""}}) {
    SCOPED_TRACE(c.number);
    MachineConfig mc = config();
    mc.serial_number = c.number;
    power_on(mc);
    run_to("end_of_self_test");
    const int row = row_of("SERIAL #");
    if (!*c.line) {
      EXPECT_EQ(row, -1);
      continue;
    }
    ASSERT_GE(row, 0);
    EXPECT_EQ(screen()[size_t(row)], std::string(20, ' ') + c.line);
  }
}

TEST_F(StartUp, PortLinesFollowThePortsFitted) {
  const PortBackendConfig none{SerialEndpointKind::kNone, ""},
      absent{SerialEndpointKind::kAbsent, ""};
  const ParallelPortConfig no_port{ParallelEndpointKind::kNone, ""},
      printer{ParallelEndpointKind::kPrinter, "ready"};
  struct Case {
    const char* name;
    std::vector<ParallelPortConfig> lpt;
    std::vector<PortBackendConfig> com;
    bool game;
    std::vector<std::string> lines;
    std::vector<uint16_t> lpt_table, com_table;
    uint16_t equipment_high;  // bits 15-9 of equipment_word
  };
  const Case cases[] = {
      {"LPT at 378h and 278h only",
       {no_port, printer, printer},
       {},
       false,
       {"LPT1 @ 378", "LPT2 @ 278"},
       {0x378, 0x278, 0, 0},
       {0, 0, 0, 0},
       0x8000},
      {"COM at 3F8h and 2F8h",
       {},
       {none, none},
       false,
       {"COM1 @ 3F8", "COM2 @ 2F8"},
       {0, 0, 0, 0},
       {0x3F8, 0x2F8, 0, 0},
       0x0400},
      {"COM at 2F8h and 0F8h",
       {},
       {absent, none, absent, none},
       false,
       {"COM1 @ 2F8", "COM2 @ 0F8"},
       {0, 0, 0, 0},
       {0x2F8, 0x0F8, 0, 0},
       0x0400},
      {"everything and a joystick",
       {printer, printer, printer},
       {none, none, none, none},
       true,
       {"LPT1 @ 3BC", "LPT2 @ 378", "LPT3 @ 278", "COM1 @ 3F8", "COM2 @ 2F8", "COM3 @ 1F8",
        "COM4 @ 0F8", "Game controller attached"},
       {0x3BC, 0x378, 0x278, 0},
       {0x3F8, 0x2F8, 0x1F8, 0x0F8},
       0xC000 | 0x1000 | 0x0800},
      {"nothing", {}, {}, false, {}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig mc = config();
    mc.parallel_ports = c.lpt;
    mc.serial_ports = c.com;
    mc.game_port = c.game;
    power_on(mc);
    run_to("end_of_self_test");
    std::vector<std::string> lines;
    for (const auto& row : screen())
      if (row.find(" @ ") != std::string::npos || row.find("Game controller") != std::string::npos)
        lines.push_back(row);
    std::vector<std::string> want;
    for (const auto& l : c.lines) want.push_back(std::string(20, ' ') + l);
    EXPECT_EQ(lines, want);
    for (uint16_t i = 0; i < 4; ++i) {
      EXPECT_EQ(h->read16(0, uint16_t(h->data_area("printer_port_table") + 2 * i)), c.lpt_table[i]);
      EXPECT_EQ(h->read16(0, uint16_t(h->data_area("serial_port_table") + 2 * i)), c.com_table[i]);
    }
    EXPECT_EQ(h->data16("equipment_word") & 0xFE00, c.equipment_high);
  }
}

// ---------------------------------------------------------------------------
// Option ROMs

// The built test ROM at D000h is called and shows it.
TEST_F(StartUp, TheTestOptionRomIsCalledAndShowsIt) {
  MachineConfig c = config();
  c.option_roms = {{0xD0000, RV785_TEST_OPTION_ROM}};
  power_on(c);
  run_to("end_of_self_test");
  EXPECT_TRUE(shows("Option ROM at D000 called"));
}

// Where the search goes on: after a good ROM of 10h blocks at D000h, at
// D200h; after a bad sum, at D220h; after a length byte of 0, at D020h
// (never called: a length of 0 claims no room).
TEST_F(StartUp, OptionRomSearchGoesOnWhereTheRomSays) {
  struct Rom {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::vector<Rom> roms;
    std::vector<uint16_t> called;  // CS of each call, in order
  };
  const Case cases[] = {
      {"good sum", {{0xD0000, option_rom(16)}, {0xD2000, option_rom(1)}}, {0xD000, 0xD200}},
      {"bad sum",
       {{0xD0000, option_rom(16, false)}, {0xD2000, option_rom(1)}, {0xD2200, option_rom(1)}},
       {0xD220}},
      {"length byte 0", {{0xD0000, option_rom(1, true, 0)}, {0xD0200, option_rom(1)}}, {0xD020}},
      {"C000h and the top of the range",
       {{0xC0000, option_rom(1)}, {0xFBE00, option_rom(1)}},
       {0xC000, 0xFBE0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig mc = config();
    int n = 0;
    for (const Rom& r : c.roms)
      mc.option_roms.push_back({r.address, rom_file(std::to_string(n++) + ".rom", r.bytes)});
    power_on(mc);
    run_to("device_checks");
    h->write16(0, kRomCalls, 0);
    run_to("end_of_self_test");
    std::vector<uint16_t> called;
    for (uint16_t i = 0; i < h->read16(0, kRomCalls) && i < 8; ++i)
      called.push_back(h->read16(0, uint16_t(kRomCalls + 2 + 2 * i)));
    EXPECT_EQ(called, c.called);
  }
}

// ---------------------------------------------------------------------------
// No drives: straight to the serial boot

TEST_F(StartUp, NoDisketteDrivesGoStraightToTheSerialBoot) {
  power_on(config());
  std::optional<std::string> first;
  const uint16_t boot19 = h->label("bootstrap_loader"), boot18 = h->label("network_boot");
  h->machine().run_until(
      std::nullopt,
      [&] {
        const Regs r = h->regs();
        return r.cs == kF000 && (r.ip == boot19 || r.ip == boot18);
      },
      h->seconds(40));
  EXPECT_EQ(h->regs().ip, boot18) << h->where();
  EXPECT_EQ(h->data16("equipment_word") & 1, 0);
  h->run_for(h->seconds(0.5));
  const auto rows = screen();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], kNetworkBoot) << "message 20 alone on the cleared screen";
  EXPECT_EQ(tones(), beep_code(0, 1)) << "no BEL of message 19";
}

// ---------------------------------------------------------------------------
// INT 19h: the tries per drive

// INT 13h calls (AH, DL) made until the machine reaches `label`.
std::vector<std::pair<uint8_t, uint8_t>> disk_calls_until(Harness& h, const char* label,
                                                          double seconds) {
  std::vector<std::pair<uint8_t, uint8_t>> calls;
  const uint16_t stop = h.label(label);
  h.machine().run_until(
      std::nullopt,
      [&] {
        const Regs r = h.regs();
        if (r.cs != kF000) return false;
        if (r.ip == fw::kDiskServices) calls.emplace_back(r.ah(), r.dl());
        return r.ip == stop;
      },
      h.seconds(seconds));
  EXPECT_EQ(h.regs().ip, stop) << h.where();
  return calls;
}

// A readable sector 1 ending 00h 00h: three resets and reads on drive 00h,
// then three on the memory disk (nothing in segment E000 here), the reset of
// drive 00h and INT 18h with message 19 and its BEL.
TEST_F(StartUp, ASectorWithoutTheSignatureGetsThreeTriesThenTheMemoryDisk) {
  MachineConfig c = config();
  files_.push_back(temp_path("unsigned.img"));
  write_file(files_.back(), std::vector<uint8_t>(1'474'560, 0x00));
  c.drives = {DriveConfig{DriveKind::k1440K, files_.back().string(), std::nullopt, false}};
  power_on(c);
  run_to("bootstrap_loader");
  const uint64_t from = now();
  const auto calls = disk_calls_until(*h, "network_boot", 20);
  using Call = std::pair<uint8_t, uint8_t>;
  std::vector<Call> want = {{0x00, 0x00}, {0x02, 0x00}, {0x00, 0x00},
                            {0x02, 0x00}, {0x00, 0x00}, {0x02, 0x00}};
  for (int i = 0; i < 3; ++i) want.insert(want.end(), {{0x00, 0x80}, {0x02, 0x80}});
  want.push_back({0x00, 0x00});
  EXPECT_EQ(calls, want);
  h->run_for(h->seconds(1));
  EXPECT_TRUE(shows("Boot failure, please replace disk in drive A, and press a key"));
  EXPECT_EQ(tones(from).size(), 1u) << "the BEL";
}

// An empty drive A: the time-out ends its tries at once, and the memory disk
// of the 128 KB system ROM boots with DL = 80h.
TEST_F(StartUp, AnEmptyDriveGivesOneTryAndTheMemoryDiskBoots) {
  MachineConfig c = config();
  c.drives = {DriveConfig{DriveKind::k1440K, "", std::nullopt, false}};
  h = std::make_unique<Harness>(c);
  h->load_firmware();  // the map; the image is the 128 KB system ROM's top
  h->machine().load_rom_image(RV785_SYSTEM_ROM_IMAGE);
  h->machine().bus().set_port_log(false);
  h->power_on();
  run_to("bootstrap_loader");
  std::vector<std::pair<uint8_t, uint8_t>> calls;
  h->machine().run_until(
      Harness::linear(0, 0x7C00),
      [&] {
        const Regs r = h->regs();
        if (r.cs == kF000 && r.ip == fw::kDiskServices) calls.emplace_back(r.ah(), r.dl());
        return false;
      },
      h->seconds(20));
  ASSERT_EQ(h->regs().ip, 0x7C00) << h->where();
  EXPECT_EQ(h->regs().dl(), 0x80);
  EXPECT_EQ(h->regs().ds, 0x0000);
  EXPECT_EQ(h->regs().es, 0x0000);
  EXPECT_TRUE(h->regs().if_());
  using Call = std::pair<uint8_t, uint8_t>;
  EXPECT_EQ(calls, (std::vector<Call>{{0x00, 0x00}, {0x02, 0x00}, {0x00, 0x80}, {0x02, 0x80}}));
}

// The memory disk's own boot program says, through BIOS calls, what the
// machine reports: the firmware's version and date, the memory, the equipment
// word (drives present and the two bits the factory settings keep, video
// bits 00b for the colour preset), the clock, and each drive's parameters.
TEST_F(StartUp, TheMemoryDiskBootProgramShowsWhatTheMachineReports) {
  MachineConfig c = config();
  c.drives = {DriveConfig{DriveKind::k1440K, "", std::nullopt, false}};
  h = std::make_unique<Harness>(c);
  h->load_firmware();
  h->machine().load_rom_image(RV785_SYSTEM_ROM_IMAGE);
  h->machine().bus().set_port_log(false);
  h->power_on();
  for (int step = 0; step < 300 && !shows("Press a key to boot again."); ++step)
    h->run_for(h->seconds(0.1));
  const auto rows = screen();
  const int top = row_of("RV785 memory disk");
  ASSERT_GE(top, 0);
  EXPECT_EQ(rows[size_t(top) + 1], "BIOS version 1.02 dated 01/25/91");
  EXPECT_EQ(rows[size_t(top) + 2], "Memory 640 KB, equipment word 000D");
  EXPECT_EQ(rows[size_t(top) + 3].substr(0, 11), "Time 10:00:");
  EXPECT_EQ(rows[size_t(top) + 3].substr(13), ", date 01/25/1991");
  EXPECT_EQ(rows[size_t(top) + 4], "Drive A: type 04, cylinders 80, heads 2, sectors 18");
  EXPECT_EQ(rows[size_t(top) + 5], "Drive B: none");
}

// ---------------------------------------------------------------------------
// The COM1 transmit check at the end of the self test

TEST_F(StartUp, Com1TransmitCheckTouchesTheIoChipOnlyWhenCom1DoesNotSend) {
  struct Case {
    const char* name;
    std::vector<PortBackendConfig> com;
    bool stuck;
    bool chip_touched;
  };
  const PortBackendConfig none{SerialEndpointKind::kNone, ""},
      absent{SerialEndpointKind::kAbsent, ""};
  for (const Case& c : {Case{"COM1 sends", {none}, false, false},
                        // An empty socket reads FFh: bit 6 is seen at once.
                        Case{"no UART at 3F8h", {absent, none}, false, false},
                        Case{"COM1 transmitter stuck", {none}, true, true}}) {
    SCOPED_TRACE(c.name);
    MachineConfig mc = with_boot_diskette();
    mc.serial_ports = c.com;
    if (c.stuck) mc.faults.uart_transmitter_stuck = 0x3F8;
    power_on(mc);
    run_to("end_of_self_test");
    h->machine().bus().set_port_log(true);
    ASSERT_TRUE(run_to_halt()) << h->where();
    EXPECT_TRUE(booted());
    const auto com1 = writes({0x3F8});
    ASSERT_FALSE(com1.empty());
    EXPECT_EQ(com1.back().second, 0x05) << "ENQ written straight to 3F8h";
    const auto chip = writes({0x1EC, 0x1ED});
    if (!c.chip_touched) {
      EXPECT_TRUE(chip.empty());
      EXPECT_EQ(h->machine().io_chip().peek(0x10), 0xBB);
      continue;
    }
    // Select 10h and read it, then 10h = value with bits 5-6 inverted, and
    // the same to 1Fh, which ends the access.
    const uint8_t inverted = 0xBB ^ 0x60;
    EXPECT_EQ(chip, (std::vector<std::pair<uint16_t, uint8_t>>{{0x1EC, 0x1F},
                                                               {0x1EC, 0x10},
                                                               {0x1EC, 0x10},
                                                               {0x1ED, inverted},
                                                               {0x1EC, 0x1F},
                                                               {0x1ED, inverted}}));
    EXPECT_EQ(h->machine().io_chip().peek(0x10), inverted);
    EXPECT_EQ(writes({0x2FA, 0x3FA}).size(), 5u) << "the unlock sequence";
  }
}

// ---------------------------------------------------------------------------
// The serial boot: against rv785-bootserver over a loopback socket in real
// time, and against a boot host on the machine's own clock that answers as
// the server does (support/boot_host.h).

class SerialBoot : public StartUp {
 protected:
  // Powers on a machine without drives whose COM1 is `com1` and runs the
  // self test at full speed to INT 18h.
  void to_network_boot(const PortBackendConfig& com1) {
    MachineConfig c = config();
    c.serial_ports = {com1};
    power_on(c);
    run_to("network_boot");
  }
  // The same with COM1's cable to a boot host that answers so, on the
  // machine's clock.
  void to_network_boot(const BootHost::Answer& answer) {
    MachineConfig c = config();
    c.serial_ports = {PortBackendConfig{}};
    power_on(c);
    host_.emplace(h->machine().clock(), boot_sector(), answer);
    h->machine().connect_serial(0, &*host_);
    run_to("network_boot");
  }
  // Runs on with virtual time kept level with the host's clock (the wire to
  // the host) until `done`, a halt or `seconds` of virtual time.
  template <typename Done>
  void run_paced(Done done, double seconds) {
    Machine& m = h->machine();
    const auto start = std::chrono::steady_clock::now();
    const uint64_t from = now(), limit = h->seconds(seconds);
    while (!m.halted_for_good() && now() - from < limit && !done()) {
      m.run_for(h->seconds(0.005));
      std::this_thread::sleep_until(
          start + std::chrono::nanoseconds((now() - from) * 1'000'000'000 / m.clock().cpu_hz));
    }
  }
  // The ENQs the machine sends on COM1 while it runs `seconds` of virtual
  // time, stopping at the `enough`th.
  int enqs_sent(double seconds, int enough) {
    int enqs = 0;
    h->machine().bus().set_port_log(true);
    const uint64_t limit = now() + h->seconds(seconds);
    while (enqs < enough && now() < limit && !h->machine().halted_for_good()) {
      h->machine().run_for(h->seconds(0.01));
      for (const auto& a : h->port_log())
        if (a.is_write && a.port == 0x3F8 && a.value == 0x05) ++enqs;
      h->clear_port_log();
    }
    return enqs;
  }
  void TearDown() override {
    if (h && host_) h->machine().connect_serial(0, nullptr);
    StartUp::TearDown();
    fs::remove(sector_path_);
  }
  std::optional<BootHost> host_;
  const std::string sector_path_ = [] {
    const fs::path p = temp_path(
        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin");
    write_file(p, boot_sector());
    return p.string();
  }();
};

// The firmware and the real server, the machine paced to the host's clock.
TEST_F(SerialBoot, AHostThatAnswersGivesARunningBootSectorWithDl0) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", sector_path_});
  const uint16_t port = s.port();
  to_network_boot({SerialEndpointKind::kTcp, "127.0.0.1:" + std::to_string(port)});
  run_paced([] { return false; }, 20);
  ASSERT_TRUE(h->machine().halted_for_good()) << h->where();
  EXPECT_TRUE(booted());
  EXPECT_EQ(h->read16(0, kMark + 2) & 0xFF, 0x00) << "DL = 00h";
  EXPECT_EQ(h->read_bytes(0, 0x7C00, 512), boot_sector());
  EXPECT_TRUE(shows(kNetworkBoot));
  EXPECT_NE(s.line().find("connected"), std::string::npos);
  EXPECT_NE(s.line().find("ENQ answered with 512 bytes"), std::string::npos);
}

// 511 bytes: the attempt fails on the last receive; the next attempt drains
// and sends ENQ again. (The self test's check of COM1 sends a 05h too, which
// the host answers; the network boot drains that answer first.)
TEST_F(SerialBoot, AHostSending511BytesIsAskedAgain) {
  to_network_boot(BootHost::Answer{.bytes = 511});
  EXPECT_EQ(enqs_sent(15, 2), 2);
  Machine& m = h->machine();
  EXPECT_FALSE(m.halted_for_good());
  EXPECT_FALSE(booted());
  EXPECT_EQ(host_->answered(), std::vector<std::string>(3, "ENQ answered with 511 bytes"))
      << "the self test's 05h and the network boot's two ENQs";
}

// A key while INT 18h waits: the key is consumed and INT 19h starts over.
TEST_F(SerialBoot, AKeySendsTheMachineBackToInt19) {
  to_network_boot({SerialEndpointKind::kNone, ""});
  h->run_for(h->seconds(2));
  h->machine().keyboard().press(Key::kSpace);
  h->machine().keyboard().release(Key::kSpace);
  h->run_until_address(kF000, h->label("bootstrap_loader"), h->seconds(10));
  EXPECT_EQ(h->data16("key_buffer_head"), h->data16("key_buffer_tail")) << "the key consumed";
  // INT 19h finds no boot sector and comes back to INT 18h with its message.
  h->run_until_address(kF000, h->label("network_boot"), h->seconds(20));
}

}  // namespace
}  // namespace rv785::test
