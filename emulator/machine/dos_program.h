// Starting DOS programs on the machine without DOS: the loader does what DOS's
// program load does for an MZ executable, a few resident bytes stand in for the
// DOS services a program ends with, and the machine is prepared as DOS finds it
// after the firmware's start-up.
//
//   prepare_dos_machine(machine);                 // vectors, data area, mode 3
//   install_dos_services(bus);                    // INT 20h and INT 21h AH=4Ch
//   DosProgram p = load_executable(bus, exe, kProgramSegment);
//   cpu.regs() = p.start;  ... run until the CPU halts for good ...
//   program_end(cpu) == ProgramEnd::kDosExit, dos_exit_code(bus)
//
// A program started with start_far_call() instead returns with a far return
// to kFarCallReturn, where the CPU halts as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "bus/bus.h"
#include "cpu/cpu.h"
#include "firmware_addresses.h"

namespace rv785 {

class Machine;

// A file that is not a loadable executable, or a machine a program cannot be
// started on; the message is one line.
class DosLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The resident stand-in for DOS, at segment kDosSegment.
inline constexpr std::uint16_t kDosSegment = 0x0080;
// Linear address of the halt reached when a program ends through INT 20h or
// INT 21h function 4Ch; the exit code is then at kDosExitCode.
inline constexpr std::uint32_t kDosTerminated = (kDosSegment << 4) + 0x000B;
inline constexpr std::uint32_t kDosExitCode = (kDosSegment << 4) + 0x0020;
// Linear address a far-called program returns to (a halt of its own).
inline constexpr std::uint32_t kFarCallReturn = (kDosSegment << 4) + 0x0030;
// The first paragraph above conventional memory on a 640 KB machine.
inline constexpr std::uint16_t kMemoryTopSegment = 0xA000;
// Where the command places a program's PSP: above the data area, the DOS
// stand-in and the stack the preparation uses, low enough for a 16 KB machine.
inline constexpr std::uint16_t kProgramSegment = 0x0100;

// Writes the DOS stand-in and points INT 20h and INT 21h at it. Every other
// INT 21h function returns at once with nothing changed.
void install_dos_services(Bus& bus);

// The exit code the program passed to INT 21h function 4Ch (0 for INT 20h).
std::uint8_t dos_exit_code(const Bus& bus);

enum class ProgramEnd {
  kRunning,    // not halted at either stand-in
  kDosExit,    // halted after INT 20h or INT 21h function 4Ch
  kFarReturn,  // halted after the far return to kFarCallReturn
};
// Where a program ended: the CPU halted just past one of the stand-ins' HLT.
ProgramEnd program_end(const Cpu& cpu);

struct DosProgram {
  std::uint16_t psp_segment = 0;
  std::uint16_t load_segment = 0;  // PSP + 10h: offset 0 of the load image
  std::uint32_t image_size = 0;    // bytes of the load module
  CpuRegisters start{};            // registers as DOS hands them to the program
};

// Loads an MZ executable the way DOS does: a PSP at psp_segment (INT 20h at
// offset 0, memory_top at offset 2), the load module at PSP + 10h, the
// relocations applied, SS:SP and CS:IP relative to the load segment, DS = ES =
// PSP. Throws DosLoadError for a file that is not a loadable executable or
// whose image and minimum extra memory do not fit below memory_top.
DosProgram load_executable(Bus& bus, std::span<const std::uint8_t> exe, std::uint16_t psp_segment,
                           std::uint16_t memory_top = kMemoryTopSegment);

// The largest .COM program: a 64 KB segment less its PSP and the word of 0
// at the top of its stack.
inline constexpr std::uint32_t kLargestComProgram = 0x10000 - 0x100 - 2;

// Whether the bytes are an MZ executable (by their signature, as DOS tells).
bool is_mz_executable(std::span<const std::uint8_t> program);

// Loads a .COM program the way DOS does: the PSP as for an MZ executable, the
// file at PSP:0100h, CS = DS = ES = SS = PSP, IP = 0100h, and a word of 0 at
// the top of the stack (SP = FFFEh, or the top of memory when the segment
// has less than 64 KB), so that a RET reaches the INT 20h at PSP:0000h.
// Throws DosLoadError for a program larger than kLargestComProgram or one
// that does not fit below memory_top.
DosProgram load_com_program(Bus& bus, std::span<const std::uint8_t> com, std::uint16_t psp_segment,
                            std::uint16_t memory_top = kMemoryTopSegment);

// The bytes of an executable file; DosLoadError ("no such file", "not a
// regular file", "larger than 16 MB", "cannot be read") when it cannot be used.
std::vector<std::uint8_t> read_executable(const std::filesystem::path& path);

// Registers for entering code at segment:entry with a far call: the return
// address kFarCallReturn is pushed on a stack at stack_segment:stack_top.
CpuRegisters start_far_call(Bus& bus, std::uint16_t segment, std::uint16_t entry,
                            std::uint16_t stack_segment, std::uint16_t stack_top);

// INT 08h-1Fh from the firmware's table of initial vectors, INT 00h-07h to its
// unexpected-interrupt handler, all in segment F000, as the self test sets them.
void install_firmware_vectors(
    Bus& bus, std::uint16_t initial_vector_table = fw::kInitialVectorTable,
    std::uint16_t unexpected_interrupt_handler = fw::kUnexpectedInterruptHandler);

// Brings a freshly powered-on machine with the firmware in ROM to the state a
// DOS program finds, as far as this firmware's start-up gets there: the ROM
// copied into the shadow RAM with reads switched to it (as the cold reset
// does; a firmware installed in the shadow RAM stays), the firmware's vectors, the equipment word (80x25 on the colour
// adapter) and the memory size in the data area, and text mode 3 set through
// the firmware's own INT 10h. Throws DosLoadError for a machine without the
// colour adapter and a colour monitor, and when the video service does not
// return.
void prepare_dos_machine(Machine& machine);

// Installs the DOS stand-in, loads the program at kProgramSegment below the
// machine's memory size (an MZ executable, else a .COM program, as DOS tells
// them) and points the CPU at its entry, waking it if it was halted.
DosProgram start_dos_program(Machine& machine, std::span<const std::uint8_t> exe);

}  // namespace rv785
