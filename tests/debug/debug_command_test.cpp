// rv785 run's debugging options end to end: the interrupt trace of
// RAMPATCH.EXE, a breakpoint that ends the run, bad breakpoints, and the
// Debian GDB attached to --gdb stopping in the keyboard interrupt handler and
// reading the key code. These are the commands docs/debugging.md shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "firmware_addresses.h"
#include "machine/firmware_map.h"
#include "support/file_contents.h"
#include "support/host_command.h"
#include "support/rv785_command.h"
#include "support/tcp_client.h"

namespace rv785::test {
namespace {

// The exit status of a run a --break ended (docs/user-guide.md, "Exit status").
constexpr int kStatusStopped = 5;

namespace fs = std::filesystem;

fs::path temp_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("rv785-debug-" + name + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(TraceIntsCommand, LogsTheInstallersTeletypeCallsAndTheirReturnsToAFile) {
  const fs::path dir = temp_dir("trace");
  const fs::path log = dir / "ints.txt";
  const CommandResult r =
      run_command(rv785_run("--exec " + shell_quoted(RV785_INSTALLER_EXE) +
                            " --trace-ints 10:0E --trace-ints-file " + shell_quoted(log.string())));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string text = file_text(log);
  // The banner starts "RV785": the first teletype call writes 'R' (52h) from
  // the program's code segment into video_service, and returns there.
  const std::regex first(
      R"(^ +\d+ INT 10 AH=0E software from ([0-9A-F]{4}:[0-9A-F]{4}) -> F000:[0-9A-F]{4} video_service  AX=0E52 )");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, first)) << text.substr(0, 2000);
  EXPECT_NE(text.find("RET 10 AH=0E to " + m[1].str() + " after "), std::string::npos);
  // Only teletype calls: the video service's own nested calls are filtered out.
  EXPECT_EQ(text.find("AH=03"), std::string::npos);
  EXPECT_EQ(std::regex_search(text, std::regex("^ +\\d+ +INT 10 AH=(?!0E)")), false);
  fs::remove_all(dir);
}

TEST(TraceIntsCommand, WritesToStandardErrorWithoutAFile) {
  const CommandResult r =
      run_command(rv785_run("--exec " + shell_quoted(RV785_INSTALLER_EXE) + " --trace-ints 10:0E"),
                  StandardError::kApart);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\d+ INT 10 AH=0E software from .* AX=0E52 )")))
      << r.err.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\d+ RET 10 AH=0E to )")))
      << r.err.substr(0, 2000);
  EXPECT_EQ(r.out.find("INT 10"), std::string::npos);
}

TEST(BreakCommand, BreakpointOnAnInterruptFunctionEndsTheRunThereWithTheRegisters) {
  const CommandResult r =
      run_command(rv785_run("--exec " + shell_quoted(RV785_INSTALLER_EXE) + " --break int:10:0E"),
                  StandardError::kApart);
  ASSERT_EQ(r.exit_code, kStatusStopped) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err,
      std::regex(
          R"(rv785: stopped at breakpoint 1 \(int:10:0E\): INT 10 AH=0E, at F000:[0-9A-F]{4} video_service after \d+ clocks\nrv785: AX=0E52 )")))
      << r.err;
  EXPECT_NE(r.out.find("stopped by the debugger;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(video_service+0000)"), std::string::npos) << r.out;
}

TEST(BreakCommand, BreakpointOnALabelStopsWhereTheLabelIs) {
  const CommandResult r = run_command(
      rv785_run("--exec " + shell_quoted(RV785_INSTALLER_EXE) + " --break video_service"),
      StandardError::kApart);
  ASSERT_EQ(r.exit_code, kStatusStopped) << r.err;
  const uint16_t at = *FirmwareMap::load(RV785_FIRMWARE_MAP).find_label("video_service");
  char expected[64];
  std::snprintf(expected, sizeof expected, "(video_service), at F000:%04X video_service after", at);
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

TEST(BreakCommand, BadBreakpointsAndKeysAreOneLineErrors) {
  for (const char* args : {"--break no_such_label", "--break int:100", "--break io:61-60",
                           "--key-at 0.5", "--key-at 1:no_such_key", "--trace-ints 10:",
                           "--trace-ints-file x.txt", "--gdb 70000", "--terminal --break int:10"}) {
    SCOPED_TRACE(args);
    const CommandResult r = run_command(rv785_run(args), StandardError::kApart);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("rv785: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// KEYWAIT.EXE waits with IRQ 1 open; "a" is typed at 0.5 s. GDB stops at
// keyboard_interrupt, then at the port breakpoint right after the handler's
// IN AL,60h, and reads AL: 1Eh, the make code of A in scan-code set 1. The
// breakpoints come either from GDB (break *ADDRESS, the label's address from
// the map) and the command line (--break in:60), or both from GDB's monitor
// command.
TEST(GdbCommand, StockGdbStopsInTheKeyboardInterruptAndReadsTheKeyCode) {
  const uint32_t handler =
      fw::linear(*FirmwareMap::load(RV785_FIRMWARE_MAP).find_label("keyboard_interrupt"));
  char address[16];
  std::snprintf(address, sizeof address, "0x%05X", handler);
  struct Case {
    std::string stub_options, gdb_breakpoints, first_stop;
  };
  const Case cases[] = {
      {"--break in:60", "-ex 'break *" + std::string(address) + "'", "Breakpoint 1, "},
      {"", "-ex 'monitor break keyboard_interrupt' -ex 'monitor break in:60'",
       "Program received signal SIGTRAP"},
  };
  const fs::path dir = temp_dir("gdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gdb_breakpoints);
    const uint16_t port = free_port();
    const std::string stub =
        rv785_run("--exec " + shell_quoted(RV785_KEYWAIT_EXE) + " --key-at 0.5:a " +
                  c.stub_options + " --time-limit 3 --gdb " + std::to_string(port));
    const std::string gdb =
        "timeout 120 gdb -batch -nx -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" +
        std::to_string(port) + "' " + c.gdb_breakpoints +
        " -ex continue -ex 'p/x $pc' -ex continue -ex 'p/x $eax & 0xff' -ex 'p/x $cs' -ex kill";
    const fs::path stub_out = dir / "stub.txt";
    const CommandResult r =
        run_command("timeout 120 " + stub + " >" + shell_quoted(stub_out.string()) + " 2>&1 & " +
                    gdb + " 2>&1; wait");
    const std::string report = file_text(stub_out);
    EXPECT_NE(r.out.find(c.first_stop), std::string::npos) << r.out;
    char pc[32];
    std::snprintf(pc, sizeof pc, "$1 = 0x%x\n", handler);
    EXPECT_NE(r.out.find(pc), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$2 = 0x1e\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$3 = 0xf000\n"), std::string::npos) << r.out;
    EXPECT_NE(report.find("rv785: waiting for GDB on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("stopped by the debugger;"), std::string::npos) << report;
    EXPECT_NE(report.find("CPU at F000:"), std::string::npos) << report;
    EXPECT_NE(report.find("(keyboard_interrupt+"), std::string::npos) << report;
  }
  fs::remove_all(dir);
}

// With the firmware's symbol file GDB sets its own breakpoints by label: a
// software one (Z0) on keyboard_interrupt and a hardware one (Z1) on
// key_press, which the handler calls for the key A. Each stop is GDB's
// breakpoint, and bt, x/i $pc and info symbol $pc name the routine; its
// first instruction is the one the source has there (interrupt.asm).
TEST(GdbCommand, StockGdbWithTheSymbolFileBreaksOnLabelsAndNamesWhereItStopped) {
  const FirmwareMap map = FirmwareMap::load(RV785_FIRMWARE_MAP);
  char handler[16], press[16];
  std::snprintf(handler, sizeof handler, "0x%x", fw::linear(*map.find_label("keyboard_interrupt")));
  std::snprintf(press, sizeof press, "0x%x", fw::linear(*map.find_label("key_press")));
  const fs::path dir = temp_dir("gdb-symbols");
  const uint16_t port = free_port();
  const fs::path stub_out = dir / "stub.txt";
  const std::string gdb =
      "timeout 120 gdb -batch -nx " + shell_quoted(RV785_FIRMWARE_SYMBOLS) +
      " -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" + std::to_string(port) +
      "' -ex 'break keyboard_interrupt' -ex 'hbreak key_press' -ex continue -ex bt -ex 'x/i $pc' "
      "-ex 'info symbol $pc' -ex continue -ex bt -ex 'x/i $pc' -ex 'info symbol $pc' -ex kill";
  const CommandResult r = run_command(
      "timeout 120 " +
      rv785_run("--exec " + shell_quoted(RV785_KEYWAIT_EXE) + " --key-at 0.5:a --time-limit 3 --gdb " +
                std::to_string(port)) +
      " >" + shell_quoted(stub_out.string()) + " 2>&1 & " + gdb + " 2>&1; wait");
  const std::string h = std::string(handler).substr(2), p = std::string(press).substr(2);
  for (const std::string& line :
       {"Breakpoint 1 at " + std::string(handler), "Hardware assisted breakpoint 2 at " + std::string(press),
        "Breakpoint 1, 0x000" + h + " in keyboard_interrupt ()",
        "#0  0x000" + h + " in keyboard_interrupt ()",
        "=> " + std::string(handler) + " <keyboard_interrupt>:\tsti",
        std::string("keyboard_interrupt in section keyboard_code"),
        "Breakpoint 2, 0x000" + p + " in key_press ()", "#0  0x000" + p + " in key_press ()",
        "=> " + std::string(press) + " <key_press>:\ttest   $0x1,%ch",
        std::string("key_press in section keyboard_code")}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(file_text(stub_out).find("(key_press+0000)"), std::string::npos) << file_text(stub_out);
  fs::remove_all(dir);
}

// The built firmware from power-on: GDB finds the machine at the reset vector
// FFFF:0000 (linear FFFF0h), runs to memory_sizing through the monitor's label
// breakpoint, and steps over its first instruction (CLD, one byte).
TEST(GdbCommand, StockGdbRunsTheFirmwareFromResetToALabelAndStepsThere) {
  const uint32_t sizing =
      fw::linear(*FirmwareMap::load(RV785_FIRMWARE_MAP).find_label("memory_sizing"));
  const fs::path dir = temp_dir("gdb-reset");
  const uint16_t port = free_port();
  const fs::path stub_out = dir / "stub.txt";
  const std::string gdb =
      "timeout 120 gdb -batch -nx -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" +
      std::to_string(port) +
      "' -ex 'p/x $pc' -ex 'monitor break memory_sizing' -ex continue -ex 'p/x $pc' -ex "
      "'x/1xb $pc' -ex stepi -ex 'p/x $pc' -ex 'p/x $cs' -ex kill";
  const CommandResult r =
      run_command("timeout 120 " + rv785_run("--gdb " + std::to_string(port)) + " >" +
                  shell_quoted(stub_out.string()) + " 2>&1 & " + gdb + " 2>&1; wait");
  char expected[128];
  std::snprintf(expected, sizeof expected, "$1 = 0xffff0\n");
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("breakpoint 1: memory_sizing"), std::string::npos) << r.out;
  std::snprintf(expected, sizeof expected, "$2 = 0x%x\n", sizing);
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  std::snprintf(expected, sizeof expected, "0x%x:\t0xfc\n", sizing);  // CLD
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  std::snprintf(expected, sizeof expected, "$3 = 0x%x\n", sizing + 1);
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$4 = 0xf000\n"), std::string::npos) << r.out;
  EXPECT_NE(file_text(stub_out).find("stopped by the debugger;"), std::string::npos)
      << file_text(stub_out);
  fs::remove_all(dir);
}

// After a detach the machine runs on by itself to the time limit, and the
// run ends with the usual report.
TEST(GdbCommand, AfterADetachTheMachineRunsToTheTimeLimit) {
  const fs::path dir = temp_dir("gdb-detach");
  const uint16_t port = free_port();
  const fs::path stub_out = dir / "stub.txt";
  const std::string gdb =
      "timeout 120 gdb -batch -nx -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" +
      std::to_string(port) + "' -ex 'break *0xFFFF5' -ex detach";
  const CommandResult r =
      run_command("timeout 120 " +
                  rv785_run("--exec " + shell_quoted(RV785_KEYWAIT_EXE) + " --time-limit 1 --gdb " +
                            std::to_string(port)) +
                  " >" + shell_quoted(stub_out.string()) + " 2>&1 & " + gdb + " 2>&1; wait");
  const std::string report = file_text(stub_out);
  EXPECT_NE(r.out.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << r.out;
  EXPECT_NE(report.find("time limit reached; 1.0"), std::string::npos) << report;
  EXPECT_NE(report.find("KEYWAIT.EXE had not exited when the run ended"), std::string::npos)
      << report;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rv785::test
