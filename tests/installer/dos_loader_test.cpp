// The tests' DOS loader: an MZ program placed and started as DOS does, its
// exit through INT 21h function 4Ch or INT 20h, and the far-call starter.
#include "dos_loader.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "mz_builder.h"

namespace {

using rv785::test::Harness;
using rv785::test::ProgramEnd;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPsp = 0x1234;

// One relocation (the immediate of the first instruction), SS:SP = 0001:0100
// and CS:IP = 0000:0000 relative to the load segment, `code` padded to 16
// bytes and a data byte at 0010h.
Bytes program(const Bytes& code, std::uint8_t data, std::uint16_t min_extra = 0) {
  rv785::test::MzLayout layout;
  layout.module = code;
  layout.module.resize(0x10, 0x90);
  layout.module.push_back(data);
  layout.relocations = {{0x0001, 0x0000}};
  layout.ss = 1;
  layout.sp = 0x100;
  layout.min_extra = min_extra;
  return rv785::test::mz_executable(layout);
}

// mov ax, <load segment>; mov ds, ax; mov al, [0010h]; mov ah, 4Ch; int 21h
const Bytes kExitWithDataByte = {0xB8, 0x00, 0x00, 0x8E, 0xD8, 0xA0,
                                 0x10, 0x00, 0xB4, 0x4C, 0xCD, 0x21};

TEST(DosLoader, PlacesTheProgramAsDosDoes) {
  Harness h;
  rv785::Bus& bus = h.machine().bus();
  rv785::test::install_dos_services(bus);
  const rv785::test::DosProgram p =
      rv785::test::load_executable(bus, program(kExitWithDataByte, 7), kPsp);
  EXPECT_EQ(p.psp_segment, kPsp);
  EXPECT_EQ(p.load_segment, kPsp + 0x10);
  EXPECT_EQ(p.image_size, 0x11u);
  EXPECT_EQ(p.start.cs, p.load_segment);
  EXPECT_EQ(p.start.ip, 0x0000);
  EXPECT_EQ(p.start.ss, p.load_segment + 1);
  EXPECT_EQ(p.start.sp, 0x0100);
  EXPECT_EQ(p.start.ds, kPsp);
  EXPECT_EQ(p.start.es, kPsp);
  EXPECT_EQ(h.read8(kPsp, 0), 0xCD);  // INT 20h
  EXPECT_EQ(h.read8(kPsp, 1), 0x20);
  EXPECT_EQ(h.read16(kPsp, 2), 0xA000);
  EXPECT_EQ(h.read16(p.load_segment, 1), p.load_segment) << "relocation applied";
  EXPECT_EQ(h.read8(p.load_segment, 0x10), 7);

  h.machine().cpu().regs() = p.start;
  h.machine().run_until(std::nullopt, nullptr, h.seconds(0.1));
  EXPECT_EQ(rv785::test::program_end(h.machine().cpu()), ProgramEnd::kDosExit) << h.where();
  EXPECT_EQ(rv785::test::dos_exit_code(bus), 7);
}

TEST(DosLoader, ReturningToThePspEndsWithInt20hAndOtherFunctionsReturn) {
  Harness h;
  rv785::Bus& bus = h.machine().bus();
  rv785::test::install_dos_services(bus);
  // mov ax, <seg>; mov ah, 30h; int 21h (not served: returns); push ds; push 0; retf
  const Bytes code = {0xB8, 0x00, 0x00, 0xB4, 0x30, 0xCD, 0x21, 0x1E, 0x6A, 0x00, 0xCB};
  const rv785::test::DosProgram p = rv785::test::load_executable(bus, program(code, 0), kPsp);
  h.machine().cpu().regs() = p.start;
  h.machine().run_until(std::nullopt, nullptr, h.seconds(0.1));
  EXPECT_EQ(rv785::test::program_end(h.machine().cpu()), ProgramEnd::kDosExit) << h.where();
  EXPECT_EQ(rv785::test::dos_exit_code(bus), 0);
}

TEST(DosLoader, FarCallStarterReturnsToItsOwnHalt) {
  Harness h;
  rv785::Bus& bus = h.machine().bus();
  rv785::test::install_dos_services(bus);
  h.write8(0x2000, 0x0103, 0xCB);  // retf
  h.machine().cpu().regs() = rv785::test::start_far_call(bus, 0x2000, 0x0103, 0x3000, 0x1000);
  EXPECT_EQ(h.machine().cpu().regs().sp, 0x0FFC);
  h.machine().run_until(std::nullopt, nullptr, h.seconds(0.1));
  EXPECT_EQ(rv785::test::program_end(h.machine().cpu()), ProgramEnd::kFarReturn) << h.where();
}

TEST(DosLoader, RefusesWhatDosWouldNotLoad) {
  Harness h;
  rv785::Bus& bus = h.machine().bus();
  Bytes good = program(kExitWithDataByte, 1);
  Bytes not_mz = good;
  not_mz[0] = 'X';
  Bytes truncated(good.begin(), good.end() - 4);
  Bytes too_big = program(kExitWithDataByte, 1, 0xFFFF);
  for (const Bytes* exe : {&not_mz, &truncated, &too_big}) {
    EXPECT_THROW(rv785::test::load_executable(bus, *exe, kPsp), rv785::test::DosLoadError);
  }
}

// A .COM program as DOS loads it: the file at PSP:0100h, every segment
// register the PSP, the stack at the top of the 64 KB segment with a word of
// 0 on it, so that its RET goes to the INT 20h at PSP:0000h.
TEST(DosLoader, ComProgramsStartAtPsp0100WithAZeroWordOnTheStack) {
  Harness h;
  rv785::Bus& bus = h.machine().bus();
  rv785::test::install_dos_services(bus);
  const Bytes com = {0xA0, 0x08, 0x01,  // mov al, [0108h]
                     0xA2, 0x09, 0x01,  // mov [0109h], al
                     0xC3,              // ret: to PSP:0000, INT 20h
                     0x90, 0x5A};       // 0108h: the data byte
  const rv785::test::DosProgram p = rv785::test::load_com_program(bus, com, kPsp);
  EXPECT_EQ(p.start.cs, kPsp);
  EXPECT_EQ(p.start.ds, kPsp);
  EXPECT_EQ(p.start.es, kPsp);
  EXPECT_EQ(p.start.ss, kPsp);
  EXPECT_EQ(p.start.ip, 0x0100);
  EXPECT_EQ(p.start.sp, 0xFFFE);
  EXPECT_EQ(bus.read16(kPsp * 16u + 0xFFFE), 0x0000);
  EXPECT_EQ(bus.read8(kPsp * 16u), 0xCD);  // INT 20h at PSP:0000
  EXPECT_EQ(bus.read8(kPsp * 16u + 1), 0x20);
  EXPECT_EQ(bus.read8(kPsp * 16u + 0x100), 0xA0);
  h.machine().cpu().regs() = p.start;
  h.machine().run_until(std::nullopt, nullptr, h.seconds(0.1));
  EXPECT_EQ(rv785::test::program_end(h.machine().cpu()), ProgramEnd::kDosExit) << h.where();
  EXPECT_EQ(rv785::test::dos_exit_code(bus), 0);
  EXPECT_EQ(bus.read8(kPsp * 16u + 0x109), 0x5A) << "the program ran on its own segment";

  // Less than 64 KB above the PSP: the stack starts at the top of memory.
  const rv785::test::DosProgram small = rv785::test::load_com_program(bus, com, 0x9800, 0xA000);
  EXPECT_EQ(small.start.sp, 0x7FFE);
  // At most 64 KB less the PSP and the stack word; and it must fit.
  EXPECT_NO_THROW(
      rv785::test::load_com_program(bus, Bytes(rv785::test::kLargestComProgram, 0x90), kPsp));
  EXPECT_THROW(
      rv785::test::load_com_program(bus, Bytes(rv785::test::kLargestComProgram + 1, 0x90), kPsp),
      rv785::test::DosLoadError);
  EXPECT_THROW(rv785::test::load_com_program(bus, com, 0x9FF8, 0xA000), rv785::test::DosLoadError);
}

}  // namespace
