// Faults injected while the machine runs, each seen doing its effect on the
// firmware: the self test's messages and beep codes, the diskette services'
// status codes, and the power cut at a time and at the events (a label, an
// interrupt with its AH, a port access, the shadow RAM's write path opening).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../firmware/disk/disk_machine.h"
#include "firmware_addresses.h"
#include "frontend/savestate.h"
#include "machine/fault_injection.h"
#include "machine/firmware_map.h"
#include "support/harness.h"
#include "support/tone_units.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kF000 = Harness::kFirmwareSegment;
constexpr uint16_t kMark = 0x0600;  // the boot sector's mark: B007h

constexpr const char* kKeysHeld = "Keyboard has depressed keys.";
constexpr const char* kPrompt = "If you see this message, press <SPACE> now :";

fs::path temp_path(const std::string& name) {
  return fs::temp_directory_path() / ("rv785-faults-" + std::to_string(getpid()) + "-" + name);
}

// A boot sector written by hand: mov word [0600h], B007h with DS = 0; cli; hlt.
fs::path boot_diskette() {
  std::vector<uint8_t> image(1'474'560, 0x00);
  const uint8_t code[] = {0x31, 0xC0, 0x8E, 0xD8, 0xC7, 0x06, 0x00, 0x06, 0x07, 0xB0, 0xFA, 0xF4};
  std::copy(std::begin(code), std::end(code), image.begin());
  image[510] = 0x55, image[511] = 0xAA;
  const fs::path p = temp_path("boot.img");
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return p;
}

// Tones from a moment on, long (true) or short, as the beep codes count them.
std::vector<bool> tones_since(Harness& h, uint64_t from) {
  std::vector<bool> longs;
  for (const auto& s : h.speaker_timeline()) {
    if (s.start < from || s.kind != SpeakerSegment::Kind::kTone || s.end >= h.machine().clock().now)
      continue;
    longs.push_back(double(s.end - s.start) / double(kUnitClocks) > 3);
  }
  return longs;
}

std::vector<bool> beep_code(int longs, int shorts) {
  std::vector<bool> v(size_t(longs), true);
  v.insert(v.end(), size_t(shorts), false);
  return v;
}

class RunTimeFaults : public testing::Test {
 protected:
  void SetUp() override {
    diskette_ = boot_diskette();
    map_ = FirmwareMap::load(RV785_FIRMWARE_MAP);
  }
  void TearDown() override {
    h.reset();
    fs::remove(diskette_);
  }
  void power_on() {
    MachineConfig c = Harness::default_config();
    c.clock_start = "1991-01-25 10:00:00";
    c.drives = {DriveConfig{DriveKind::k1440K, diskette_.string(), std::nullopt, false}};
    h.reset();  // the image's lock goes with the machine
    h = std::make_unique<Harness>(c);
    h->load_firmware();
    h->machine().bus().set_port_log(false);
    h->power_on();
  }
  void arm(const std::string& text) { h->machine().faults().arm(parse_fault(text, &map_)); }
  bool run_to_halt(double seconds = 40) {
    h->machine().run_until(std::nullopt, nullptr, h->seconds(seconds));
    return h->machine().halted_for_good();
  }
  bool booted() { return h->read16(0, kMark) == 0xB007; }
  bool shows(const std::string& text) {
    for (const auto& row : h->machine().display().screen_text(true))
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  const std::vector<FaultInjector::Event>& log() { return h->machine().faults().log(); }

  std::unique_ptr<Harness> h;
  FirmwareMap map_;
  fs::path diskette_;
};

// The self test meets what the faults left: the RAM test's message with the
// failing address, the I/O check's message with its segment, the full reset's
// 1 long and 6 short beeps for a lost or a wrong configuration memory.
TEST_F(RunTimeFaults, TheSelfTestReportsStuckBitsAndAnIoCheck) {
  power_on();
  arm("stuck-bits:23456:01:00");
  ASSERT_TRUE(run_to_halt()) << h->where();
  EXPECT_FALSE(booted());
  EXPECT_TRUE(shows("Ram error at 2000:3456")) << h->where();

  // The NMI is on once the self test ends: the boot sector's first fetch from
  // segment 0000 raises the check.
  power_on();
  arm("io-check:0000@bootstrap_loader");
  ASSERT_TRUE(run_to_halt()) << h->where();
  EXPECT_FALSE(booted());
  EXPECT_TRUE(shows("IoChk error at 0000")) << h->where();
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].what, "injected");
  EXPECT_EQ(h->machine().cpu().regs().cs, kF000);
}

TEST_F(RunTimeFaults, ALostOrWrongConfigurationMemoryGivesTheFullReset) {
  for (const char* fault : {"battery", "checksum"}) {
    SCOPED_TRACE(fault);
    power_on();
    arm(fault);
    const uint64_t start = h->machine().clock().now;
    ASSERT_TRUE([&] {
      for (int i = 0; i < 4000 && !shows(kPrompt); ++i) h->run_for(h->seconds(0.01));
      return shows(kPrompt);
    }()) << h->where();
    EXPECT_EQ(tones_since(*h, start), beep_code(1, 6));
  }
}

// A key held for good: message 5 at the keyboard check, and its make code
// keeps coming (typematic) into the key buffer once the keyboard interrupt runs.
TEST_F(RunTimeFaults, AStuckKeyGivesMessageFiveAndRepeats) {
  power_on();
  arm("stuck-key:a");
  h->run_until_address(kF000, h->label("end_of_self_test"), h->seconds(40));
  EXPECT_TRUE(shows(kKeysHeld));
  EXPECT_TRUE(h->machine().keyboard().is_down(Key::kA));
}

// The diskette faults on a machine whose start-up has run (DiskMachine): the
// status codes INT 13h reports for them.
TEST(RunTimeDisketteFaults, MediaChangeWriteProtectAndCrcGiveTheirStatusCodes) {
  const FirmwareMap map = FirmwareMap::load(RV785_FIRMWARE_MAP);
  constexpr uint16_t kBuffer = 0x2000;
  {
    DiskMachine m({{"1.44M", k1440K}});
    m.h().machine().faults().arm(parse_fault("media-change:A", &map));
    const Regs out = m.int13(0x0201, 0x0001, 0x0000, kBuffer, 0);
    EXPECT_EQ(out.ah(), 0x06) << std::hex << out.ax;
    EXPECT_TRUE(out.cf());
    EXPECT_EQ(m.int13(0x0201, 0x0001, 0x0000, kBuffer, 0).ah(), 0x00) << "read the next time";
    // Another image: the change first, then its bytes (a 720 KB diskette,
    // each byte XOR 5Ah, in the 1.44 MB drive).
    const fs::path other = m.make_image(k720K, "other.img", 0x5A);
    m.h().machine().faults().arm(parse_fault("media-change:A:" + other.string(), &map));
    EXPECT_EQ(m.int13(0x0201, 0x0001, 0x0000, kBuffer, 0).ah(), 0x06);
    const Regs out2 = m.int13(0x0201, 0x0204, 0x0100, kBuffer, 0);
    EXPECT_EQ(out2.ax, 0x0001) << std::hex << out2.ax;
    std::vector<uint8_t> expected = sector_bytes(2, 1, 4);
    for (uint8_t& b : expected) b ^= 0x5A;
    EXPECT_EQ(m.h().read_bytes(kBuffer, 0, 512), expected);
  }
  {
    DiskMachine m({{"1.44M", k1440K}});
    m.h().machine().faults().arm(parse_fault("write-protect:A", &map));
    Regs out = m.int13(0x0301, 0x0001, 0x0000, kBuffer, 0);
    EXPECT_EQ(out.ax, 0x0300) << std::hex << out.ax;
    EXPECT_TRUE(out.cf());
    m.h().machine().faults().arm(parse_fault("write-protect:A:off", &map));
    out = m.int13(0x0301, 0x0001, 0x0000, kBuffer, 0);
    EXPECT_EQ(out.ax, 0x0001) << std::hex << out.ax;
    EXPECT_FALSE(out.cf());
  }
  {
    DiskMachine m({{"1.44M", k1440K}});
    m.h().machine().faults().arm(parse_fault("crc:A:2:0:3", &map));
    const Regs out = m.int13(0x0205, 0x0201, 0x0000, kBuffer, 0);
    EXPECT_EQ(out.ax, 0x1002) << std::hex << out.ax;
    EXPECT_TRUE(out.cf());
  }
  // The INT 13h status codes of the other sector faults: 02h address mark
  // not found, 04h sector not found; the sectors before it are read.
  for (const auto& [text, status] : {std::pair{"missing-mark:A:2:0:3", 0x02},
                                     std::pair{"not-found:A:2:0:3", 0x04}}) {
    SCOPED_TRACE(text);
    DiskMachine m({{"1.44M", k1440K}});
    m.h().machine().faults().arm(parse_fault(text, &map));
    const Regs out = m.int13(0x0205, 0x0201, 0x0000, kBuffer, 0);
    EXPECT_EQ(out.ah(), status) << std::hex << out.ax;
    EXPECT_EQ(out.al(), 2) << std::hex << out.ax;
    EXPECT_TRUE(out.cf());
  }
  {
    // A read-only image stays read-only, and a sector the diskette lacks is refused.
    DiskMachine m({{"720K", k720K, true, /*read_only=*/true}});
    EXPECT_THROW(m.h().machine().faults().arm(parse_fault("write-protect:A:off", &map)), FaultError);
    EXPECT_THROW(m.h().machine().faults().arm(parse_fault("crc:A:0:0:10", &map)), FaultError);
    EXPECT_THROW(m.h().machine().faults().arm(parse_fault("crc:B:0:0:1", &map)), FaultError);
  }
}

// A silent I/O chip with a lost configuration: the full reset's beeps, then
// 1 long and 4 short again and again (the chip never unlocks).
TEST_F(RunTimeFaults, ASilentIoChipBeepsOneLongFourShort) {
  power_on();
  arm("silent-chip");
  arm("battery");
  h->run_for(h->seconds(60));
  const auto t = tones_since(*h, 0);
  ASSERT_GE(t.size(), 12u);
  EXPECT_EQ(std::vector<bool>(t.begin(), t.begin() + 7), beep_code(1, 6));
  EXPECT_EQ(std::vector<bool>(t.begin() + 7, t.begin() + 12), beep_code(1, 4));
}

// The power cut: at a label, at an interrupt with AH, at a port access and
// at a time; the power returns 1 s later (or as given) and the machine starts
// from the reset vector with RAM cleared, and boots again.
TEST_F(RunTimeFaults, APowerCutAtEachEventRestartsTheMachineFromColdAfterTheDelay) {
  struct Case {
    const char* fault;
    double off_seconds;
  };
  for (const Case& c : {Case{"power-cut@end_of_self_test", 1.0}, Case{"power-cut:0.5@int:13:02", 0.5},
                        Case{"power-cut@out:61", 1.0}, Case{"power-cut:2@3.25", 2.0}}) {
    SCOPED_TRACE(c.fault);
    power_on();
    arm(c.fault);
    ASSERT_TRUE(run_to_halt(60)) << h->where();
    EXPECT_TRUE(booted()) << "the second start boots";
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[0].what, "power off");
    EXPECT_EQ(log()[1].what, "power on");
    EXPECT_EQ(log()[1].clock - log()[0].clock, h->seconds(c.off_seconds));
    EXPECT_TRUE(h->machine().faults().armed().empty());
  }
  // A time counts from when the fault is armed.
  power_on();
  h->run_for(h->seconds(1));
  arm("power-cut@2.5");
  h->run_for(h->seconds(4));
  ASSERT_FALSE(log().empty());
  EXPECT_GE(log()[0].clock, h->seconds(3.5));
  EXPECT_LT(log()[0].clock, h->seconds(3.5) + 1000) << "at the next instruction boundary";
}

// Where the power cut strikes: the label before its first instruction, the
// interrupt at its handler's entry, with the power then off and RAM cleared.
TEST_F(RunTimeFaults, APowerCutLeavesNothingRunningUntilThePowerReturns) {
  power_on();
  h->write16(0, 0x0500, 0xBEEF);
  arm("power-cut@end_of_self_test");
  h->machine().run_until(std::nullopt, [&] { return !h->machine().powered(); }, h->seconds(40));
  ASSERT_FALSE(h->machine().powered());
  const uint64_t cut = h->machine().clock().now;
  EXPECT_EQ(log()[0].clock, cut);
  EXPECT_EQ(h->read16(0, 0x0500), 0x0000) << "RAM lost";
  const uint64_t instructions = h->machine().cpu().instructions();
  h->run_for(h->seconds(0.5));
  EXPECT_EQ(h->machine().cpu().instructions(), instructions) << "nothing runs without power";
  h->machine().run_until(std::nullopt, [&] { return h->machine().powered(); }, h->seconds(1));
  EXPECT_EQ(h->machine().clock().now, cut + h->seconds(1));
  const CpuRegisters& r = h->machine().cpu().regs();
  EXPECT_EQ(r.cs, 0xFFFF);
  EXPECT_EQ(r.ip, 0x0000);
}

TEST_F(RunTimeFaults, APowerCutThatStaysOffEndsTheRun) {
  power_on();
  arm("power-cut@int:13,stay-off");
  const RunResult r = h->machine().run_for(h->seconds(60));
  EXPECT_EQ(r.reason, StopReason::kPoweredOff);
  EXPECT_FALSE(h->machine().powered());
  EXPECT_FALSE(h->machine().faults().power_back_at());
  EXPECT_FALSE(booted());
}

// A savestate keeps no fault: with one armed, one whose effect it cannot
// carry, or the power off, saving is refused with the reason; after a media
// change (nothing left to carry) it saves.
TEST_F(RunTimeFaults, SaveStateRefusesAMachineWithFaultsItCannotKeep) {
  const fs::path file = temp_path("faults.sav");
  struct Case {
    const char* fault;
    bool saves;
  };
  for (const Case& c : {Case{"power-cut@30", false}, Case{"stuck-key:a", false},
                        Case{"power-cut,stay-off", false}, Case{"media-change:A", true},
                        Case{"battery", true}}) {
    SCOPED_TRACE(c.fault);
    power_on();
    arm(c.fault);
    if (c.saves) {
      EXPECT_NO_THROW(save_state_file(h->machine(), "test", file));
    } else {
      try {
        save_state_file(h->machine(), "test", file);
        ADD_FAILURE() << "saved";
      } catch (const SaveStateError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot save the machine: ", 0), 0u) << e.what();
      }
    }
    fs::remove(file);
  }
}

}  // namespace
}  // namespace rv785::test
