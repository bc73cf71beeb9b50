// The machine as a DOS program finds it when the emulator starts one on the
// firmware: shadow RAM, vectors, data area and text mode; and a program placed
// below the machine's memory size.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "machine/dos_program.h"
#include "mz_builder.h"

namespace {

using rv785::test::Harness;

rv785::MachineConfig config_with(std::uint32_t memory_kb,
                                 rv785::DisplayAdapters adapter = rv785::DisplayAdapters::kBoth,
                                 rv785::MonitorKind monitor = rv785::MonitorKind::kColour) {
  rv785::MachineConfig c = Harness::default_config();
  c.memory_kb = memory_kb;
  c.display_adapter = adapter;
  c.monitor = monitor;
  return c;
}

std::vector<std::uint8_t> firmware_file() {
  std::ifstream in(RV785_FIRMWARE_IMAGE, std::ios::binary);
  if (!in) ADD_FAILURE() << "firmware image " << RV785_FIRMWARE_IMAGE << " missing";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DosStart, PreparesTheMachineAsTheFirmwareLeavesItForDos) {
  const std::vector<std::uint8_t> image = firmware_file();
  ASSERT_EQ(image.size(), 0x10000u);
  for (const std::uint32_t kb : {640u, 256u}) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    Harness h(config_with(kb));
    h.load_firmware();
    rv785::prepare_dos_machine(h.machine());

    // Reads come from the shadow RAM, which holds the ROM.
    EXPECT_TRUE(h.machine().memory().shadow_selected());
    auto shadow = h.machine().memory().shadow();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), shadow.begin() + 0x10000))
        << "segment F000 of the shadow RAM differs from the image";

    // Vectors: the handlers named in the map, all in segment F000.
    const std::uint16_t unexpected = h.label("unexpected_interrupt_handler");
    for (unsigned n = 0; n < 0x20; ++n) {
      EXPECT_EQ(h.read16(0, static_cast<std::uint16_t>(n * 4 + 2)), 0xF000) << "INT " << n;
      if (n < 8 && n != 5) {
        EXPECT_EQ(h.read16(0, static_cast<std::uint16_t>(n * 4)), unexpected) << "INT " << n;
      }
    }
    EXPECT_EQ(h.read16(0, 0x05 * 4), h.label("print_screen"));
    EXPECT_EQ(h.read16(0, 0x08 * 4), h.label("timer_interrupt"));
    EXPECT_EQ(h.read16(0, 0x13 * 4), h.label("disk_services"));
    EXPECT_EQ(h.read16(0, 0x1A * 4), h.label("time_of_day_services"));

    // Data area and the text mode the video service set.
    EXPECT_EQ(h.data16("equipment_word"), 0x0020) << "equipment word";
    EXPECT_EQ(h.data16("memory_size"), kb) << "memory size";
    EXPECT_EQ(h.data8("video_mode"), 3) << "video mode";
    EXPECT_EQ(h.data16("screen_columns"), 80) << "columns";
    const rv785::TextScreen screen = h.machine().display().screen();
    ASSERT_EQ(screen.content, rv785::TextScreen::Content::kText);
    EXPECT_EQ(screen.columns, 80u);
    for (const std::string& line : screen.lines(true)) EXPECT_EQ(line, "");
  }
}

// The printer ports are found as the self test finds them: in the order
// 3BCh, 378h, 278h, counted in equipment_word bits 15-14.
TEST(DosStart, PrinterPortsAreListedAsTheSelfTestFindsThem) {
  struct Case {
    std::vector<rv785::ParallelPortConfig> sockets;
    std::vector<std::uint16_t> table;
    std::uint16_t equipment;
  };
  const rv785::ParallelPortConfig none{rv785::ParallelEndpointKind::kNone, ""},
      printer{rv785::ParallelEndpointKind::kPrinter, ""};
  const std::vector<Case> cases = {
      {{}, {0, 0, 0, 0}, 0x0020},
      {{printer}, {0x3BC, 0, 0, 0}, 0x4020},
      {{none, printer, printer}, {0x378, 0x278, 0, 0}, 0x8020},
      {{printer, printer, printer}, {0x3BC, 0x378, 0x278, 0}, 0xC020},
  };
  for (const Case& c : cases) {
    rv785::MachineConfig config = config_with(640);
    config.parallel_ports = c.sockets;
    Harness h(config);
    h.load_firmware();
    rv785::prepare_dos_machine(h.machine());
    for (std::uint16_t i = 0; i < 4; ++i) {
      EXPECT_EQ(h.read16(0, static_cast<std::uint16_t>(h.label("printer_port_table") + 2 * i)),
                c.table[i])
          << "LPT" << i + 1;
      EXPECT_EQ(h.read8(0, static_cast<std::uint16_t>(h.label("printer_timeouts") + i)), 0x14);
    }
    EXPECT_EQ(h.data16("equipment_word"), c.equipment);
  }
}

TEST(DosStart, RefusesDisplaysThatCannotShowColourText) {
  using rv785::DisplayAdapters, rv785::MonitorKind;
  struct Case {
    DisplayAdapters adapter;
    MonitorKind monitor;
  };
  for (const Case c : {Case{DisplayAdapters::kMonochrome, MonitorKind::kColour},
                       Case{DisplayAdapters::kMonochrome, MonitorKind::kMonochrome},
                       Case{DisplayAdapters::kBoth, MonitorKind::kMonochrome},
                       Case{DisplayAdapters::kColour, MonitorKind::kMonochrome}}) {
    SCOPED_TRACE(std::string(rv785::display_adapters_name(c.adapter)) + " adapter, " +
                 std::string(rv785::monitor_kind_name(c.monitor)) + " monitor");
    Harness h(config_with(640, c.adapter, c.monitor));
    h.load_firmware();
    EXPECT_THROW(rv785::prepare_dos_machine(h.machine()), rv785::DosLoadError);
  }
  Harness colour_only(config_with(640, DisplayAdapters::kColour));
  colour_only.load_firmware();
  EXPECT_NO_THROW(rv785::prepare_dos_machine(colour_only.machine()));
}

// mov ax, 4C00h + n; int 21h
std::vector<std::uint8_t> exit_with(std::uint8_t code) {
  return {0xB8, code, 0x4C, 0xCD, 0x21};
}

TEST(DosStart, ProgramIsPlacedBelowTheMachinesMemorySize) {
  // 16 KB end at segment 0400h; the PSP at 0100h, 10h paragraphs of PSP and
  // 20h of image leave 2D0h paragraphs for the minimum extra memory.
  Harness h(config_with(16));
  h.load_firmware();
  rv785::prepare_dos_machine(h.machine());
  EXPECT_THROW(rv785::start_dos_program(h.machine(), rv785::test::mz_program(exit_with(9), 0x2D1)),
               rv785::DosLoadError);

  const rv785::DosProgram p =
      rv785::start_dos_program(h.machine(), rv785::test::mz_program(exit_with(9), 0x2D0));
  EXPECT_EQ(p.psp_segment, rv785::kProgramSegment);
  EXPECT_EQ(h.read16(p.psp_segment, 2), 0x0400) << "top of memory in the PSP";
  const rv785::CpuRegisters& r = h.machine().cpu().regs();
  EXPECT_EQ(r.cs, p.load_segment);
  EXPECT_EQ(r.ip, 0);
  EXPECT_EQ(r.ds, p.psp_segment);
  EXPECT_TRUE(r.flags & rv785::cpu_flags::kIF);

  h.machine().run_for(h.seconds(0.1));
  EXPECT_EQ(rv785::program_end(h.machine().cpu()), rv785::ProgramEnd::kDosExit) << h.where();
  EXPECT_EQ(rv785::dos_exit_code(h.machine().bus()), 9);
}

}  // namespace
