#include "frontend/headless.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "debug/monitor.h"
#include "firmware_addresses.h"

namespace rv785 {

namespace {

// The slice of virtual time the run goes between two looks at the screen
// (for programs that write display memory themselves) and at the signals.
constexpr uint64_t kSlicesPerSecond = 100;

// The interrupt controller's first initialisation word: port 20h with bit 4.
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kIcw1 = 0x10;

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(Machine& machine, HeadlessSetup setup)
    : machine_(machine), setup_(std::move(setup)), steps_(machine, setup_.steps, setup_.map) {
  // Every start of the self test passes the standard entry F000:E05B, whose
  // chip set-up is the one place the firmware initialises the interrupt
  // controller: an ICW1 from segment F000 counts a start. Counting there
  // costs nothing while the CPU runs, where a breakpoint at F000:E05B would
  // take the CPU through the whole run one instruction at a time.
  machine_.set_port_write_watch(kPicCommandPort, [this](uint8_t value) {
    if ((value & kIcw1) && machine_.cpu().regs().cs == fw::kFirmwareSegment) ++resets_;
  });
  if ((setup_.debug && setup_.debug->active()) || setup_.monitor_server) {
    debugging_ = std::make_unique<debug::DebugRun>(
        machine_, setup_.debug ? *setup_.debug : no_debug_options_,
        setup_.map ? std::optional<FirmwareMap>(*setup_.map) : std::nullopt, *setup_.log,
        setup_.interrupt_log);
    // A signal ends the run while GDB has the machine too.
    debugging_->set_host_turn(
        [this](bool) { return !(setup_.interrupted && setup_.interrupted()); });
    // Under the debugger the replayed keys come through it, each at its
    // clock whoever runs the machine then (GDB, the monitor, the run).
    if (setup_.replay) {
      for (const RecordedKey& k : *setup_.replay)
        debugging_->debugger().at_clock(k.clock, [this, k] { feed(k); });
      next_replayed_ = setup_.replay->size();
    }
    if (setup_.monitor_server)
      socket_monitor_ = std::make_unique<debug::Monitor>(debugging_->debugger());
  }
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
  machine_.set_port_write_watch(kPicCommandPort, nullptr);
}

RunResult HeadlessFrontEnd::run_slice(std::optional<uint32_t> breakpoint, uint64_t clocks) {
  return debugging_ ? debugging_->run(breakpoint, clocks)
                    : machine_.run_until(breakpoint, nullptr, clocks);
}

uint64_t HeadlessFrontEnd::next_replayed_clock() const {
  return setup_.replay && next_replayed_ < setup_.replay->size()
             ? (*setup_.replay)[next_replayed_].clock
             : ~uint64_t{0};
}

void HeadlessFrontEnd::feed(const RecordedKey& k) {
  Keyboard& keyboard = machine_.keyboard();
  if (k.action == KeyAction::kPress)
    keyboard.press(k.key);
  else if (k.action == KeyAction::kRelease)
    keyboard.release(k.key);
  else
    keyboard.stroke(k.key, k.shift, k.ctrl, k.alt);
}

// Every stroke recorded up to now, in order, as they were fed.
void HeadlessFrontEnd::feed_replay() {
  if (!setup_.replay) return;
  for (; next_replayed_ < setup_.replay->size() &&
         (*setup_.replay)[next_replayed_].clock <= machine_.clock().now;
       ++next_replayed_)
    feed((*setup_.replay)[next_replayed_]);
}

// --monitor: commands from the console, answered there, until c, q or the end
// of the input; true when the run is to end there (q, or the input ended: the
// run then goes on as without --monitor, which a --break stop ends).
bool HeadlessFrontEnd::monitor_session() {
  monitored_ = true;
  if (!stdin_open_ || !setup_.monitor_in) return false;
  std::unique_ptr<debug::Monitor> monitor =
      debugging_ ? std::make_unique<debug::Monitor>(debugging_->debugger())
                 : std::make_unique<debug::Monitor>(machine_, setup_.map);
  std::ostream& out = *setup_.monitor_out;
  for (;;) {
    out << "rv785> " << std::flush;
    std::string line;
    if (!std::getline(*setup_.monitor_in, line)) {
      out << '\n';
      stdin_open_ = false;
      return true;
    }
    // Commands piped in are shown after the prompt, as if typed.
    if (setup_.echo_commands) out << line << '\n';
    const auto first = line.find_first_not_of(" \t\r");
    const std::string word = first == std::string::npos
                                 ? ""
                                 : line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (word == "c" || word == "continue") return false;
    if (word == "q" || word == "quit") return true;
    out << monitor->execute(line) << std::flush;
  }
}

bool HeadlessFrontEnd::serve_monitor_clients(std::chrono::steady_clock::duration& held) {
  debug::MonitorServer* server = setup_.monitor_server;
  if (!server) return false;
  server->serve(*socket_monitor_, 0);
  const auto since = std::chrono::steady_clock::now();
  while (server->held() && !server->quit() && !(setup_.interrupted && setup_.interrupted()))
    server->serve(*socket_monitor_, 20);
  held += std::chrono::steady_clock::now() - since;
  return server->quit();
}

RunEnd HeadlessFrontEnd::run() {
  Clock& clock = machine_.clock();
  const uint64_t end = clock.now + static_cast<uint64_t>(setup_.time_limit * clock.cpu_hz);
  const bool gdb = setup_.debug && setup_.debug->gdb_port >= 0;
  const auto host_start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration held{};  // by the monitor's clients: no time to catch up
  const uint64_t virtual_start = clock.now;
  // A program started in place of DOS: the run notes when it restarts the
  // machine (a jump to the standard entry).
  std::optional<uint32_t> breakpoint;
  if (setup_.program) breakpoint = fw::linear(fw::kStandardEntry);
  const auto interrupted = [this] { return setup_.interrupted && setup_.interrupted(); };
  RunEnd how = RunEnd::kTimeLimit;
  for (;;) {
    if (interrupted()) {
      how = RunEnd::kInterrupted;
      break;
    }
    if (serve_monitor_clients(held)) {
      how = RunEnd::kStopped;
      break;
    }
    steps_.act();
    feed_replay();
    if (steps_.failed() || steps_.goal_met()) {
      how = steps_.failed() ? RunEnd::kStepFailed : RunEnd::kUntilMet;
      break;
    }
    const uint64_t now = clock.now;
    if (now >= end) break;
    // GDB gets the whole run at once; otherwise slices, ending where a timed
    // step or a replayed key is due.
    uint64_t until = gdb ? end : std::min(end, now + clock.cpu_hz / kSlicesPerSecond);
    until = std::min(
        {until, std::max(now + 1, steps_.next_moment()), std::max(now + 1, next_replayed_clock())});
    const RunResult r = run_slice(breakpoint, until - now);
    if (r.reason == StopReason::kHalted) {
      how = RunEnd::kHalted;
      break;
    }
    if (r.reason == StopReason::kPoweredOff) {
      how = RunEnd::kPoweredOff;
      break;
    }
    if (r.reason == StopReason::kBreakpoint) {
      // A program that restarts the machine jumps to the standard entry; the
      // firmware's start-up then runs for the rest of the time. The power's
      // return passes there too: that is no restart by the program.
      const auto& log = machine_.faults().log();
      if (std::none_of(log.begin(), log.end(), [](const auto& e) { return e.what == "power off"; }))
        setup_.program->restarted_at = clock.now;
      breakpoint.reset();
      continue;
    }
    // --hardware-rules strict: the first rule broken ends the run there.
    if (r.reason == StopReason::kStopped && machine_.hardware_rules().stopped_the_run()) {
      how = RunEnd::kHardwareRule;
      break;
    }
    // A stop the steps asked for (the debugger passes those on as kCondition).
    if (r.reason == StopReason::kCondition || (r.reason == StopReason::kStopped && !debugging_)) {
      steps_.take_stop();
      continue;
    }
    if (r.reason == StopReason::kStopped) {  // a --break, or GDB's kill
      // The monitor takes the stops once GDB has let go of the machine; with
      // the monitor socket, its clients do.
      if (setup_.monitor_server && !debugging_->gdb_killed()) {
        setup_.monitor_server->stopped("stopped at " + debugging_->last_stop());
        continue;
      }
      if (setup_.monitor && !debugging_->gdb_killed() && !monitor_session()) continue;
      how = interrupted() ? RunEnd::kInterrupted : RunEnd::kStopped;  // a signal ends the read
      break;
    }
    steps_.slice_ended();
    if (setup_.live)
      std::this_thread::sleep_until(
          host_start + held +
          std::chrono::nanoseconds(clock.nanoseconds(clock.now - virtual_start)));
  }
  if (setup_.monitor && !monitored_ && how != RunEnd::kInterrupted) monitor_session();
  // The debugger's hooks go before the run finishes (which closes its trace).
  debugging_.reset();
  return how;
}

}  // namespace rv785
