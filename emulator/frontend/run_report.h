#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/run_end.h"
#include "frontend/step_runner.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785 {

// What the end of a run says, each piece read from the machine through
// Bus::peek, so that reporting never changes what it looks at.

// The version bytes at an offset of segment F000 as the firmware writes them
// (major, then minor in two hex digits: 01h 02h is 1.02); "none" when erased.
std::string version_at(const Bus& bus, uint16_t offset);
// The 64 KB of segment F000 as the CPU reads them now.
std::vector<uint8_t> firmware_segment(const Bus& bus);
// The map of the firmware now running in segment F000: that of the image
// holding it (bytes D000h-FFFFh equal to `running`, the first-version word
// aside), looked for in the ROM file, then the firmware images beside it,
// then the built-in ROMs (a built-in ROM's name is no file). After an update
// the ROM's own map may not describe the code that runs; no match, no map.
// Throws MapError for a map that cannot be read.
std::optional<FirmwareMap> running_firmware_map(const std::string& rom_image,
                                                const std::vector<uint8_t>& running);

// What a DOS program found before it ran, for the lines after the screen.
struct ProgramReport {
  std::string name;
  std::string version_before, first_version_before;
  std::vector<uint8_t> segment_before;
  std::optional<uint64_t> restarted_at;  // clock when it jumped to the standard entry
};
ProgramReport program_report_before(Machine& m, const std::string& name);
// What the program did: how it ended and what changed in segment F000.
void write_program_report(Machine& m, const ProgramReport& program, std::ostream& out);

// The lines a headless run ends with: the text screen in a frame (or what
// the monitor shows instead), each tone of the speaker, each step with the
// virtual time it was done at (or that it was not), what the program did,
// and how the run ended with where the CPU stands (the firmware label from
// the map of the running firmware, looked up beside `rom_image`; empty: no
// map).
void write_end_of_run(Machine& m, RunEnd end, const StepRunner* steps,
                      const std::optional<ProgramReport>& program, const std::string& rom_image,
                      std::ostream& out);
// The line an interactive run ends with: how it ended and its virtual time.
void write_end_line(Machine& m, RunEnd end, std::ostream& out);

// The JSON report of a headless run (docs/user-guide.md, "The report of a
// run"), written as core/host_file.h writes outputs (a regular file replaced
// whole, a device or pipe in place); throws HostFileError when it cannot be.
struct RunReportFacts {
  RunEnd end = RunEnd::kTimeLimit;
  int status = 0;
  unsigned resets = 0;
  const StepRunner* steps = nullptr;
};
void write_run_report(Machine& m, const RunReportFacts& facts, const std::string& path);

}  // namespace rv785
