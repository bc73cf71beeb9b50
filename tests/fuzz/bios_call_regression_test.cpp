// The calls bios_call_fuzz found faults with, each run again through the same
// checker (fuzz/bios_call_rig.h) on the built firmware, with the registers
// reduced to what the fault needs. Expected results are the services'
// documented answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bios_call_areas.h"
#include "bios_call_rig.h"
#include "firmware_addresses.h"

namespace rv785::fuzz {
namespace {

class BiosCallFindings : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = std::make_unique<BiosCallRig>(
        RV785_FIRMWARE_IMAGE, RV785_FIRMWARE_MAP,
        std::filesystem::temp_directory_path() /
            ("rv785-bios-call-test-" + std::to_string(getpid())));
  }
  static void TearDownTestSuite() { rig_.reset(); }

  // A call on a stack in free RAM (0000:6000 down), as the fuzz target places it.
  static BiosCall call(uint8_t vector, uint16_t ax) {
    BiosCall c;
    c.vector = vector, c.ax = ax, c.ss = 0x0000, c.sp = 0x6000, c.flags = 0xF002;
    return c;
  }
  static std::string findings(const CallResult& r) {
    std::string text;
    for (const auto& f : r.findings) text += f + "\n";
    return text;
  }

  static std::unique_ptr<BiosCallRig> rig_;
};
std::unique_ptr<BiosCallRig> BiosCallFindings::rig_;

// The vectors the target calls come from the booted vector table: the
// services in the image, not the tables some vectors point at, not INT 1Fh's
// F000:0000 (no font for codes 80h-FFh; the first run called it and ran
// into FFh bytes), and not the two boot entries that never return.
TEST_F(BiosCallFindings, CalledVectorsAreTheServicesOfTheImage) {
  const auto& v = rig_->vectors();
  auto has = [&](int n) { return std::find(v.begin(), v.end(), n) != v.end(); };
  for (const int service : {0x05, 0x08, 0x09, 0x0E, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                0x17, 0x1A, 0x1C})
    EXPECT_TRUE(has(service)) << std::hex << int(service);
  for (const int other : {0x18, 0x19, 0x1D, 0x1E, 0x1F, 0x20, 0x60})
    EXPECT_FALSE(has(other)) << std::hex << int(other);
}

// INT 13h AH=15h on the memory disk (DL=80h) answers AH=03h with the sector
// count in CX:DX = 0000h:0100h; the first table kept CX and DX as for a
// diskette drive and called the documented answer a clobber.
TEST_F(BiosCallFindings, MemoryDiskDriveTypeReturnsItsSectorCount) {
  BiosCall c = call(0x13, 0x1500);
  c.dx = 0x0080, c.cx = 0x0108, c.bx = 0x0740;
  const CallResult r = rig_->run(c);
  ASSERT_TRUE(r.returned);
  EXPECT_TRUE(r.findings.empty()) << findings(r);
  EXPECT_EQ(r.out.ax >> 8, 0x03);
  EXPECT_EQ(r.out.cx, 0x0000);
  EXPECT_EQ(r.out.dx, 0x0100);
  EXPECT_EQ(r.out.bx, 0x0740);
}

// INT 13h AH=19h with CL bit 3 set runs the clearing sequence and determines
// the media, which saves the state it starts from in detection_start_state;
// the first table left that field out of INT 13h's areas.
TEST_F(BiosCallFindings, SetMediaStateMayWriteTheDetectionStartState) {
  BiosCall c = call(0x13, 0x1900);
  c.cx = 0x0089, c.dx = 0x0001;  // drive 1, which holds no diskette
  const CallResult r = rig_->run(c);
  ASSERT_TRUE(r.returned);
  EXPECT_TRUE(r.findings.empty()) << findings(r);
  EXPECT_TRUE(r.wrote(fw::kDetectionStartState.offset));
  EXPECT_EQ(r.out.ax >> 8, 0x80);  // the clearing sequence finds no diskette
}

// INT 13h read of 22 sectors from head 1 sector 12 into A3E0:C3A7, that is
// into the monochrome adapter's memory at B01A7h, whose 4 KB repeat up to
// B7FFFh: the sectors showed again beyond the buffer, which the checker took
// for writes outside it. A buffer past RAM is now moved into RAM, where the
// read stays inside its 22 x 512 bytes.
TEST_F(BiosCallFindings, ReadIntoDisplayMemoryIsMovedIntoRam) {
  BiosCall c = call(0x13, 0x0216);
  c.bx = 0xC3A7, c.cx = 0x300C, c.dx = 0x0100, c.es = 0xA3E0;
  const BiosCall moved = rig_->placed(c);
  const uint32_t start = (uint32_t{moved.es} << 4) + moved.bx;
  EXPECT_GE(start, BiosCallRig::kLowEnd);
  EXPECT_LE(start + 22 * 512, 640u * 1024);
  EXPECT_EQ(moved.bx, c.bx);
  const CallResult r = rig_->run(moved);
  ASSERT_TRUE(r.returned);
  EXPECT_TRUE(r.findings.empty()) << findings(r);
  EXPECT_TRUE(r.wrote(start + 1));  // the first sector's bytes arrived (its +0 may match)
}

// The checker itself: calls checked against a table without INT 10h's areas
// report the video fields and the display memory they wrote.
TEST_F(BiosCallFindings, WritesOutsideTheTableAreReported) {
  std::vector<WriteArea> without_video;
  for (const WriteArea& a : write_areas())
    if (a.vector != 0x10) without_video.push_back(a);
  struct Case {
    uint16_t ax, bx, cx;
    const char* expected;
  };
  for (const Case& k : {Case{0x0001, 0, 0, "video_mode"},        // mode 1 after the boot's mode 3
                        Case{0x0941, 0x0007, 1, "wrote B8000h"}}) {  // 'A' at the top left
    BiosCall c = call(0x10, k.ax);
    c.bx = k.bx, c.cx = k.cx;
    const CallResult checked = rig_->run(c);
    ASSERT_TRUE(checked.returned);
    EXPECT_TRUE(checked.findings.empty()) << findings(checked);
    const std::string text = findings(rig_->run(c, without_video));
    EXPECT_NE(text.find(k.expected), std::string::npos) << text;
  }
}

// And a register the table says must come back: INT 11h returns the
// equipment word in AX, so a table that holds AX to its value at the call
// must report it; SS:SP and the other registers stay quiet.
TEST_F(BiosCallFindings, ChangedRegistersAreReported) {
  const BiosCall c = call(0x11, 0xFFFF);
  const CallResult checked = rig_->run(c);
  ASSERT_TRUE(checked.returned);
  EXPECT_TRUE(checked.findings.empty()) << findings(checked);
  const std::vector<PreservedRegisters> ax_kept = {
      {0x11, kAnyFunction, kAnyDrive, kAllRegisters | kFlags, "a table with AX kept"}};
  const CallResult r = rig_->run(c, write_areas(), ax_kept);
  ASSERT_EQ(r.findings.size(), 1u) << findings(r);
  EXPECT_EQ(r.findings[0].rfind("AX came back as", 0), 0u) << r.findings[0];
}

}  // namespace
}  // namespace rv785::fuzz
