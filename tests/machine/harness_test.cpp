#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace rv785::test {
namespace {

// A small image of segment F000 with a map in the assembler's format.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = rv785::test::scratch_dir("rv785-harness-test");
    std::vector<uint8_t> image(0x10000, 0xFF);
    auto put = [&](uint16_t at, std::vector<uint8_t> code) {
      std::copy(code.begin(), code.end(), image.begin() + at);
    };
    put(0x1000, {0x01, 0xD8, 0xC3});        // add ax,bx / ret
    put(0x1010, {0xB9, 0x34, 0x12, 0xCB});  // mov cx,1234h / retf
    put(0x1020, {0xBA, 0x78, 0x56, 0xCF});  // mov dx,5678h / iret
    put(0x1030, {0xEB, 0xFE});              // jmp $
    put(0x1040, {0xFA, 0xF4});              // cli / hlt
    put(0x1050, {0x9C, 0x58, 0xCF});        // pushf / pop ax / iret
    for (uint16_t n = 0; n < 24; ++n) {
      image[0x1100 + 2 * n] = static_cast<uint8_t>(n);
      image[0x1101 + 2 * n] = 0x20;
    }
    put(0x1200, {0xCF});
    image_path = dir / "bios.bin";
    std::ofstream(image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    map_path = dir / "bios.map";
    std::ofstream(map_path) << R"(
- NASM Map file ---------------------------------------------------------------

-- Sections (summary) ---------------------------------------------------------

Vstart            Start             Stop              Length    Class     Name
            1000              1000              1300  00000300  progbits  test_code

-- Symbols --------------------------------------------------------------------

---- No Section ---------------------------------------------------------------

Value     Name
00000410  equipment_word
0000046C  tick_count

---- Section test_code --------------------------------------------------------

Real              Virtual           Name
            1000              1000  add_bx_to_ax
            1010              1010  far_routine
            1020              1020  dx_service
            1030              1030  spin
            1040              1040  halt_routine
            1050              1050  flags_probe
            1100              1100  initial_vector_table
            1200              1200  unexpected_interrupt_handler
)";
    h.load_firmware(image_path, map_path);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir, image_path, map_path;
  Harness h;
};

TEST_F(HarnessTest, LabelsAndConstantsComeFromTheMap) {
  EXPECT_EQ(h.label("add_bx_to_ax"), 0x1000);
  EXPECT_EQ(h.label("equipment_word"), fw::kEquipmentWord.offset);
  EXPECT_TRUE(h.has_label("spin"));
  EXPECT_FALSE(h.has_label("Vstart"));
  EXPECT_EQ(h.label_at(0x1032), "spin+0002");
  try {
    h.label("no_such_routine");
    FAIL();
  } catch (const HarnessError& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_routine"), std::string::npos);
  }
}

// The fixture's map puts equipment_word at 0410h and tick_count at 046Ch.
TEST_F(HarnessTest, DataAreaFieldsAreFoundByNameAndReadInPlace) {
  EXPECT_EQ(h.data_area("tick_count"), 0x046C);
  h.set_data32("tick_count", 0x0012ABCD);
  EXPECT_EQ(h.read16(0x0040, 0x006C), 0xABCD);
  EXPECT_EQ(h.read16(0x0040, 0x006E), 0x0012);
  EXPECT_EQ(h.data32("tick_count"), 0x0012ABCDu);
  EXPECT_EQ(h.data16("tick_count"), 0xABCD);
  EXPECT_EQ(h.data8("tick_count"), 0xCD);
  h.set_data16("equipment_word", 0x4321);
  h.set_data8("equipment_word", 0x65);
  EXPECT_EQ(h.read16(0x0040, 0x0010), 0x4365);
  // A routine's label or an unknown name is no field: the test fails loudly.
  for (const char* name : {"spin", "tick_cuont"}) {
    try {
      h.data_area(name);
      ADD_FAILURE() << name << " was taken for a field";
    } catch (const HarnessError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST_F(HarnessTest, NearCallReturnsAtTheSentinelOnTheDefaultStack) {
  Regs in;
  in.ax = 2;
  in.bx = 3;
  const Regs out = h.call("add_bx_to_ax", in);
  EXPECT_EQ(out.ax, 5);
  EXPECT_EQ(out.cs, Harness::kSentinelSegment);
  EXPECT_EQ(out.ip, Harness::kSentinelOffset);
  EXPECT_EQ(out.ss, Harness::kStackSegment);
  EXPECT_EQ(out.sp, Harness::kStackPointer);
  EXPECT_EQ(h.read16(0, Harness::kStackPointer - 2), Harness::kSentinelOffset);
  in.ss = 0x2000;
  in.sp = 0x0100;
  EXPECT_EQ(h.call(0x1000, in).sp, 0x0100);
  EXPECT_EQ(h.read16(0x2000, 0x00FE), Harness::kSentinelOffset);
}

TEST_F(HarnessTest, FarCallAndInterruptFramesUnwind) {
  const Regs far = h.call_far(0xF000, 0x1010);
  EXPECT_EQ(far.cx, 0x1234);
  EXPECT_EQ(far.sp, Harness::kStackPointer);

  h.write16(0, 0x60 * 4, 0x1020);
  h.write16(0, 0x60 * 4 + 2, 0xF000);
  Regs in;
  in.flags = Regs::kIF | Regs::kCF;
  const Regs intr = h.interrupt(0x60, in);
  EXPECT_EQ(intr.dx, 0x5678);
  EXPECT_TRUE(intr.if_());  // IRET restored the caller's flags
  EXPECT_TRUE(intr.cf());
  EXPECT_EQ(intr.sp, Harness::kStackPointer);

  const Regs probe = h.interrupt_service("flags_probe", in);
  EXPECT_FALSE(probe.ax & Regs::kIF);  // entered as the CPU enters a handler
  EXPECT_TRUE(probe.if_());
}

TEST_F(HarnessTest, LimitsAndHaltsFailWithWhereTheCpuWas) {
  try {
    h.call("spin", {}, 10'000);
    FAIL();
  } catch (const HarnessError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("time limit"), std::string::npos) << what;
    EXPECT_NE(what.find("F000:1030 spin+0000"), std::string::npos) << what;
    EXPECT_NE(what.find("jmp"), std::string::npos) << what;
  }
  try {
    h.call("halt_routine");
    FAIL();
  } catch (const HarnessError& e) {
    EXPECT_NE(std::string(e.what()).find("halted"), std::string::npos) << e.what();
  }
  // The machine is usable after a failed call.
  Regs in;
  in.ax = 1;
  in.bx = 1;
  EXPECT_EQ(h.call("add_bx_to_ax", in).ax, 2);
}

TEST_F(HarnessTest, InstallVectorsLikeTheSelfTest) {
  h.install_vectors();
  for (uint16_t n = 0; n < 8; ++n) EXPECT_EQ(h.read16(0, n * 4), 0x1200) << n;
  EXPECT_EQ(h.read16(0, 0x08 * 4), 0x2000);
  EXPECT_EQ(h.read16(0, 0x1F * 4), 0x2017);
  EXPECT_EQ(h.read16(0, 0x1F * 4 + 2), 0xF000);
}

TEST_F(HarnessTest, MissingFilesAreReported) {
  Harness other;
  EXPECT_THROW(other.load_firmware(dir / "none.bin", map_path), HarnessError);
  EXPECT_THROW(other.load_firmware(image_path, dir / "none.map"), HarnessError);
  EXPECT_THROW(other.label("spin"), HarnessError);
}

TEST_F(HarnessTest, SnapshotMakesCasesCheap) {
  h.set_data8("equipment_word", 0x21);
  const Snapshot s = h.snapshot();
  h.set_data8("equipment_word", 0x00);
  h.call("add_bx_to_ax");
  h.restore(s);
  EXPECT_EQ(h.data8("equipment_word"), 0x21);
}

TEST_F(HarnessTest, PortLogAndKeyboardAreReachable) {
  h.machine().bus().out8(0x61, 0x40);  // clock released, interface enabled
  h.press({0x1E, 0x9E});
  h.run_for(h.seconds(0.05));
  EXPECT_EQ(h.machine().bus().in8(0x60), 0xAA);  // the power-on answer comes first
  EXPECT_EQ(h.writes_to(0x61), (std::vector<uint8_t>{0x40}));
  EXPECT_EQ(h.reads_of(0x60), (std::vector<uint8_t>{0xAA}));
}

// Reading memory through the harness only looks: on a machine whose firmware
// segment raises the I/O channel check when read, the harness's reads and its
// description of where the CPU stands (with the instruction disassembled)
// leave every byte of the machine's snapshot as it was. A read through the
// bus, as the CPU makes it, does latch the check.
TEST_F(HarnessTest, ReadsAndTheTraceLineLeaveACheckedMachineAsItWas) {
  MachineConfig config = Harness::default_config();
  config.faults.io_check_segment = 0xF000;
  Harness checked(config);
  checked.load_firmware(image_path, map_path);
  Regs at = checked.regs();
  at.cs = 0xF000;
  at.ip = 0x1010;
  checked.set_regs(at);
  const Snapshot before = checked.machine().snapshot();

  EXPECT_EQ(checked.read8(0xF000, 0x1010), 0xB9);
  EXPECT_EQ(checked.read16(0xF000, 0x1011), 0x1234);
  EXPECT_EQ(checked.read_bytes(0xF000, 0x1000, 3), (std::vector<uint8_t>{0x01, 0xD8, 0xC3}));
  EXPECT_EQ(checked.peek8(0xF1013), 0xCB);
  const std::string where = checked.where();
  EXPECT_NE(where.find("far_routine"), std::string::npos) << where;
  EXPECT_NE(where.find("mov cx,1234h"), std::string::npos) << where;
  EXPECT_EQ(checked.machine().snapshot().bytes, before.bytes);
  EXPECT_EQ(checked.machine().ppi().in(Ppi::kPortC)&Ppi::kIoCheck, 0);

  (void)checked.machine().bus().read8(0xF1010);
  EXPECT_NE(checked.machine().snapshot().bytes, before.bytes);
  EXPECT_EQ(checked.machine().ppi().in(Ppi::kPortC)&Ppi::kIoCheck, Ppi::kIoCheck);
}

}  // namespace
}  // namespace rv785::test
