// rv785: runs the RV785 machine, and measures the emulator's speed.
//
//   rv785 run [OPTIONS] [PROGRAM.EXE]    (rv785 run --help lists them and the exit statuses)
//   rv785 bench [FILE] [--time-limit SECONDS]
//   rv785 --version

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "clidocs/command_docs.h"
#include "core/host_file.h"
#include "core/text.h"
#include "cpu/benchmark_workload.h"
#include "cpu/cpu.h"
#include "frontend/run_end.h"
#include "frontend/run_session.h"
#include "machine/builtin_roms.h"
#include "machine/config.h"
#include "machine/machine.h"

using namespace rv785;

namespace {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What --version prints: the command's version, then each built-in system
// ROM with the version and date of its firmware, read from its image.
std::string version_text() {
  std::string text = "rv785 " RV785_VERSION;
  for (const BuiltinRom& rom : builtin_roms())
    text += "\nbuilt-in ROM " + std::string(rom.name) + ": firmware " +
            firmware_version_of(rom.image) + " of " + firmware_date_of(rom.image) + ", " +
            std::string(rom.description);
  return text;
}

// The exit statuses of the manual page: those of rv785 run, which bench
// shares (0 done, 1 failed, 2 bad usage or input).
std::vector<clidocs::ExitStatus> exit_statuses() {
  std::vector<clidocs::ExitStatus> statuses;
  for (const ExitStatusRow& row : exit_status_rows())
    statuses.push_back({std::to_string(row.status), row.meaning});
  return statuses;
}

void print_speed(uint64_t instructions, uint64_t clocks, double seconds) {
  std::printf("instructions executed  %llu\n", static_cast<unsigned long long>(instructions));
  std::printf("virtual clocks         %llu\n", static_cast<unsigned long long>(clocks));
  std::printf("host seconds           %.3f\n", seconds);
  std::printf("emulated MIPS          %.2f\n", double(instructions) / seconds / 1e6);
  std::printf("real-time factor       %.1f virtual s per host s (8 MHz)\n",
              double(clocks) / 8e6 / seconds);
}

int bench_command(const std::string& file, double time_limit) {
  if (file.empty()) {
    // Each built-in workload, the fastest of five runs (the host may be busy).
    for (const WorkloadInfo& info : benchmark_workloads()) {
      WorkloadResult best;
      for (int i = 0; i < 5; ++i) {
        const WorkloadResult w = run_benchmark_workload(info.workload, info.default_outer);
        if (i == 0 || w.seconds < best.seconds) best = w;
      }
      std::printf("built-in workload: %s\n", info.name);
      print_speed(best.instructions, best.clocks, best.seconds);
    }
    return 0;
  }
  constexpr uint32_t kLoad = 0x7C00;
  std::vector<uint8_t> code;
  try {
    code = read_input(file, {.what = "program",
                             .min_bytes = 1,
                             .max_bytes = 0xA0000 - kLoad,
                             .sizes_text = "1 to " + std::to_string(0xA0000 - kLoad) +
                                           " bytes (loaded at 0000:7C00, below A0000h)"});
  } catch (const HostFileError& e) {
    throw CommandError(e.what());
  }

  Machine m(MachineConfig{});
  for (size_t i = 0; i < code.size(); ++i) m.memory().ram()[kLoad + i] = code[i];
  CpuRegisters& r = m.cpu().regs();
  r = {};
  r.ip = kLoad;
  r.sp = kLoad;
  r.flags = cpu_flags::kFixedOnes;
  const auto limit = static_cast<uint64_t>(time_limit * m.clock().cpu_hz);
  const auto start = std::chrono::steady_clock::now();
  // Chunks of virtual time, so that a HLT waiting for an interrupt also ends the run.
  while (!m.cpu().halted() && m.clock().now < limit)
    m.run_for(std::min<uint64_t>(limit - m.clock().now, m.clock().cpu_hz / 100));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!m.cpu().halted())
    throw CommandError(file + " did not halt within " + std::to_string(time_limit) +
                       " s of virtual time");
  std::printf("%s\n", file.c_str());
  print_speed(m.cpu().instructions(), m.clock().now, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A pipe or socket whose reader has gone (a serial port's file or stdio, a
  // console output) makes a write fail with EPIPE, which the writer reports,
  // instead of ending the run before it saves what it was asked to. The host
  // files' own writes hold SIGPIPE and take back the one they raise either way
  // (core/host_file.h).
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"rv785: the RV785 machine"};
  app.require_subcommand(1);
  app.set_version_flag("--version", version_text,
                       "print the version of rv785 and of the firmware of its built-in ROMs");

  RunOptions options;
  std::string bench_file;
  double bench_limit = 600.0;
  CLI::App* run = app.add_subcommand("run", "power on a machine and run it");
  add_run_options(*run, options);
  CLI::App* bench = app.add_subcommand("bench", "measure the emulator's speed");
  bench->add_option("file", bench_file, "flat 16-bit program loaded at 0000:7C00, run to HLT")
      ->type_name("FILE");
  bench->add_option("--time-limit", bench_limit, "virtual seconds before giving up (default 600)");

  // The build asks for the manual page and the completion of this command line.
  const clidocs::CommandDocs docs{"rv785", "run the RV785 machine, headless or interactive",
                                  RV785_VERSION, exit_statuses()};
  if (const auto status = clidocs::answer_docs_request(argc, argv, app, docs, std::cout, std::cerr))
    return *status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "rv785: " << one_line(e.what()) << " (try --help)\n";
    return kStatusBadInput;
  }
  try {
    if (*run) return run_session(options, {std::cin, std::cout, std::cerr});
    return bench_command(bench_file, bench_limit);
  } catch (const RunError& e) {
    std::cerr << "rv785: " << one_line(e.what()) << '\n';
    return kStatusBadInput;
  } catch (const ConfigError& e) {
    std::cerr << "rv785: " << one_line(e.what()) << '\n';
    return kStatusBadInput;
  } catch (const CommandError& e) {
    std::cerr << "rv785: " << one_line(e.what()) << '\n';
    return kStatusBadInput;
  } catch (const std::exception& e) {
    std::cerr << "rv785: " << one_line(e.what()) << '\n';
    return kStatusFailed;
  }
}
