#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.h"
#include "debug/breakpoints.h"

namespace rv785::debug {

// Logs interrupt entries and their returns, one line each:
//
//   CLOCK INT VV AH=xx SOURCE from CS:IP -> HANDLER(CS:IP label) REGISTERS
//   CLOCK RET VV AH=xx to CS:IP after N clocks REGISTERS
//
// with REGISTERS = AX BX CX DX SI DI BP SP DS ES SS and CF, and nested
// entries indented two blanks per level. A return is the moment the CPU is
// back at the address the entry pushed with the stack where it was before the
// entry (IRET, or RETF 2 that keeps the handler's flags, or anything else
// that ends the same way). An entry whose handler leaves by another way (a
// jump to a restart, a new stack) stays open; when an outer one returns, the
// inner ones are logged as "END VV ... without a return". At most kDepth
// entries are kept open (the oldest is forgotten).
class InterruptTracer {
 public:
  static constexpr size_t kDepth = 64;
  // Names an address of segment F000 ("video_service+0004"); may be empty.
  using Labeller = std::function<std::string(uint16_t cs, uint16_t ip)>;
  // Takes each line whole, with its newline.
  using LineSink = std::function<void(std::string_view line)>;

  // `filter` empty: every interrupt.
  InterruptTracer(LineSink sink, std::vector<InterruptMatch> filter, Labeller labeller = {});

  // An interrupt entry: `regs` as the CPU holds them before it pushes the
  // return frame, `handler_cs:ip` the vector's contents.
  void entry(uint64_t clock, const CpuRegisters& regs, uint8_t vector, InterruptSource source,
             uint16_t handler_cs, uint16_t handler_ip);
  // Before each instruction (and at each entry): logs the returns that
  // have happened.
  void instruction(uint64_t clock, const CpuRegisters& regs) {
    if (open_.empty() || !returns_here(regs)) return;
    returned(clock, regs);
  }
  size_t open_entries() const { return open_.size(); }

 private:
  struct Open {
    uint8_t vector, ah;
    uint16_t cs, ip, ss, sp;  // where the return lands
    uint64_t clock;
    bool logged;
  };
  bool returns_here(const CpuRegisters& regs) const {
    for (const Open& o : open_)
      if (o.ip == regs.ip && o.cs == regs.cs && o.sp == regs.sp && o.ss == regs.ss) return true;
    return false;
  }
  void returned(uint64_t clock, const CpuRegisters& regs);
  bool wanted(uint8_t vector, uint8_t ah) const;
  std::string line_start(uint64_t clock, size_t depth) const;
  static std::string registers(const CpuRegisters& regs);

  LineSink sink_;
  std::vector<InterruptMatch> filter_;
  Labeller labeller_;
  std::vector<Open> open_;
};

}  // namespace rv785::debug
