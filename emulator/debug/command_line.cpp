#include "debug/command_line.h"

#include <cstdio>
#include <stdexcept>

#include "debug/gdb_server.h"

namespace rv785::debug {

namespace {

// How long the stub waits for GDB to connect, in host time.
constexpr int kAcceptMs = 60000;

std::string registers_line(const CpuRegisters& r) {
  char buf[160];
  std::snprintf(
      buf, sizeof buf,
      "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X DS=%04X ES=%04X SS=%04X "
      "CS=%04X IP=%04X FLAGS=%04X",
      r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.sp, r.ds, r.es, r.ss, r.cs, r.ip, r.flags);
  return buf;
}

}  // namespace

std::pair<double, Key> parse_key_at(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    throw std::runtime_error("--key-at \"" + text + "\" is not SECONDS:KEY");
  double seconds = -1;
  try {
    size_t used = 0;
    seconds = std::stod(text.substr(0, colon), &used);
    if (used != colon) seconds = -1;
  } catch (const std::exception&) {
  }
  if (!(seconds >= 0 && seconds <= 86400))
    throw std::runtime_error("--key-at \"" + text + "\": the time must be 0-86400 s");
  const std::optional<Key> key = key_from_name(text.substr(colon + 1));
  if (!key)
    throw std::runtime_error("--key-at \"" + text + "\": no key named \"" + text.substr(colon + 1) +
                             "\"");
  return {seconds, *key};
}

DebugRun::DebugRun(Machine& machine, const DebugOptions& options, std::optional<FirmwareMap> map,
                   std::ostream& log, TraceLog* interrupt_log)
    : machine_(machine), options_(options), map_(std::move(map)), log_(log) {
  if (!options_.trace_ints_file.empty() && !options_.trace_ints)
    throw std::runtime_error("--trace-ints-file needs --trace-ints");
  debugger_ = std::make_unique<Debugger>(machine_, map_ ? &*map_ : nullptr);
  for (const std::string& text : options_.breaks) debugger_->add(text);
  for (const std::string& text : options_.keys_at) {
    const auto [seconds, key] = parse_key_at(text);
    debugger_->type_key_at(
        machine_.clock().now + static_cast<uint64_t>(seconds * machine_.clock().cpu_hz), key);
  }
  if (options_.trace_ints) {
    const std::vector<InterruptMatch> filter = parse_interrupt_filter(*options_.trace_ints);
    if (interrupt_log)
      debugger_->trace_interrupts(
          [interrupt_log](std::string_view line) { interrupt_log->write(line); }, filter);
    else
      debugger_->trace_interrupts(log_, filter);
  }
}

RunResult DebugRun::run(std::optional<uint32_t> until, uint64_t clocks) {
  const uint64_t start = machine_.clock().now;
  if (options_.gdb_port >= 0 && !served_) {
    served_ = true;
    gdb::Server server(static_cast<uint16_t>(options_.gdb_port));
    log_ << "rv785: waiting for GDB on 127.0.0.1:" << server.port() << std::endl;
    gdb::Session session(*debugger_, clocks);
    const gdb::Session::State end = server.serve(session, kAcceptMs, host_turn_);
    const uint64_t used = machine_.clock().now - start;
    if (end == gdb::Session::State::kKilled) {
      killed_ = true;
      return {StopReason::kStopped, used};
    }
    // Exited (the time is up) or detached: the machine goes on by itself
    // from the next run (the session took GDB's breakpoints with it).
    return {StopReason::kTimeLimit, used};
  }
  std::optional<int> target;
  if (until) {
    Breakpoint b;
    b.linear = *until & Bus::kAddressMask;
    b.text = "the run's end address";
    target = debugger_->add(b);
  }
  const Stop stop = debugger_->run(clocks, {}, 80000);
  if (target) debugger_->remove(*target);
  const uint64_t used = machine_.clock().now - start;
  switch (stop.kind) {
    case Stop::Kind::kBreakpoint:
      if (target && stop.breakpoint == *target) return {StopReason::kBreakpoint, used};
      last_stop_ = debugger_->describe(stop);
      log_ << "rv785: stopped at " << last_stop_ << " after " << machine_.clock().now
           << " clocks\nrv785: " << registers_line(machine_.cpu().regs()) << '\n';
      return {StopReason::kStopped, used};
    case Stop::Kind::kHalted:
      return {StopReason::kHalted, used};
    case Stop::Kind::kPoweredOff:
      return {StopReason::kPoweredOff, used};
    case Stop::Kind::kInterrupted:
      return {StopReason::kCondition, used};
    default:
      return {StopReason::kTimeLimit, used};
  }
}

}  // namespace rv785::debug
