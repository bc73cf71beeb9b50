#pragma once
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "debug/command_line.h"
#include "debug/monitor.h"
#include "debug/monitor_server.h"
#include "frontend/front_end.h"
#include "frontend/input_record.h"
#include "frontend/run_report.h"
#include "frontend/step_runner.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785 {

// What a headless run needs beyond the machine.
struct HeadlessSetup {
  double time_limit = 0;                       // virtual seconds from the start, more than 0
  std::vector<RunStep> steps;                  // run in order (frontend/step_runner.h)
  const FirmwareMap* map = nullptr;            // the running firmware's labels
  const debug::DebugOptions* debug = nullptr;  // the debugger's options; null: none
  debug::TraceLog* interrupt_log = nullptr;    // where --trace-ints goes; null: `log`
  // --monitor: commands read from `monitor_in` at a --break stop (else at the
  // end), answered on `monitor_out`; echoed there when they were piped in.
  bool monitor = false;
  std::istream* monitor_in = nullptr;
  std::ostream* monitor_out = nullptr;
  bool echo_commands = false;
  std::ostream* log = nullptr;  // the debugger's stop reports
  // A serial endpoint that something can arrive on at any moment: virtual
  // time then keeps level with the host's, so that time-outs last as long
  // for the far end as for the machine.
  bool live = false;
  const std::vector<RecordedKey>* replay = nullptr;  // keys fed at their clocks
  // --monitor-listen: the monitor's clients, served between the slices; the
  // run goes through the debugger so that their breakpoints hold.
  debug::MonitorServer* monitor_server = nullptr;
  ProgramReport* program = nullptr;  // a --exec program: when it restarts the machine
  InterruptPoll interrupted{};
};

// The machine run without a screen of its own, as fast as it goes (or level
// with the host's clock): the steps of a scripted run, the replay of a
// recording, the debugger with --break and --gdb, the monitor on the console.
// It also counts the starts of the self test for the report.
class HeadlessFrontEnd final : public FrontEnd {
 public:
  // Throws std::runtime_error with a one-line reason (a debugger option refused).
  HeadlessFrontEnd(Machine& machine, HeadlessSetup setup);
  ~HeadlessFrontEnd() override;

  RunEnd run() override;

  const StepRunner& steps() const { return steps_; }
  // The starts of the firmware's self test: the power-on's and each restart's.
  unsigned resets() const { return resets_; }

 private:
  RunResult run_slice(std::optional<uint32_t> breakpoint, uint64_t clocks);
  void feed(const RecordedKey& key);
  void feed_replay();
  uint64_t next_replayed_clock() const;
  bool monitor_session();  // true: the run is to end
  // The monitor socket's clients; true when one asked the run to end. Adds
  // the host time the machine stood held to `held`.
  bool serve_monitor_clients(std::chrono::steady_clock::duration& held);

  Machine& machine_;
  HeadlessSetup setup_;
  StepRunner steps_;
  const debug::DebugOptions no_debug_options_{};
  std::unique_ptr<debug::DebugRun> debugging_;
  std::unique_ptr<debug::Monitor> socket_monitor_;  // the monitor socket's engine
  size_t next_replayed_ = 0;
  unsigned resets_ = 0;
  bool stdin_open_ = true, monitored_ = false;
};

}  // namespace rv785
