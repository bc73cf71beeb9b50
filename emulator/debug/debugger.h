#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/breakpoint_set.h"
#include "debug/breakpoints.h"
#include "debug/interrupt_trace.h"
#include "devices/keyboard_layout.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785::debug {

// Why the debugger gave control back.
struct Stop {
  enum class Kind {
    kBreakpoint,   // `breakpoint` (an address, an interrupt entry or a port access)
    kStep,         // one instruction (or an interrupt entry) done
    kInterrupted,  // the caller's poll asked for it
    kTimeLimit,    // the run's virtual time is used up
    kHalted,       // HLT with interrupts disabled
    kPoweredOff,   // a power cut that stays off
  };
  Stop() = default;
  explicit(false) Stop(Kind k, int id = -1, std::optional<PortAccess> access = std::nullopt,
                       std::optional<uint8_t> entry = std::nullopt)
      : kind(k), breakpoint(id), port(access), vector(entry) {}

  Kind kind = Kind::kStep;
  int breakpoint = -1;             // id, for kBreakpoint
  std::optional<PortAccess> port;  // the access that hit a port breakpoint
  std::optional<uint8_t> vector;   // the entry that hit an interrupt breakpoint
};

// The machine under a debugger: breakpoints on addresses, labels, interrupt
// entries and port accesses, the interrupt trace, single steps, and keys typed
// at chosen virtual times. It hooks into the CPU (interrupt entries, and the
// instruction hook while tracing) and the bus (port accesses while a port
// breakpoint is set), and removes its hooks when destroyed. One debugger per
// machine. The GDB stub, the command line and the monitor all drive it.
class Debugger {
 public:
  // `map` (may be null) names handlers in the trace and resolves labels; it
  // must outlive the debugger.
  explicit Debugger(Machine& machine, const FirmwareMap* map = nullptr);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  Machine& machine() { return machine_; }
  const FirmwareMap* map() const { return map_; }

  // Breakpoints get ids from 1 up, never reused.
  int add(Breakpoint breakpoint);
  int add(std::string_view text) { return add(parse_breakpoint(text, map_)); }
  bool remove(int id);
  const std::map<int, Breakpoint>& breakpoints() const { return breakpoints_; }
  // The address breakpoint at a linear address, if any (the lowest id).
  std::optional<int> address_breakpoint(uint32_t linear) const;

  // Logs interrupts from now on, each line to `sink`, or to `out` (which
  // must outlive the trace).
  void trace_interrupts(InterruptTracer::LineSink sink, std::vector<InterruptMatch> filter);
  void trace_interrupts(std::ostream& out, std::vector<InterruptMatch> filter) {
    trace_interrupts([&out](std::string_view line) { out << line; }, std::move(filter));
  }

  // Taps a key (down and up, as the keyboard paces it) when the virtual
  // clock reaches `clock`; keys due together go in the order given.
  void type_key_at(uint64_t clock, Key key);
  // Does `action` at the first instruction boundary at or after `clock`, as
  // type_key_at does its key (a replayed key stroke, press or release);
  // actions due together go in the order given.
  void at_clock(uint64_t clock, std::function<void()> action);

  // Runs until a breakpoint, `limit` clocks of virtual time, a halt for good,
  // or `poll` returning true (asked every `poll_clocks` of virtual time).
  // Started at an address breakpoint, the run first leaves it.
  // With a `condition`, it is looked at after every instruction as
  // Machine::run_until does, and the run stops (kInterrupted) once it holds.
  Stop run(uint64_t limit, const std::function<bool()>& poll = {}, uint64_t poll_clocks = 80000,
           const std::function<bool()>& condition = {});
  // Executes one instruction; an interrupt taken on the way stops it at the
  // handler's first instruction. A halted CPU waits (up to `limit`) for an
  // interrupt. Breakpoints other than addresses still stop it.
  Stop step(uint64_t limit);

  // Memory as the debugger sees it (linear addresses wrap at 1 MB). Reads
  // only look (Bus::peek8): what a read would return, without raising an
  // injected I/O check or touching a device. Writes go the CPU's way: ROM
  // and absent memory ignore them.
  uint8_t peek(uint32_t linear) const;
  void poke(uint32_t linear, uint8_t value);

  // "breakpoint 2 (keyboard_interrupt) at F000:E987", "port 0060 read 1E
  // (breakpoint 1, in:60)", ...
  std::string describe(const Stop& stop) const;
  // "F000:E987 keyboard_interrupt+0000", the label only in segment F000 with a map.
  std::string where() const;

 private:
  void update_hooks();
  void on_interrupt(const Cpu& cpu, uint8_t vector, InterruptSource source);
  void on_port(const PortAccess& access);
  void deliver_keys();
  Stop finish(const RunResult& r, Stop::Kind otherwise);

  Machine& machine_;
  const FirmwareMap* map_;
  std::map<int, Breakpoint> breakpoints_;
  int next_id_ = 1;
  BreakpointSet addresses_;
  bool watch_interrupts_ = false, watch_ports_ = false;
  std::unique_ptr<InterruptTracer> tracer_;
  std::function<void(const Cpu&)> previous_trace_;
  std::vector<std::pair<uint64_t, std::function<void()>>> keys_;  // by time
  Stop pending_;                                // what a hook's request_stop() stood for
  uint64_t entries_ = 0;                        // interrupt entries seen, for single steps
};

}  // namespace rv785::debug
