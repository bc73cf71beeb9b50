#include "machine/dos_program.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "machine/machine.h"

namespace rv785 {
namespace {

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
  return ((std::uint32_t{segment} << 4) + offset) & Bus::kAddressMask;
}

std::uint16_t word_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The DOS stand-in, at kDosSegment:0000.
//   0000  cmp ah, 4Ch        INT 21h: only program exit is served
//   0003  je 0006
//   0005  iret
//   0006  mov [cs:0020h], al exit code
//   000A  cli
//   000B  hlt                kDosTerminated
//   000C  jmp 000B
//   000E  xor al, al         INT 20h: exit code 0
//   0010  jmp 0006
//   0030  cli, hlt, jmp      kFarCallReturn
constexpr std::array<std::uint8_t, 0x12> kDosCode = {0x80, 0xFC, 0x4C, 0x74, 0x01, 0xCF,
                                                     0x2E, 0xA2, 0x20, 0x00, 0xFA, 0xF4,
                                                     0xEB, 0xFD, 0x32, 0xC0, 0xEB, 0xF4};
constexpr std::uint16_t kInt21Entry = 0x0000;
constexpr std::uint16_t kInt20Entry = 0x000E;
constexpr std::array<std::uint8_t, 4> kFarReturnCode = {0xFA, 0xF4, 0xEB, 0xFD};

constexpr std::uint16_t kEquipmentColour80 = 0x0020;  // bits 5-4 = 10b: 80x25 colour
// The printer ports as the self test leaves them.
constexpr std::uint8_t kPrinterTimeout = 0x14;
constexpr std::uint16_t kPrinterCandidates[] = {0x3BC, 0x378, 0x278};
// The stack the preparation's INT 10h call runs on: scratch RAM below the
// boot sector address, which neither the data area nor the vectors use.
constexpr std::uint16_t kPreparationStack = 0x7C00;

void set_vector(Bus& bus, std::uint8_t vector, std::uint16_t segment, std::uint16_t offset) {
  bus.write16(vector * 4u, offset);
  bus.write16(vector * 4u + 2, segment);
}

// INT n entered as the CPU enters an interrupt, returning to the far-call
// stand-in's address, which is taken as a breakpoint: the CPU never runs it.
void call_interrupt(Machine& m, std::uint8_t n, std::uint16_t ax) {
  Bus& bus = m.bus();
  CpuRegisters& r = m.cpu().regs();
  r = CpuRegisters{};
  r.ax = ax;
  r.ss = 0x0000;
  r.sp = static_cast<std::uint16_t>(kPreparationStack - 6);
  const std::uint16_t flags = cpu_flags::kFixedOnes;
  bus.write16(linear(r.ss, r.sp), static_cast<std::uint16_t>(kFarCallReturn & 0xF));
  bus.write16(linear(r.ss, static_cast<std::uint16_t>(r.sp + 2)),
              static_cast<std::uint16_t>(kFarCallReturn >> 4));
  bus.write16(linear(r.ss, static_cast<std::uint16_t>(r.sp + 4)), flags);
  r.flags = flags;
  r.ip = bus.read16(n * 4u);
  r.cs = bus.read16(n * 4u + 2);
  const RunResult result = m.run_until(kFarCallReturn, nullptr, m.clock().cpu_hz);
  if (result.reason != StopReason::kBreakpoint) {
    char what[96];
    std::snprintf(what, sizeof what,
                  "the firmware's INT %02Xh did not return within 1 s of virtual time (CPU at "
                  "%04X:%04X)",
                  n, m.cpu().regs().cs, m.cpu().regs().ip);
    throw DosLoadError(what);
  }
}

// The program segment prefix: INT 20h at 0, the top of memory at 2, the
// terminate address, an empty command tail.
void write_psp(Bus& bus, std::uint16_t psp_segment, std::uint16_t memory_top) {
  const std::uint32_t psp = linear(psp_segment, 0);
  for (std::uint32_t i = 0; i < 0x100; ++i) bus.write8(psp + i, 0);
  bus.write8(psp + 0x00, 0xCD);
  bus.write8(psp + 0x01, 0x20);
  bus.write16(psp + 0x02, memory_top);
  bus.write16(psp + 0x0A, kInt20Entry);  // terminate address (INT 22h copy)
  bus.write16(psp + 0x0C, kDosSegment);
  bus.write8(psp + 0x80, 0);
  bus.write8(psp + 0x81, 0x0D);
}

}  // namespace

void install_dos_services(Bus& bus) {
  const std::uint32_t base = linear(kDosSegment, 0);
  for (std::size_t i = 0; i < kDosCode.size(); ++i) {
    bus.write8(base + static_cast<std::uint32_t>(i), kDosCode[i]);
  }
  bus.write8(kDosExitCode, 0xFF);
  for (std::size_t i = 0; i < kFarReturnCode.size(); ++i) {
    bus.write8(kFarCallReturn + static_cast<std::uint32_t>(i), kFarReturnCode[i]);
  }
  set_vector(bus, 0x20, kDosSegment, kInt20Entry);
  set_vector(bus, 0x21, kDosSegment, kInt21Entry);
}

std::uint8_t dos_exit_code(const Bus& bus) {
  return bus.peek8(kDosExitCode);
}

ProgramEnd program_end(const Cpu& cpu) {
  if (!cpu.halted()) return ProgramEnd::kRunning;
  const std::uint32_t at = linear(cpu.regs().cs, cpu.regs().ip);
  if (at == kDosTerminated + 1) return ProgramEnd::kDosExit;    // past the HLT
  if (at == kFarCallReturn + 2) return ProgramEnd::kFarReturn;  // past CLI and HLT
  return ProgramEnd::kRunning;
}

bool is_mz_executable(std::span<const std::uint8_t> program) {
  return program.size() >= 2 && program[0] == 'M' && program[1] == 'Z';
}

DosProgram load_executable(Bus& bus, std::span<const std::uint8_t> exe, std::uint16_t psp_segment,
                           std::uint16_t memory_top) {
  if (exe.size() < 0x1C || !is_mz_executable(exe)) {
    throw DosLoadError("not an MZ executable");
  }
  const std::uint32_t last_page = word_at(exe, 0x02);
  const std::uint32_t pages = word_at(exe, 0x04);
  const std::uint32_t relocations = word_at(exe, 0x06);
  const std::uint32_t header_bytes = word_at(exe, 0x08) * 16u;
  const std::uint32_t min_extra = word_at(exe, 0x0A);
  const std::uint32_t relocation_table = word_at(exe, 0x18);
  if (pages == 0 || last_page >= 512) throw DosLoadError("MZ header: bad page counts");
  const std::uint32_t file_bytes = pages * 512 - (last_page != 0 ? 512 - last_page : 0);
  if (file_bytes > exe.size()) {
    throw DosLoadError("executable truncated: header gives " + std::to_string(file_bytes) +
                       " bytes, file has " + std::to_string(exe.size()));
  }
  if (header_bytes > file_bytes) throw DosLoadError("MZ header larger than the file");
  if (relocation_table + 4 * relocations > file_bytes) {
    throw DosLoadError("relocation table runs past the end of the file");
  }

  DosProgram p;
  p.psp_segment = psp_segment;
  p.load_segment = static_cast<std::uint16_t>(psp_segment + 0x10);
  p.image_size = file_bytes - header_bytes;
  const std::uint32_t paragraphs_needed = 0x10 + (p.image_size + 15) / 16 + min_extra;
  if (std::uint32_t{psp_segment} + paragraphs_needed > memory_top) {
    throw DosLoadError("program does not fit in memory: it needs " +
                       std::to_string((paragraphs_needed * 16 + 1023) / 1024) + " KB from " +
                       std::to_string(psp_segment * 16u / 1024) + " KB, memory ends at " +
                       std::to_string(memory_top * 16u / 1024) + " KB");
  }

  write_psp(bus, psp_segment, memory_top);
  const std::uint32_t load = linear(p.load_segment, 0);
  for (std::uint32_t i = 0; i < p.image_size; ++i) bus.write8(load + i, exe[header_bytes + i]);
  for (std::uint32_t r = 0; r < relocations; ++r) {
    const std::uint16_t offset = word_at(exe, relocation_table + 4 * r);
    const std::uint16_t segment = word_at(exe, relocation_table + 4 * r + 2);
    const std::uint32_t at = linear(static_cast<std::uint16_t>(p.load_segment + segment), offset);
    bus.write16(at, static_cast<std::uint16_t>(bus.read16(at) + p.load_segment));
  }

  CpuRegisters& s = p.start;
  s = CpuRegisters{};
  s.ss = static_cast<std::uint16_t>(p.load_segment + word_at(exe, 0x0E));
  s.sp = word_at(exe, 0x10);
  s.ip = word_at(exe, 0x14);
  s.cs = static_cast<std::uint16_t>(p.load_segment + word_at(exe, 0x16));
  s.ds = psp_segment;
  s.es = psp_segment;
  s.flags = cpu_flags::kFixedOnes | cpu_flags::kIF;
  return p;
}

DosProgram load_com_program(Bus& bus, std::span<const std::uint8_t> com, std::uint16_t psp_segment,
                            std::uint16_t memory_top) {
  if (com.size() > kLargestComProgram)
    throw DosLoadError("a .COM program holds at most " + std::to_string(kLargestComProgram) +
                       " bytes, this one " + std::to_string(com.size()));
  // The segment's room: 64 KB, or what memory there is above the PSP.
  const std::uint32_t room =
      memory_top > psp_segment
          ? std::min<std::uint32_t>(0x10000, (std::uint32_t{memory_top} - psp_segment) * 16)
          : 0;
  if (room < 0x100 + com.size() + 2)
    throw DosLoadError("program does not fit in memory: it needs " +
                       std::to_string((0x100 + com.size() + 2 + 1023) / 1024) + " KB from " +
                       std::to_string(psp_segment * 16u / 1024) + " KB, memory ends at " +
                       std::to_string(memory_top * 16u / 1024) + " KB");
  write_psp(bus, psp_segment, memory_top);
  const std::uint32_t load = linear(psp_segment, 0x100);
  for (std::uint32_t i = 0; i < com.size(); ++i) bus.write8(load + i, com[i]);
  DosProgram p;
  p.psp_segment = psp_segment;
  p.load_segment = psp_segment;
  p.image_size = static_cast<std::uint32_t>(com.size());
  CpuRegisters& s = p.start;
  s = CpuRegisters{};
  s.cs = s.ds = s.es = s.ss = psp_segment;
  s.ip = 0x0100;
  s.sp = static_cast<std::uint16_t>(room - 2);
  bus.write16(linear(psp_segment, s.sp), 0x0000);
  s.flags = cpu_flags::kFixedOnes | cpu_flags::kIF;
  return p;
}

std::vector<std::uint8_t> read_executable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw DosLoadError("no such file");
  if (!std::filesystem::is_regular_file(path, ec)) throw DosLoadError("not a regular file");
  const auto size = std::filesystem::file_size(path, ec);
  // A load module ends below 640 KB; anything much larger is no program for this machine.
  constexpr std::uintmax_t kLargestFile = 16u << 20;
  if (!ec && size > kLargestFile) throw DosLoadError("larger than 16 MB");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(ec ? 0 : size);
  if (ec || !in ||
      !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw DosLoadError("cannot be read");
  return bytes;
}

CpuRegisters start_far_call(Bus& bus, std::uint16_t segment, std::uint16_t entry,
                            std::uint16_t stack_segment, std::uint16_t stack_top) {
  CpuRegisters s{};
  s.ss = stack_segment;
  s.sp = static_cast<std::uint16_t>(stack_top - 4);
  bus.write16(linear(stack_segment, s.sp), static_cast<std::uint16_t>(kFarCallReturn & 0xF));
  bus.write16(linear(stack_segment, static_cast<std::uint16_t>(s.sp + 2)),
              static_cast<std::uint16_t>(kFarCallReturn >> 4));
  s.cs = segment;
  s.ip = entry;
  s.ds = segment;
  s.es = segment;
  s.flags = cpu_flags::kFixedOnes | cpu_flags::kIF;
  return s;
}

void install_firmware_vectors(Bus& bus, std::uint16_t initial_vector_table,
                              std::uint16_t unexpected_interrupt_handler) {
  for (unsigned n = 0; n < 0x20; ++n) {
    const std::uint16_t offset =
        n < 8 ? unexpected_interrupt_handler
              : bus.read16(
                    fw::linear(static_cast<std::uint16_t>(initial_vector_table + (n - 8) * 2)));
    set_vector(bus, static_cast<std::uint8_t>(n), fw::kFirmwareSegment, offset);
  }
}

void prepare_dos_machine(Machine& m) {
  if (m.display().adapters() == DisplayAdapters::kMonochrome ||
      m.display().monitor() != MonitorKind::kColour) {
    throw DosLoadError(
        "starting a program needs the colour adapter and a colour monitor "
        "(display_adapter both or colour, monitor colour)");
  }
  Bus& bus = m.bus();
  // A machine from a savestate may have halted: the preparation's call runs.
  m.cpu().state().halted = false;
  // As the cold reset does: open the shadow RAM, copy the ROM onto itself,
  // then read port E4h, which closes it and switches reads over.
  bus.out8(0xE4, 0x00);
  for (std::uint32_t a = 0xE0000; a <= 0xFFFFF; ++a) bus.write8(a, bus.read8(a));
  (void)bus.in8(0xE4);

  install_firmware_vectors(bus);
  set_vector(bus, 0x05, fw::kFirmwareSegment, fw::kPrintScreen);
  std::uint16_t equipment = kEquipmentColour80;
  // The printer ports found as the self test finds them: a port keeps AAh and
  // then its complement in the data latch.
  std::uint32_t slot = fw::kPrinterPortTable.offset;
  for (const std::uint16_t port : kPrinterCandidates) {
    bus.out8(port, 0xAA);
    const std::uint8_t first = bus.in8(port);
    bus.out8(port, static_cast<std::uint8_t>(~first));
    if (first != 0xAA || bus.in8(port) != 0x55) continue;
    bus.write16(slot, port);
    slot += 2;
    equipment = static_cast<std::uint16_t>(equipment + 0x4000);
  }
  for (; slot < fw::kPrinterPortTable.offset + 8u; slot += 2) bus.write16(slot, 0);
  for (std::uint32_t i = 0; i < 4; ++i)
    bus.write8(fw::kPrinterTimeouts.offset + i, kPrinterTimeout);
  // The data-area fields the video service reads.
  bus.write16(fw::kEquipmentWord.offset, equipment);
  bus.write16(fw::kMemorySize.offset, static_cast<std::uint16_t>(m.config().memory_kb));
  call_interrupt(m, 0x10, 0x0003);
}

DosProgram start_dos_program(Machine& m, std::span<const std::uint8_t> exe) {
  install_dos_services(m.bus());
  const auto memory_top = static_cast<std::uint16_t>(m.config().memory_kb * 64);
  DosProgram p = is_mz_executable(exe)
                     ? load_executable(m.bus(), exe, kProgramSegment, memory_top)
                     : load_com_program(m.bus(), exe, kProgramSegment, memory_top);
  m.cpu().regs() = p.start;
  m.cpu().state().halted = false;
  return p;
}

}  // namespace rv785
