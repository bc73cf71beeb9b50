// A small program per hardware rule on the firmware's machine: the firmware
// boots it from drive A (a boot sector) or starts it as DOS would (a DOS
// program, for the printer's sub-microsecond rules, on a 32 MHz machine), it
// breaks exactly one rule of a chip's datasheet, and the checker names that
// rule at the program's own code; where the chip then fails the access, the
// program's findings (at 0000:0600) show the failure as the chip gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/run_session.h"
#include "machine/dos_program.h"
#include "machine/hardware_rule_report.h"
#include "support/harness.h"
#include "support/mz_builder.h"
#include "support/scratch_dir.h"
#include "support/session_run.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kResults = 0x0600;

std::vector<uint8_t> program_bytes(const std::string& name) {
  std::ifstream in(fs::path(RV785_RULE_PROGRAMS) / (name + ".bin"), std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// The rule a program is to break, as the checker names it.
struct Rule {
  const char* device;
  const char* text;
};

class RuleProgramTest : public ::testing::Test {
 protected:
  ~RuleProgramTest() override { fs::remove_all(dir_); }

  // Powers on a machine whose drive A (`kind`, with a blank diskette of its
  // format) holds `name` in sector 1, boots it, and runs it until it halts.
  Harness& boot(const std::string& name, DriveKind kind = DriveKind::k1440K,
                MachineConfig config = Harness::default_config()) {
    const std::vector<uint8_t> sector = program_bytes(name);
    EXPECT_EQ(sector.size(), 512u) << name;
    const fs::path image = dir_ / (name + ".img");
    std::vector<uint8_t> bytes(kind == DriveKind::k720K ? 737280 : 1474560);
    std::copy(sector.begin(), sector.end(), bytes.begin());
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    config.drives = {DriveConfig{kind, image.string(), std::nullopt, false}};
    h_ = std::make_unique<Harness>(config);
    h_->load_firmware();
    h_->power_on();
    const RunResult r = h_->run_until_halt(h_->seconds(30));
    EXPECT_EQ(r.reason, StopReason::kHalted);
    const Regs at = h_->regs();
    EXPECT_EQ(at.cs, 0) << h_->where();
    EXPECT_TRUE(at.ip > 0x7C00 && at.ip < 0x7E00) << "the boot sector did not run: " << h_->where();
    return *h_;
  }

  // Starts the DOS program `name` on a prepared machine and runs it to its exit.
  Harness& start(const std::string& name, MachineConfig config) {
    h_ = std::make_unique<Harness>(config);
    h_->load_firmware();
    h_->power_on();
    prepare_dos_machine(h_->machine());
    start_dos_program(h_->machine(), mz_program(program_bytes(name)));
    h_->run_until_halt(h_->seconds(1));
    EXPECT_EQ(program_end(h_->machine().cpu()), ProgramEnd::kDosExit) << h_->where();
    return *h_;
  }

  std::vector<uint8_t> results(size_t n) { return h_->read_bytes(0, kResults, n); }

  // The program broke `rule` and nothing else, at its own code.
  void expect_broken(const Rule& rule, bool boot_sector = true) {
    const std::vector<HardwareRuleBreach> broken = h_->take_hardware_breaches();
    ASSERT_EQ(broken.size(), 1u) << [&] {
      std::string s;
      for (const auto& b : broken) s += describe_breach(b) + "\n";
      return s;
    }();
    EXPECT_STREQ(broken[0].rule->device, rule.device);
    EXPECT_STREQ(broken[0].rule->text, rule.text);
    if (boot_sector) {
      EXPECT_EQ(broken[0].at.segment, 0) << describe_breach(broken[0]);
      EXPECT_TRUE(broken[0].at.offset >= 0x7C00 && broken[0].at.offset < 0x7E00)
          << describe_breach(broken[0]);
    } else {
      EXPECT_NE(broken[0].at.segment, Harness::kFirmwareSegment) << describe_breach(broken[0]);
    }
  }

  const fs::path dir_ = scratch_dir("rv785-rule-programs");
  std::unique_ptr<Harness> h_;
};

// ---- the 765 and its drives -------------------------------------------

TEST_F(RuleProgramTest, CommandByteWithoutRqmIsLostAndTheChipWaitsForIt) {
  boot("fdc_command_without_rqm");
  expect_broken({"765", "command byte written while RQM is clear"});
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x90});  // RQM, busy: one byte of two taken
}

TEST_F(RuleProgramTest, ByteWrittenWhileTheChipOffersAResultIsNotTaken) {
  boot("fdc_write_while_dio");
  expect_broken(
      {"765", "byte written to the data register while DIO is set (the chip is offering a byte)"});
  // The result is whole: drive 1's reset status, which the firmware never asks for.
  EXPECT_EQ(results(2), (std::vector<uint8_t>{0xC1, 0x00}));
}

TEST_F(RuleProgramTest, DataRegisterReadWithNoByteOfferedTakesNothing) {
  boot("fdc_read_without_byte");
  expect_broken({"765", "data register read while no byte is offered (RQM or DIO clear)"});
  EXPECT_EQ(results(2), (std::vector<uint8_t>{0x80, 0x80}));
}

TEST_F(RuleProgramTest, DmaUnmaskedOnlyAfterTheCommandOverruns) {
  boot("fdc_dma_late");
  expect_broken({"765", "DMA request not answered when the data field started (overrun)"});
  EXPECT_EQ(results(7), (std::vector<uint8_t>{0x40, 0x10, 0x00, 0, 0, 1, 2}));
  EXPECT_EQ(h_->read_bytes(0, 0x8000, 512), std::vector<uint8_t>(512, 0xEE));
}

TEST_F(RuleProgramTest, NonDmaByteNotTakenInItsByteTimeOverruns) {
  boot("fdc_pio_overrun", DriveKind::k720K);
  expect_broken({"765",
                 "data byte not moved through the data register within its byte time in non-DMA "
                 "mode (overrun)"});
  EXPECT_EQ(results(7), (std::vector<uint8_t>{0x40, 0x10, 0x00, 0, 0, 1, 2}));
}

// Non-DMA mode done right: an interrupt per byte, each byte taken in time.
TEST_F(RuleProgramTest, NonDmaReadTakesEachByteOnItsOwnInterrupt) {
  boot("fdc_pio_read", DriveKind::k720K);
  EXPECT_TRUE(h_->take_hardware_breaches().empty());
  EXPECT_EQ(h_->read16(0, kResults), 512);
  // The track ends after sector 1 (EOT 1) with no terminal count: end of cylinder.
  EXPECT_EQ(h_->read_bytes(0, kResults + 2, 7),
            (std::vector<uint8_t>{0x40, 0x80, 0x00, 1, 0, 1, 2}));
  EXPECT_EQ(h_->read_bytes(0, 0x8000, 512), program_bytes("fdc_pio_read"));
}

TEST_F(RuleProgramTest, RecalibrateWithTheMotorOffReachesNoDrive) {
  boot("fdc_no_drive_selected");
  expect_broken({"765", "drive command issued while the DOR selects no drive (its motor bit is clear)"});
  EXPECT_EQ(results(2), (std::vector<uint8_t>{0x70, 0x00}));
}

TEST_F(RuleProgramTest, CommandForAnotherDriveReachesTheOneTheDorSelects) {
  boot("fdc_other_drive_selected");
  expect_broken({"765", "drive command names another drive than the one the DOR selects"});
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x39});
}

// Below speed the disk gives no index and no ID: the read waits for it.
TEST_F(RuleProgramTest, ReadRightAfterTheMotorStartsWaitsForTheSpindle) {
  boot("drive_before_speed");
  expect_broken({"diskette drive", "ID field looked for before the drive was up to speed"});
  const std::vector<uint8_t> r = results(8);
  EXPECT_TRUE(r[0] == 5 || r[0] == 6) << int{r[0]} << " ticks";  // 300 ms and sector 1
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 1, r.end()),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0, 0, 2, 2}));  // the count ended it
  EXPECT_EQ(h_->read_bytes(0, 0x8000, 512), program_bytes("drive_before_speed"));
}

// A head still settling reads no ID; the read finds sector 1 once it settled.
TEST_F(RuleProgramTest, ReadRightAfterASeekFindsItsIdOnceTheHeadSettled) {
  boot("drive_before_settled");
  expect_broken(
      {"diskette drive", "ID field looked for within the head-settle time after a SEEK's step"});
  const std::vector<uint8_t> r = results(9);
  EXPECT_EQ(r, (std::vector<uint8_t>{0x20, 1, 0x00, 0x00, 0x00, 1, 0, 2, 2}));
  EXPECT_EQ(h_->read_bytes(0, 0x8000, 512), std::vector<uint8_t>(512, 0x00));
}

TEST_F(RuleProgramTest, ReadRightAfterARecalibrationIsNamedOutsideTheFirmware) {
  boot("drive_settle_after_recalibrate");
  expect_broken({"diskette drive",
                 "ID field looked for within the head-settle time after a RECALIBRATE's step"});
  const std::vector<uint8_t> r = results(11);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 4),
            (std::vector<uint8_t>{0x20, 5, 0x20, 0}));
  EXPECT_EQ(r[4], 0x00);
  EXPECT_EQ(r[7], 0);
}

TEST_F(RuleProgramTest, StepsFasterThanTheDriveTakesLeaveTheHeadShort) {
  boot("drive_step_too_fast");
  expect_broken({"diskette drive", "step pulses faster than the drive's minimum step time"});
  const std::vector<uint8_t> r = results(9);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 2), (std::vector<uint8_t>{0x20, 10}));
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(r[5], 4);  // pulses at 0, 3, 6 and 9 ms of the ten taken
}

// ---- the 8237, 8250, 8253, 8259A, 8255 and the keyboard interface -------

TEST_F(RuleProgramTest, CountWrittenAfterAnAddressByteGoesIntoItsHighByte) {
  boot("dma_half_pair");
  expect_broken({"8237", "address or count byte written half way through another register's byte pair"});
  EXPECT_EQ(h_->machine().dma().base_count(2) >> 8, 0x34);
}

TEST_F(RuleProgramTest, SecondCharacterOverrunsTheFirstUnread) {
  MachineConfig c = Harness::default_config();
  c.serial_ports = {PortBackendConfig{}};  // COM1, nothing on its cable
  boot("uart_receive_overrun", DriveKind::k1440K, c);
  expect_broken({"8250", "character received before the last one was read (overrun)"});
  const std::vector<uint8_t> r = results(2);
  EXPECT_EQ(r[0] & 0x03, 0x03);  // data ready, overrun
  EXPECT_EQ(r[1], 'b');
}

// The far end of COM1's cable: what reaches it.
struct Listener final : SerialPeer {
  bool needs_polling() const override { return false; }
  bool receive(SerialChar&) override { return false; }
  void transmit(uint8_t byte) override { bytes.push_back(byte); }
  ModemInputs modem_inputs() const override { return {}; }
  std::vector<uint8_t> bytes;
};

TEST_F(RuleProgramTest, ThirdCharacterReplacesTheSecondInTheFullHoldingRegister) {
  MachineConfig c = Harness::default_config();
  c.serial_ports = {PortBackendConfig{}};
  const std::vector<uint8_t> sector = program_bytes("uart_holding_full");
  const fs::path image = dir_ / "uart.img";
  std::vector<uint8_t> bytes(1474560);
  std::copy(sector.begin(), sector.end(), bytes.begin());
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  c.drives = {DriveConfig{DriveKind::k1440K, image.string(), std::nullopt, false}};
  h_ = std::make_unique<Harness>(c);
  h_->load_firmware();
  Listener far_end;
  h_->machine().connect_serial(0, &far_end);
  h_->power_on();
  EXPECT_EQ(h_->run_until_halt(h_->seconds(30)).reason, StopReason::kHalted);
  expect_broken({"8250", "transmit holding register written while it is full (a byte is lost)"});
  // The self test's COM1 check (05h), then the first and the third character.
  EXPECT_EQ(far_end.bytes, (std::vector<uint8_t>{0x05, 'x', 'z'}));
  h_->machine().connect_serial(0, nullptr);
}

TEST_F(RuleProgramTest, CounterReadWithoutALatchWhileItCounts) {
  boot("pit_read_on_the_fly");
  expect_broken({"8253", "counter read without a latch while it counts"});
}

TEST_F(RuleProgramTest, ControlWordBetweenTheTwoBytesOfACount) {
  boot("pit_half_access");
  expect_broken({"8253", "counter programmed in the middle of a two-byte read or write of it"});
  EXPECT_FALSE(h_->machine().pit().settings(2).write_msb_next);  // the low byte is gone
}

TEST_F(RuleProgramTest, EndOfInterruptWithNothingInService) {
  boot("pic_eoi_nothing_in_service");
  expect_broken({"8259A", "end of interrupt with no interrupt in service"});
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x00});
}

TEST_F(RuleProgramTest, CommandBetweenTheInitialisationWords) {
  boot("pic_command_during_init");
  expect_broken({"8259A", "command written to port 20h in the middle of the initialisation words"});
  EXPECT_TRUE(h_->machine().pic().initialised());
  EXPECT_EQ(h_->machine().pic().vector_base(), 0x08);
}

TEST_F(RuleProgramTest, Icw4WithItsReservedBitsSet) {
  boot("pic_icw4_reserved");
  expect_broken({"8259A", "ICW4 written with its reserved bits 7-5 set"});
  EXPECT_EQ(h_->machine().pic().icw4(), 0xE9);
}

TEST_F(RuleProgramTest, ByteWrittenToTheInputPortA) {
  boot("ppi_port_a_written");
  expect_broken({"8255", "data written to port A, an input"});
}

TEST_F(RuleProgramTest, ModeWordMakingPortAnOutput) {
  boot("ppi_port_a_output");
  expect_broken({"8255", "mode word making port A an output against the keyboard's shift register"});
  EXPECT_EQ(h_->machine().ppi().mode_word(), 0x99);
}

TEST_F(RuleProgramTest, Port60hReadWithNoByteWaiting) {
  boot("keyboard_no_byte");
  expect_broken({"keyboard interface", "port 60h read without a new byte"});
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x00});
}

// ---- the clock and the printer -----------------------------------------

TEST_F(RuleProgramTest, SecondsReadDuringTheUpdateCycleGiveNoTime) {
  boot("rtc_update_cycle");
  expect_broken({"MC146818", "time or calendar register read or written during the update cycle"});
  EXPECT_EQ(results(1), std::vector<uint8_t>{0xFF});
}

// Two OUT instructions are at least 10 clocks apart: at 8 MHz no program
// strobes faster than the printer allows, at 32 MHz one can.
MachineConfig fast_machine_with_a_printer() {
  MachineConfig c = Harness::default_config();
  c.cpu_hz = 32'000'000;
  c.parallel_ports = {ParallelPortConfig{ParallelEndpointKind::kPrinter, ""}};
  return c;
}

TEST_F(RuleProgramTest, StrobeTooSoonAfterTheDataLosesTheByte) {
  start("printer_data_setup", fast_machine_with_a_printer());
  expect_broken({"printer", "strobe asserted less than 0.5 us after the data changed (data set-up time)"},
                false);
  EXPECT_EQ(h_->machine().printer(0)->bytes_printed(), 1u);  // only the byte strobed in time
}

TEST_F(RuleProgramTest, StrobeTooShortLosesTheByte) {
  start("printer_strobe_width", fast_machine_with_a_printer());
  expect_broken({"printer", "strobe pulse shorter than 0.5 us"}, false);
  EXPECT_EQ(h_->machine().printer(0)->bytes_printed(), 1u);
}

// rv785 run's part: in report mode the run goes on to its end with each
// breach on stderr and in the report; strict mode stops at it with exit
// status 8 (docs/user-guide.md); a mode it does not know, or one with a front
// end, is refused.
TEST_F(RuleProgramTest, RunReportsEachBreachAndStrictStopsAtIt) {
  const std::vector<uint8_t> sector = program_bytes("fdc_dma_late");
  std::vector<uint8_t> bytes(1474560);
  std::copy(sector.begin(), sector.end(), bytes.begin());
  const fs::path image = dir_ / "dma_late.img";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  for (const char* mode : {"report", "strict"}) {
    SCOPED_TRACE(mode);
    RunOptions options;
    options.rom = RV785_FIRMWARE_IMAGE;
    options.fda = image.string();
    options.time_limit = 30;
    options.hardware_rules = mode;
    options.report_path = (dir_ / "report.json").string();
    const test::SessionRun r = test::run_session_with(options);
    const bool strict = std::string(mode) == "strict";
    EXPECT_EQ(r.status, strict ? 8 : 4);  // report mode runs on to the program's halt
    EXPECT_EQ(r.err,
              "hardware rule: 0000:7C4E 765: DMA request not answered when the data field "
              "started (overrun)\n");
    std::ifstream in(options.report_path);
    const nlohmann::json report = nlohmann::json::parse(in);
    EXPECT_EQ(report["exit"], strict ? "hardware_rule" : "halted");
    ASSERT_EQ(report["hardware_rules"].size(), 1u);
    const nlohmann::json& b = report["hardware_rules"][0];
    EXPECT_EQ(b["at"], "0000:7C4E");
    EXPECT_EQ(b["device"], "765");
    EXPECT_EQ(b["rule"], "DMA request not answered when the data field started (overrun)");
    EXPECT_GT(b["time"].get<double>(), 5.0);  // after the self test
    // Strict stops at the breach, at the next instruction; report runs on to the halt.
    if (strict) {
      EXPECT_NEAR(report["virtual_seconds"].get<double>(), b["time"].get<double>(), 1e-5);
    }
  }
  RunOptions bad;
  bad.rom = RV785_FIRMWARE_IMAGE;
  bad.hardware_rules = "loud";
  EXPECT_THROW(test::run_session_with(bad), RunError);
  bad.hardware_rules = "report";
  bad.terminal = true;
  EXPECT_THROW(test::run_session_with(bad), RunError);
}

// docs/hardware-rules.md lists every rule of the board by its text, each
// rule has a text of its own, and the checker's JSON names each breach by
// time, code address, device and rule.
TEST(HardwareRuleRegistry, EveryRuleIsListedInItsDocumentOnce) {
  std::ifstream in(RV785_HARDWARE_RULES_DOC);
  const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(doc.empty());
  const auto rules = board_hardware_rules();
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_NE(doc.find(std::string(rules[i]->device) + ": " + rules[i]->text), std::string::npos)
        << rules[i]->text;
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(rules[i]->text, rules[j]->text);
  }
  // The firmware's known breaches are rules of the board, listed in the
  // document's own section, and known only for code in segment F000.
  const size_t known_at = doc.find("## Known breaches");
  const std::string known = doc.substr(known_at, doc.find("## The rules") - known_at);
  for (const KnownFirmwareBreach& k : known_firmware_breaches()) {
    EXPECT_NE(std::find(rules.begin(), rules.end(), k.rule), rules.end()) << k.rule->text;
    EXPECT_NE(known.find(std::string(k.rule->device) + ": " + k.rule->text), std::string::npos)
        << k.rule->text;
    EXPECT_TRUE(is_known_firmware_breach(*k.rule, {0xF000, 0xEC59}));
    EXPECT_FALSE(is_known_firmware_breach(*k.rule, {0x0000, 0x7C00}));
  }
  EXPECT_FALSE(is_known_firmware_breach(*rules[0], {0xF000, 0xEC59}));
  const std::vector<HardwareRuleBreach> breaches = {{8'000'000, {0xF000, 0xEE12}, rules[0]}};
  EXPECT_EQ(hardware_rules_json(breaches, 8'000'000).dump(),
            R"([{"at":"F000:EE12","device":"765","rule":"command byte written while RQM is clear","time":1.0}])");
}

}  // namespace
}  // namespace rv785::test
