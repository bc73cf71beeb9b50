#include "debug/debugger.h"

#include <algorithm>
#include <cstdio>

#include "firmware_addresses.h"

namespace rv785::debug {

namespace {

uint32_t linear_of(const CpuRegisters& r) {
  return ((uint32_t{r.cs} << 4) + r.ip) & Bus::kAddressMask;
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

}  // namespace

Debugger::Debugger(Machine& machine, const FirmwareMap* map) : machine_(machine), map_(map) {
  machine_.set_breakpoints(&addresses_);
  machine_.cpu().set_interrupt_hook([this](const Cpu& cpu, uint8_t vector, InterruptSource source) {
    on_interrupt(cpu, vector, source);
  });
}

Debugger::~Debugger() {
  machine_.set_breakpoints(nullptr);
  machine_.cpu().set_interrupt_hook(nullptr);
  machine_.bus().set_port_watch(nullptr);
  if (tracer_) machine_.cpu().set_trace(previous_trace_);
}

int Debugger::add(Breakpoint breakpoint) {
  const int id = next_id_++;
  if (breakpoint.kind == Breakpoint::Kind::kAddress) addresses_.add(breakpoint.linear);
  breakpoints_.emplace(id, std::move(breakpoint));
  update_hooks();
  return id;
}

bool Debugger::remove(int id) {
  const auto it = breakpoints_.find(id);
  if (it == breakpoints_.end()) return false;
  const Breakpoint gone = it->second;
  breakpoints_.erase(it);
  if (gone.kind == Breakpoint::Kind::kAddress && !address_breakpoint(gone.linear))
    addresses_.remove(gone.linear);
  update_hooks();
  return true;
}

std::optional<int> Debugger::address_breakpoint(uint32_t linear) const {
  for (const auto& [id, b] : breakpoints_)
    if (b.kind == Breakpoint::Kind::kAddress && b.linear == (linear & Bus::kAddressMask)) return id;
  return std::nullopt;
}

void Debugger::update_hooks() {
  const bool ports = std::any_of(breakpoints_.begin(), breakpoints_.end(), [](const auto& b) {
    return b.second.kind == Breakpoint::Kind::kPort;
  });
  if (ports != watch_ports_) {
    watch_ports_ = ports;
    machine_.bus().set_port_watch(
        ports ? std::function<void(const PortAccess&)>([this](const PortAccess& a) { on_port(a); })
              : nullptr);
  }
}

void Debugger::trace_interrupts(InterruptTracer::LineSink sink,
                                std::vector<InterruptMatch> filter) {
  InterruptTracer::Labeller labeller;
  if (map_)
    labeller = [this](uint16_t cs, uint16_t ip) {
      if (cs != fw::kFirmwareSegment) return std::string();
      std::string label = map_->label_at(ip);
      if (label.ends_with("+0000")) label.resize(label.size() - 5);
      return label;
    };
  const bool first = !tracer_;
  tracer_ =
      std::make_unique<InterruptTracer>(std::move(sink), std::move(filter), std::move(labeller));
  if (first) {
    // Chained after whatever instruction hook is set (the --trace file).
    previous_trace_ = machine_.cpu().trace();
    machine_.cpu().set_trace([this](const Cpu& cpu) {
      if (previous_trace_) previous_trace_(cpu);
      tracer_->instruction(machine_.clock().now, cpu.regs());
    });
  }
}

void Debugger::type_key_at(uint64_t clock, Key key) {
  at_clock(clock, [this, key] { machine_.keyboard().stroke(key); });
}

void Debugger::at_clock(uint64_t clock, std::function<void()> action) {
  const auto at = std::upper_bound(keys_.begin(), keys_.end(), clock,
                                   [](uint64_t c, const auto& k) { return c < k.first; });
  keys_.insert(at, {clock, std::move(action)});
}

void Debugger::deliver_keys() {
  size_t due = 0;
  while (due < keys_.size() && keys_[due].first <= machine_.clock().now) ++due;
  if (due == 0) return;
  // Taken off first: an action may add another.
  std::vector<std::pair<uint64_t, std::function<void()>>> now(
      std::make_move_iterator(keys_.begin()),
      std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(due)));
  keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(due));
  for (auto& [clock, action] : now) action();
}

void Debugger::on_interrupt(const Cpu& cpu, uint8_t vector, InterruptSource source) {
  ++entries_;
  const CpuRegisters& r = cpu.regs();
  const auto ah = static_cast<uint8_t>(r.ax >> 8);
  if (tracer_) {
    // The vector as the CPU is about to read it.
    auto word = [this](uint32_t at) {
      return static_cast<uint16_t>(peek(at) | (peek(at + 1) << 8));
    };
    const uint16_t ip = word(vector * 4u), cs = word(vector * 4u + 2);
    tracer_->entry(machine_.clock().now, r, vector, source, cs, ip);
  }
  for (const auto& [id, b] : breakpoints_) {
    if (b.kind == Breakpoint::Kind::kInterrupt && b.interrupt.matches(vector, ah)) {
      pending_ = {Stop::Kind::kBreakpoint, id, std::nullopt, vector};
      machine_.request_stop();
      return;
    }
  }
}

void Debugger::on_port(const PortAccess& a) {
  for (const auto& [id, b] : breakpoints_) {
    if (b.kind == Breakpoint::Kind::kPort && a.port >= b.first_port && a.port <= b.last_port &&
        (a.is_write ? b.on_write : b.on_read)) {
      pending_ = {Stop::Kind::kBreakpoint, id, a, std::nullopt};
      machine_.request_stop();
      return;
    }
  }
}

Stop Debugger::finish(const RunResult& r, Stop::Kind otherwise) {
  switch (r.reason) {
    case StopReason::kStopped:
      return pending_;
    case StopReason::kBreakpoint:
      if (otherwise == Stop::Kind::kStep) return {Stop::Kind::kStep};
      return {Stop::Kind::kBreakpoint,
              address_breakpoint(linear_of(machine_.cpu().regs())).value_or(-1)};
    case StopReason::kHalted:
      return {Stop::Kind::kHalted};
    case StopReason::kPoweredOff:
      return {Stop::Kind::kPoweredOff};
    case StopReason::kTimeLimit:
    case StopReason::kCondition:
      break;
  }
  return {otherwise};
}

Stop Debugger::run(uint64_t limit, const std::function<bool()>& poll, uint64_t poll_clocks,
                   const std::function<bool()>& condition) {
  Clock& clock = machine_.clock();
  const uint64_t end =
      limit > Scheduler::kNever - clock.now ? Scheduler::kNever : clock.now + limit;
  // A stop the debugger's own watches did not ask for: another watch's.
  pending_ = {Stop::Kind::kInterrupted};
  for (;;) {
    deliver_keys();
    if (clock.now >= end) return {Stop::Kind::kTimeLimit};
    uint64_t slice_end = end;
    if (!keys_.empty()) slice_end = std::min(slice_end, keys_.front().first);
    if (poll) slice_end = std::min(slice_end, clock.now + std::max<uint64_t>(poll_clocks, 1));
    const RunResult r = condition
                            ? machine_.run_until(std::nullopt, condition, slice_end - clock.now)
                            : machine_.run_for(slice_end - clock.now);
    if (r.reason == StopReason::kCondition) return {Stop::Kind::kInterrupted};
    if (r.reason != StopReason::kTimeLimit) return finish(r, Stop::Kind::kTimeLimit);
    if (poll && poll()) return {Stop::Kind::kInterrupted};
  }
}

Stop Debugger::step(uint64_t limit) {
  deliver_keys();
  pending_ = {Stop::Kind::kInterrupted};
  const uint64_t instructions = machine_.cpu().instructions(), entries = entries_;
  const RunResult r = machine_.run_until(
      std::nullopt,
      [&] { return machine_.cpu().instructions() != instructions || entries_ != entries; }, limit);
  if (r.reason == StopReason::kTimeLimit) return {Stop::Kind::kTimeLimit};
  return finish(r, Stop::Kind::kStep);
}

uint8_t Debugger::peek(uint32_t linear) const {
  return machine_.bus().peek8(linear);
}

void Debugger::poke(uint32_t linear, uint8_t value) {
  machine_.bus().write8(linear, value);
}

std::string Debugger::where() const {
  const CpuRegisters& r = machine_.cpu().regs();
  std::string s = hex4(r.cs) + ":" + hex4(r.ip);
  if (map_ && r.cs == fw::kFirmwareSegment) {
    std::string label = map_->label_at(r.ip);
    if (label.ends_with("+0000")) label.resize(label.size() - 5);
    if (!label.empty()) s += " " + label;
  }
  return s;
}

std::string Debugger::describe(const Stop& stop) const {
  auto name = [&](int id) {
    const auto it = breakpoints_.find(id);
    return "breakpoint " + std::to_string(id) +
           (it != breakpoints_.end() ? " (" + it->second.text + ")" : "");
  };
  switch (stop.kind) {
    case Stop::Kind::kBreakpoint: {
      std::string s = name(stop.breakpoint);
      if (stop.port) {
        char buf[48];
        std::snprintf(buf, sizeof buf, ": port %04X %s %02X", stop.port->port,
                      stop.port->is_write ? "written" : "read", stop.port->value);
        s += buf;
      } else if (stop.vector) {
        char buf[48];
        std::snprintf(buf, sizeof buf, ": INT %02X AH=%02X", *stop.vector,
                      static_cast<unsigned>(machine_.cpu().regs().ax >> 8));
        s += buf;
      }
      return s + ", at " + where();
    }
    case Stop::Kind::kStep:
      return "stepped to " + where();
    case Stop::Kind::kInterrupted:
      return "interrupted at " + where();
    case Stop::Kind::kTimeLimit:
      return "time limit reached at " + where();
    case Stop::Kind::kHalted:
      return "halted (HLT with interrupts disabled) at " + where();
    case Stop::Kind::kPoweredOff:
      return "the power is off";
  }
  return "";
}

}  // namespace rv785::debug
