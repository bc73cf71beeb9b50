// The fault texts and the injector's triggers on a bare machine with code
// written by hand: what each fault text parses to, the one-line errors, and each
// event striking at its moment (the shadow RAM's opening by a program or by
// the firmware, an interrupt with AH, an address, a port access, a time).
#include "machine/fault_injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <string>

#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785 {
namespace {

TEST(ParseFault, EachKindWithItsArguments) {
  Fault f = parse_fault("stuck-bits:23456:01:00", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kStuckBits);
  EXPECT_EQ(f.address, 0x23456u);
  EXPECT_EQ(f.mask, 0x01);
  EXPECT_EQ(f.value, 0x00);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kNow);
  f = parse_fault("io-check:3000@2.5", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kIoCheck);
  EXPECT_EQ(f.segment, 0x3000);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kTime);
  EXPECT_DOUBLE_EQ(f.when.seconds, 2.5);
  f = parse_fault("stuck-key:enter@3s", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kStuckKey);
  EXPECT_EQ(f.key, Key::kEnter);
  EXPECT_DOUBLE_EQ(f.when.seconds, 3.0);
  f = parse_fault("media-change:B:/tmp/a:b.img@20", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kMediaChange);
  EXPECT_EQ(f.drive, 1u);
  EXPECT_EQ(f.image, "/tmp/a:b.img");
  f = parse_fault("write-protect:A:off", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kWriteProtect);
  EXPECT_FALSE(f.on);
  f = parse_fault("not-found:A:79:1:18", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kSectorFault);
  EXPECT_EQ(f.sector_fault, Diskette::Fault::kSectorNotFound);
  EXPECT_EQ(f.cylinder, 79u);
  EXPECT_EQ(f.head, 1u);
  EXPECT_EQ(f.sector, 18);
  f = parse_fault("power-cut:2.5@int:13:03", nullptr);
  EXPECT_EQ(f.kind, Fault::Kind::kPowerCut);
  EXPECT_DOUBLE_EQ(f.off_seconds, 2.5);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kInterrupt);
  EXPECT_EQ(f.when.vector, 0x13);
  EXPECT_EQ(f.when.ah, 0x03);
  f = parse_fault("power-cut@out:E4,stay-off", nullptr);
  EXPECT_TRUE(f.stay_off);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kPort);
  EXPECT_EQ(f.when.port, 0xE4);
  EXPECT_TRUE(f.when.on_write);
  EXPECT_FALSE(f.when.on_read);
  f = parse_fault("power-cut@F000:E05B", nullptr);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kAddress);
  EXPECT_EQ(f.when.linear, 0xFE05Bu);
  f = parse_fault("power-cut@shadow-open", nullptr);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kShadowOpen);
  EXPECT_FALSE(f.when.any);
  EXPECT_DOUBLE_EQ(f.off_seconds, 1.0);
  EXPECT_TRUE(parse_fault("power-cut@shadow-open:any", nullptr).when.any);
}

TEST(ParseFault, LabelsComeFromTheMap) {
  const FirmwareMap map = FirmwareMap::load(RV785_FIRMWARE_MAP);
  const Fault f = parse_fault("power-cut@video_service+1A", &map);
  EXPECT_EQ(f.when.kind, FaultTrigger::Kind::kAddress);
  EXPECT_EQ(f.when.linear, 0xF0000u + *map.find_label("video_service") + 0x1A);
  EXPECT_THROW(parse_fault("power-cut@video_service", nullptr), FaultError);
  EXPECT_THROW(parse_fault("power-cut@no_such_label", &map), FaultError);
}

TEST(ParseFault, BadTextsAreOneLineErrorsNamingTheFault) {
  for (const char* text :
       {"", "bogus", "stuck-bits:23456:01", "stuck-bits:123456:01:00", "stuck-bits:1:00:00",
        "io-check:3800", "battery:1", "stuck-key:nokey", "media-change", "media-change:C",
        "media-change:A:", "write-protect:A:maybe", "crc:A:0:0:0", "crc:A:0:2:1", "crc:A:x:0:1",
        "power-cut:0", "power-cut:1,stay-off", "battery,stay-off", "power-cut@", "power-cut@-1",
        "power-cut@99999", "power-cut@int:100", "power-cut@int:13:", "power-cut@in:10000",
        "power-cut@F000:", "power-cut@F000:E05B:1", "power-cut@shadow-closed"}) {
    SCOPED_TRACE(text);
    try {
      parse_fault(text, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const FaultError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("fault \"" + std::string(text) + "\": ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

// 0000:0800  mov al,1 / out E4h,al / in al,60h / mov ah,2 / int 21h / nop / cli / hlt
// INT 21h at 0000:0900: iret. A ROM at F000 whose reset code opens the shadow
// RAM (mov al,1; out E4h,al) and jumps to 0000:0800.
struct ProgramMachine {
  ProgramMachine() {
    const uint8_t program[] = {0xB0, 0x01, 0xE6, 0xE4, 0xE4, 0x60, 0xB4, 0x02,
                               0xCD, 0x21, 0x90, 0xFA, 0xF4};
    std::vector<uint8_t> rom(0x10000, 0x90);
    const uint8_t reset[] = {0xB0, 0x01, 0xE6, 0xE4, 0xEA, 0x00, 0x08, 0x00, 0x00};
    std::copy(std::begin(reset), std::end(reset), rom.begin() + 0xFFE0);
    const uint8_t jump[] = {0xEA, 0xE0, 0xFF, 0x00, 0xF0};  // FFF0: jmp F000:FFE0
    std::copy(std::begin(jump), std::end(jump), rom.begin() + 0xFFF0);
    m.memory().load_rom(0xF0000, rom);
    m.run_until(0x00800, nullptr, 1000);  // through the reset code: the firmware's own opening
    for (uint32_t i = 0; i < sizeof program; ++i) m.bus().write8(0x0800 + i, program[i]);
    m.bus().write8(0x0900, 0xCF);
    m.bus().write8(0x21 * 4 + 0, 0x00);
    m.bus().write8(0x21 * 4 + 1, 0x09);
    m.bus().in8(0xE4);  // the path closed again
  }
  Machine m{MachineConfig{}};
};

TEST(Triggers, TheResetCodeRanAndTheProgramWaits) {
  ProgramMachine p;
  EXPECT_EQ(p.m.cpu().regs().cs, 0x0000);
  EXPECT_EQ(p.m.cpu().regs().ip, 0x0800);
  EXPECT_FALSE(p.m.memory().shadow_write_open());
}

// A stuck bit at 20000h is the strike's mark; the run stops at the first
// instruction boundary that finds it, which is where the fault struck.
TEST(Triggers, EachEventStrikesAtItsInstructionBoundary) {
  struct Case {
    const char* when;
    uint16_t ip_after;
  };
  for (const Case& c : {Case{"shadow-open", 0x0804}, Case{"in:60", 0x0806},
                        Case{"int:21:02", 0x0900}, Case{"0000:080A", 0x080A},
                        Case{"io:E4", 0x0804}, Case{"0.00001", 0}}) {
    SCOPED_TRACE(c.when);
    ProgramMachine p;
    const uint64_t start = p.m.clock().now;
    p.m.faults().arm(parse_fault(std::string("stuck-bits:20000:01:01@") + c.when, nullptr));
    p.m.run_until(std::nullopt, [&] { return (p.m.bus().peek8(0x20000) & 1) != 0; }, 1000);
    ASSERT_EQ(p.m.faults().log().size(), 1u);
    if (c.ip_after) {
      EXPECT_EQ(p.m.cpu().regs().ip, c.ip_after) << "struck before the instruction there";
    } else {
      EXPECT_GE(p.m.faults().log()[0].clock, start + 80) << "10 us at 8 MHz";
    }
  }
  // int:21 with another AH does not strike.
  ProgramMachine p;
  p.m.faults().arm(parse_fault("stuck-bits:20000:01:01@int:21:03", nullptr));
  p.m.run_for(1000);
  EXPECT_TRUE(p.m.faults().log().empty());
  EXPECT_EQ(p.m.faults().armed().size(), 1u);
}

// The firmware's own opening (code in segment F000) is no program's.
TEST(ShadowOpen, TheFirmwaresOwnOpeningCountsOnlyForAny) {
  for (const auto& [when, strikes] : {std::pair{"shadow-open", false}, std::pair{"shadow-open:any", true}}) {
    SCOPED_TRACE(when);
    Machine m{MachineConfig{}};
    std::vector<uint8_t> rom(0x10000, 0x90);
    const uint8_t reset[] = {0xB0, 0x01, 0xE6, 0xE4, 0xFA, 0xF4};  // mov al,1; out E4h,al; cli; hlt
    std::copy(std::begin(reset), std::end(reset), rom.begin() + 0xFFF0);
    m.memory().load_rom(0xF0000, rom);
    m.faults().arm(parse_fault(std::string("power-cut@") + when + ",stay-off", nullptr));
    const RunResult r = m.run_for(1000);
    EXPECT_EQ(r.reason, strikes ? StopReason::kPoweredOff : StopReason::kHalted);
    EXPECT_EQ(m.powered(), !strikes);
  }
}

}  // namespace
}  // namespace rv785
