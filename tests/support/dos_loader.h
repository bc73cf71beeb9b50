// Starting DOS programs on the emulated machine without DOS, for tests: the
// emulator's own program starter (machine/dos_program.h) under the names the
// tests use.
//
//   install_dos_services(bus);                    // INT 20h and INT 21h AH=4Ch
//   DosProgram p = load_executable(bus, exe, 0x1000);
//   cpu.regs() = p.start;  ... run until the CPU halts for good ...
//   program_end(cpu) == ProgramEnd::kDosExit, dos_exit_code(bus)
//
// A program started with start_far_call() instead returns with a far return
// to kFarCallReturn, where the CPU halts as well.
#pragma once

#include "machine/dos_program.h"

namespace rv785::test {

using rv785::DosLoadError;
using rv785::DosProgram;
using rv785::ProgramEnd;

using rv785::kDosExitCode;
using rv785::kDosSegment;
using rv785::kDosTerminated;
using rv785::kFarCallReturn;
using rv785::kMemoryTopSegment;

using rv785::dos_exit_code;
using rv785::install_dos_services;
using rv785::kLargestComProgram;
using rv785::load_com_program;
using rv785::load_executable;
using rv785::program_end;
using rv785::start_far_call;

}  // namespace rv785::test
