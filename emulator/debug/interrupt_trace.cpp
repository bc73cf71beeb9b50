#include "debug/interrupt_trace.h"

#include <cstdio>

namespace rv785::debug {

namespace {

const char* source_name(InterruptSource s) {
  switch (s) {
    case InterruptSource::kSoftware:
      return "software";
    case InterruptSource::kExternal:
      return "hardware";
    case InterruptSource::kNmi:
      return "nmi";
    case InterruptSource::kException:
      return "exception";
  }
  return "?";
}

std::string address(uint16_t cs, uint16_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", cs, ip);
  return buf;
}

}  // namespace

InterruptTracer::InterruptTracer(LineSink sink, std::vector<InterruptMatch> filter,
                                 Labeller labeller)
    : sink_(std::move(sink)), filter_(std::move(filter)), labeller_(std::move(labeller)) {}

bool InterruptTracer::wanted(uint8_t vector, uint8_t ah) const {
  if (filter_.empty()) return true;
  for (const InterruptMatch& m : filter_)
    if (m.matches(vector, ah)) return true;
  return false;
}

std::string InterruptTracer::line_start(uint64_t clock, size_t depth) const {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%12llu ", static_cast<unsigned long long>(clock));
  return buf + std::string(2 * depth, ' ');
}

std::string InterruptTracer::registers(const CpuRegisters& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf,
                "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X DS=%04X ES=%04X "
                "SS=%04X CF=%d",
                r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.sp, r.ds, r.es, r.ss,
                (r.flags & cpu_flags::kCF) ? 1 : 0);
  return buf + std::string("\n");
}

void InterruptTracer::entry(uint64_t clock, const CpuRegisters& regs, uint8_t vector,
                            InterruptSource source, uint16_t handler_cs, uint16_t handler_ip) {
  // An entry at the very boundary a return reached (an interrupt due as the
  // handler returned) comes after that return.
  instruction(clock, regs);
  const auto ah = static_cast<uint8_t>(regs.ax >> 8);
  if (open_.size() == kDepth) open_.erase(open_.begin());
  const bool logged = wanted(vector, ah);
  if (logged) {
    std::string line = line_start(clock, open_.size());
    char buf[64];
    std::snprintf(buf, sizeof buf, "INT %02X AH=%02X %s from ", vector, ah, source_name(source));
    line += buf + address(regs.cs, regs.ip) + " -> " + address(handler_cs, handler_ip);
    if (labeller_) {
      const std::string label = labeller_(handler_cs, handler_ip);
      if (!label.empty()) line += ' ' + label;
    }
    sink_(line + "  " + registers(regs));
  }
  open_.push_back({vector, ah, regs.cs, regs.ip, regs.ss, regs.sp, clock, logged});
}

void InterruptTracer::returned(uint64_t clock, const CpuRegisters& regs) {
  // The innermost open entry this return belongs to; those inside it never
  // returned. An interrupt taken right as another returned ends on the same
  // frame, so every open entry with this frame returns here, innermost first.
  while (!open_.empty() && returns_here(regs)) {
    const Open o = open_.back();
    open_.pop_back();
    const bool here = o.ip == regs.ip && o.cs == regs.cs && o.sp == regs.sp && o.ss == regs.ss;
    if (!o.logged) continue;
    const std::string start = line_start(clock, open_.size());
    char buf[64];
    if (!here) {
      std::snprintf(buf, sizeof buf, "END %02X AH=%02X without a return\n", o.vector, o.ah);
      sink_(start + buf);
      continue;
    }
    std::snprintf(buf, sizeof buf, "RET %02X AH=%02X to ", o.vector, o.ah);
    sink_(start + buf + address(o.cs, o.ip) + " after " + std::to_string(clock - o.clock) +
          " clocks  " + registers(regs));
  }
}

}  // namespace rv785::debug
