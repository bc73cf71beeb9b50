// rv785 run --monitor and --fault end to end: monitor commands piped in at a
// --break stop, the end of stdin, faults from the command line with their
// one-line errors, and the faults in the run's report. These are the
// commands docs/debugging.md and docs/faults.md show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "machine/firmware_map.h"
#include "support/host_command.h"
#include "support/rv785_command.h"

namespace rv785::test {
namespace {

// The exit statuses of a run a --break ended and of one whose power stayed
// off (docs/user-guide.md, "Exit status").
constexpr int kStatusStopped = 5, kStatusPoweredOff = 6;

namespace fs = std::filesystem;

std::string keywait(const std::string& args) {
  return rv785_run("--exec " + shell_quoted(RV785_KEYWAIT_EXE) + " --key-at 0.5:a --time-limit 3 " +
                   args);
}

TEST(MonitorCommand, CommandsAtABreakpointShowTheMachineAndQEndsTheRun) {
  const CommandResult r = run_command(
      "printf 'r\\nd key_buffer_head 4\\nq\\n' | " + keywait("--break keyboard_interrupt --monitor"));
  ASSERT_EQ(r.exit_code, kStatusStopped) << r.out;
  const uint16_t handler = *FirmwareMap::load(RV785_FIRMWARE_MAP).find_label("keyboard_interrupt");
  char at[64];
  std::snprintf(at, sizeof at, "at F000:%04X keyboard_interrupt: ", handler);
  EXPECT_NE(r.out.find("rv785> r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(at), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rv785> d key_buffer_head 4\n0040:001A "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rv785> q\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stopped by the debugger;"), std::string::npos) << r.out;
}

// c goes on to the next stop (the key's release enters the handler again);
// there stdin has ended, and the run ends there as a --break stop does.
TEST(MonitorCommand, ContinueRunsToTheNextStopAndTheEndOfStdinEndsTheRunThere) {
  const CommandResult r =
      run_command("printf 'c\\n' | " + keywait("--break keyboard_interrupt --monitor"));
  ASSERT_EQ(r.exit_code, kStatusStopped) << r.out;
  size_t stops = 0;
  for (size_t at = 0; (at = r.out.find("rv785: stopped at breakpoint 1", at)) != std::string::npos;
       ++at)
    ++stops;
  EXPECT_EQ(stops, 2u) << r.out;
  EXPECT_NE(r.out.find("stopped by the debugger;"), std::string::npos) << r.out;
}

// Without --break the monitor comes at the end of the run.
TEST(MonitorCommand, WithoutABreakpointTheMonitorComesAtTheEnd) {
  const CommandResult r = run_command("printf 'pic\\n' | " + keywait("--monitor"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("rv785> pic\n8259: initialised;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("time limit reached;"), std::string::npos) << r.out;
}

TEST(FaultCommand, BadFaultsAreOneLineErrorsBeforeAnythingRuns) {
  for (const char* args :
       {"--fault bogus", "--fault power-cut@nowhere", "--fault crc:C:0:0:1", "--fault crc:A:0:0",
        "--fault stuck-bits:1:0:0", "--fault stuck-key:nokey", "--fault io-check:1234",
        "--fault power-cut:0", "--fault battery,stay-off", "--fault media-change:A",
        "--fault write-protect:A:maybe", "--fault power-cut@int:1FF"}) {
    SCOPED_TRACE(args);
    const CommandResult r = run_command(rv785_run(args), StandardError::kApart);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("rv785: --fault: fault \"", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
  }
}

// The installer on 1.01, its power cut at the opening of the shadow RAM, the
// power staying off: the run ends there, and the report lists the fault.
TEST(FaultCommand, TheReportListsTheFaultsWithTheirTimes) {
  const fs::path report =
      fs::temp_directory_path() / ("rv785-fault-report-" + std::to_string(getpid()) + ".json");
  const CommandResult r = run_command(
      shell_quoted(RV785_COMMAND) + " run --rom " + shell_quoted(RV785_FACTORY_FIRMWARE_IMAGE) +
      " --exec " + shell_quoted(RV785_INSTALLER_EXE) +
      " --fault power-cut@shadow-open,stay-off --fault stuck-key:a@60 --report " +
      shell_quoted(report.string()));
  ASSERT_EQ(r.exit_code, kStatusPoweredOff) << r.out;
  std::ifstream in(report);
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["exit"], "powered_off");
  ASSERT_EQ(j["faults"].size(), 1u) << j.dump(2);
  EXPECT_EQ(j["faults"][0]["fault"], "power-cut@shadow-open,stay-off");
  EXPECT_EQ(j["faults"][0]["event"], "power off");
  EXPECT_GT(j["faults"][0]["seconds"].get<double>(), 0.0);
  EXPECT_EQ(j["faults_armed"], nlohmann::json::array({"stuck-key:a@60"}));
  EXPECT_NE(r.out.find("fault power-cut@shadow-open,stay-off: power off at "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the power is off;"), std::string::npos) << r.out;
  fs::remove(report);
}

}  // namespace
}  // namespace rv785::test
