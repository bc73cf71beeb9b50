#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "debug/gdb_server.h"
#include "debug/trace_log.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785::debug {

// The debugging options of `rv785 run` (declared with the others in
// frontend/run_options.cpp).
struct DebugOptions {
  std::optional<std::string> trace_ints;  // the filter: "all", "13,10:0E"
  std::string trace_ints_file;            // empty: stderr
  std::vector<std::string> breaks;        // breakpoint texts
  std::vector<std::string> keys_at;       // "SECONDS:KEY"
  int gdb_port = -1;                      // -1: no stub

  bool active() const {
    return trace_ints || !trace_ints_file.empty() || !breaks.empty() || !keys_at.empty() ||
           gdb_port >= 0;
  }
};

// A run of `rv785 run` under the debugger. Built after the machine is
// prepared (and after the --trace hook is set, which it keeps).
class DebugRun {
 public:
  // Throws std::runtime_error (BreakpointError, ServerError) with a message
  // for the command's one line. `map` may be null (no labels then); `log`
  // takes the stop reports (the command's stderr); the interrupt trace goes to
  // `interrupt_log` (which the caller opens, bounds and finishes), else to `log`.
  DebugRun(Machine& machine, const DebugOptions& options, std::optional<FirmwareMap> map,
           std::ostream& log, TraceLog* interrupt_log = nullptr);

  // Runs up to `clocks`: to the address `until` (kBreakpoint), a breakpoint
  // of the options or of the monitor (kStopped, reported on the log and kept
  // as last_stop()), a halt for good or the time. With --gdb, the first run
  // is GDB's instead: it waits for GDB to connect, serves it and ends when it
  // kills or the time is up (kStopped, kTimeLimit), or when it detaches
  // (kTimeLimit, with clocks left: later runs go on without GDB). A stop the
  // debugger did not ask for (Machine::request_stop from another watch) ends
  // it with kCondition.
  RunResult run(std::optional<uint32_t> until, uint64_t clocks);
  Debugger& debugger() { return *debugger_; }
  // Whether the next run is GDB's (--gdb, not served yet), and whether GDB
  // ended its session with a kill (or the host ended it).
  bool gdb_next() const { return options_.gdb_port >= 0 && !served_; }
  bool gdb_killed() const { return killed_; }
  // What the host does while GDB has the machine (gdb_server.h); none: GDB
  // alone runs the machine.
  void set_host_turn(gdb::HostTurn turn) { host_turn_ = std::move(turn); }
  // The last stop at a breakpoint, as the log had it: "breakpoint 1
  // (keyboard_interrupt), at F000:D4A7 keyboard_interrupt".
  const std::string& last_stop() const { return last_stop_; }

 private:
  Machine& machine_;
  const DebugOptions& options_;
  std::optional<FirmwareMap> map_;
  std::ostream& log_;
  std::unique_ptr<Debugger> debugger_;
  gdb::HostTurn host_turn_;
  std::string last_stop_;
  bool served_ = false, killed_ = false;
};

// Parses "SECONDS:KEY" (KEY as the keyboard names keys: a, enter, f1,
// left_shift); throws std::runtime_error.
std::pair<double, Key> parse_key_at(const std::string& text);

}  // namespace rv785::debug
