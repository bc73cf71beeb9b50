// The processor outside the instructions: reset, the fetch window, the run
// loops, interrupt recognition and entry. The decoder and the instruction
// bodies are in decoder.cpp and ops_*.h.
#include "cpu/cpu.h"

#include <cstdio>
#include <cstdlib>

#include "cpu/cpu_inline.h"
#include "cpu/timing.h"

namespace rv785 {

using namespace cpu_flags;
namespace t = timing;

Cpu::Cpu(Bus& bus, Clock& clock) : bus_(bus), clock_(clock) {
  reset();
}

void Cpu::reset() {
  // INTR is an input driven from outside: the interrupt controller keeps its
  // level across a reset of the processor and reports only changes.
  const bool intr_line = state_.intr_line;
  state_ = CpuState{};
  state_.intr_line = intr_line;
  state_.regs.cs = 0xFFFF;
  close_fetch_window();
  state_.regs.flags = kFixedOnes;
  arith_ = 0;  // a device may reset the processor in the middle of a run
  stop_requested_ = false;
  update_slow();
}

[[gnu::noinline]] void Cpu::refill_fetch_window() {
  const CpuRegisters& r = state_.regs;
  const uint32_t lin = linear(r.cs, r.ip);
  window_generation_ = bus_.map_generation();
  window_cs_ = r.cs;
  ip_live_ = true;
  if (const uint8_t* page = bus_.read_page(lin)) {
    const uint32_t in_page = lin & (Bus::kPageSize - 1);
    const uint32_t to_page_end = Bus::kPageSize - in_page;
    const uint32_t to_segment_end = 0x10000u - r.ip;
    const uint32_t available = to_page_end < to_segment_end ? to_page_end : to_segment_end;
    if (available >= kLongestTail) {
      pc_ = page + in_page;
      window_limit_ = pc_ + (available - kLongestTail + 1);
      page_start_ = page;
      ip_origin_ = reinterpret_cast<uintptr_t>(pc_) - r.ip;
      // IP 0 may lie inside the page: below it is the end of the segment.
      window_start_ = ip_origin_ > reinterpret_cast<uintptr_t>(page)
                          ? reinterpret_cast<const uint8_t*>(ip_origin_)
                          : page;
      fetch_limit_ = slow_ ? nullptr : window_limit_;
      return;
    }
  }
  // Too close to a page or segment end, or not directly mapped: the next
  // bytes (offsets wrapping in the segment) serve this one instruction.
  for (unsigned i = 0; i < kLongestTail; ++i) {
    fetch_buffer_[i] = bus_.read8(linear(r.cs, static_cast<uint16_t>(r.ip + i)));
  }
  pc_ = fetch_buffer_.data();
  fetch_limit_ = window_limit_ = nullptr;
  page_start_ = window_start_ = nullptr;
  ip_origin_ = reinterpret_cast<uintptr_t>(pc_) - r.ip;
}

bool Cpu::window_still_valid() const {
  return ip_live_ && core_ == CpuCore::kFast && window_generation_ == bus_.map_generation() &&
         state_.regs.cs == window_cs_ && state_.regs.ip == ip_of(pc_);
}

// An open window must still read the page the bus maps at CS:IP: every
// change of the map goes through a port access (which closes the window when
// the map changed) or happens between runs. A change made any other way, by
// a memory handler for instance, would run stale bytes; this check stops it.
void Cpu::check_fetch_window(const uint8_t* pc) const {
  const uint32_t lin = linear(state_.regs.cs, ip_of(pc));
  if (!ip_live_ || window_generation_ != bus_.map_generation() || window_cs_ != state_.regs.cs ||
      bus_.read_page(lin) != page_start_ || pc != page_start_ + (lin & (Bus::kPageSize - 1))) {
    std::fprintf(stderr, "rv785: the memory map changed under the open fetch window at %04X:%04X\n",
                 state_.regs.cs, ip_of(pc));
    std::abort();
  }
}

uint8_t Cpu::read8_handler(uint32_t lin) {
  return bus_.read8(lin);
}

void Cpu::write8_handler(uint32_t lin, uint8_t v) {
  bus_.write8(lin, v);
}

bool Cpu::page_has_breakpoint(uint32_t lin) const {
  return (breakpoint_ && (*breakpoint_ >> Bus::kPageShift) == (lin >> Bus::kPageShift)) ||
         (breakpoints_ && breakpoints_->page_has(lin)) ||
         (machine_breakpoints_ && machine_breakpoints_->page_has(lin));
}

// ---------------------------------------------------------------------------
// Run loops and interrupt recognition

void Cpu::forget_stale_string_pause() {
  if (state_.string_paused && linear(state_.regs.cs, state_.regs.ip) != state_.string_paused_at) {
    state_.string_paused = false;
  }
}

// The window left open by the last run or step serves this one if CS, IP and
// the memory map are still what they were (a caller may have set the
// registers or remapped memory in between).
void Cpu::run() {
  if (!window_still_valid()) close_fetch_window();
  update_slow();
  forget_stale_string_pause();
  arith_ = raw_flags(state_.regs.flags);
  const bool breaks = breakpoint_ || (breakpoints_ && !breakpoints_->empty()) ||
                      (machine_breakpoints_ && !machine_breakpoints_->empty());
  if (trace_) {
    breaks ? run_loop<true, true>() : run_loop<true, false>();
  } else {
    breaks ? run_loop<false, true>() : run_loop<false, false>();
  }
  state_.regs.flags = current_flags();
}

template <bool kTrace, bool kBreak>
void Cpu::run_loop() {
  bool first = true;
  while (clock_.now < clock_.deadline) {
    if (slow_) [[unlikely]] {
      if (stop_requested_) {
        stop_requested_ = false;
        update_slow();
        return;
      }
      if (take_pending_interrupts()) {
        // The handler's first instruction is not where the run started from.
        first = false;
        continue;
      }
      if (state_.halted) {
        clock_.now = clock_.deadline;
        return;
      }
    }
    if constexpr (kBreak) {
      const uint32_t at = linear(state_.regs.cs, state_.regs.ip);
      if (!first && at_breakpoint(at)) return;
      first = false;
      // A page without a breakpoint runs in a batch that ends where the
      // window leaves the page.
      if (!kTrace && !slow_ && core_ == CpuCore::kFast && !page_has_breakpoint(at)) {
        execute<true, true>();
        continue;
      }
    }
    if constexpr (kTrace) {
      // The trace may change the registers or remap memory: the window
      // serves on only if it still lies under CS:IP.
      state_.regs.flags = current_flags();
      trace_(*this);
      if (!window_still_valid()) close_fetch_window();
      arith_ = raw_flags(state_.regs.flags);
      update_slow();
    }
    if (slow_) [[unlikely]] {
      traced_step();
    } else if (core_ == CpuCore::kReference) {
      execute_reference();
    } else {
      execute<!kTrace && !kBreak, false>();
    }
  }
}

void Cpu::step() {
  if (!window_still_valid()) close_fetch_window();
  forget_stale_string_pause();
  arith_ = raw_flags(state_.regs.flags);
  if (state_.halted) {
    // A halted processor executes nothing; only a due interrupt ends the halt.
    take_pending_interrupts();
    state_.regs.flags = current_flags();
    return;
  }
  // A shadow left by the previous instruction covered the boundary before
  // this one, where step() takes no interrupt anyway.
  state_.shadow = 0;
  update_slow();
  if (state_.regs.flags & kTF) {
    traced_step();
  } else {
    execute_one();
    update_slow();
  }
  state_.regs.flags = current_flags();
}

// Takes a latched NMI, or else INTR when IF is set and `intr_allowed` (no STI
// shadow on this boundary). Returns true when a handler was entered.
bool Cpu::take_nmi_or_intr(bool intr_allowed) {
  if (state_.nmi_pending) {
    state_.nmi_pending = false;
    clock_.now += t::kInterruptResponse;
    enter_interrupt(2, InterruptSource::kNmi);
    return true;
  }
  if (intr_allowed && state_.intr_line && (state_.regs.flags & kIF) && ack_) {
    executing_ip_ = state_.regs.ip;
    const uint8_t vector = ack_->acknowledge();
    clock_.now += t::kInterruptResponse + t::kIntaCycles;
    enter_interrupt(vector, InterruptSource::kExternal);
    return true;
  }
  return false;
}

// Takes NMI or INTR if one is due at this boundary. Returns true when a
// handler was entered (the next boundary follows at once: NMI may nest).
bool Cpu::take_pending_interrupts() {
  if (state_.shadow == kShadowAll) {
    state_.shadow = 0;
    update_slow();
    return false;
  }
  const bool intr_allowed = state_.shadow != kShadowIntr;
  state_.shadow = 0;
  if (take_nmi_or_intr(intr_allowed)) return true;
  update_slow();
  return false;
}

// One instruction with single step armed. The trap follows the instruction
// unless the instruction cleared TF or left an interrupt shadow. When NMI or
// INTR is due on the same boundary, its vector is taken first and the trap's
// right after, so the single-step handler runs first.
void Cpu::traced_step() {
  const bool armed = state_.regs.flags & kTF;
  execute_one();
  if (armed && (state_.regs.flags & kTF) && state_.shadow != kShadowAll) {
    take_nmi_or_intr(!state_.shadow);
    state_.shadow = 0;
    clock_.now += t::kInterruptResponse;
    enter_interrupt(1, InterruptSource::kException);
  }
  update_slow();
}

// A word outside the instruction bodies (interrupt entry): one page look-up
// inside a page, else two byte accesses (the offset wrapping in the segment).
inline uint16_t Cpu::load_word(uint16_t seg, uint16_t off) {
  const uint32_t lin = linear(seg, off);
  if (off != 0xFFFF && (lin & (Bus::kPageSize - 1)) != Bus::kPageSize - 1) [[likely]] {
    if (const uint8_t* page = bus_.read_page(lin)) [[likely]] {
      page += lin & (Bus::kPageSize - 1);
      return static_cast<uint16_t>(page[0] | (page[1] << 8));
    }
  }
  const uint8_t lo = bus_.read8(lin);
  return static_cast<uint16_t>(lo | (bus_.read8(linear(seg, static_cast<uint16_t>(off + 1))) << 8));
}

inline void Cpu::store_word(uint16_t seg, uint16_t off, uint16_t v) {
  const uint32_t lin = linear(seg, off);
  if (!write_log_ && off != 0xFFFF && (lin & (Bus::kPageSize - 1)) != Bus::kPageSize - 1)
      [[likely]] {
    if (uint8_t* page = bus_.write_page(lin)) [[likely]] {
      page += lin & (Bus::kPageSize - 1);
      page[0] = static_cast<uint8_t>(v);
      page[1] = static_cast<uint8_t>(v >> 8);
      return;
    }
  }
  store_word_bytes(seg, off, v);
}

void Cpu::store_word_bytes(uint16_t seg, uint16_t off, uint16_t v) {
  const uint32_t lin = linear(seg, off), next = linear(seg, static_cast<uint16_t>(off + 1));
  bus_.write8(lin, static_cast<uint8_t>(v));
  log_write(lin);
  bus_.write8(next, static_cast<uint8_t>(v >> 8));
  log_write(next);
}

void Cpu::enter_interrupt(uint8_t vector, InterruptSource source) {
  CpuRegisters& r = state_.regs;
  if (interrupt_hook_ || machine_hook_) [[unlikely]] {
    r.flags = current_flags();
    if (interrupt_hook_) interrupt_hook_(*this, vector, source);
    if (machine_hook_) machine_hook_(*this, vector, source);
  }
  const uint16_t flags = current_flags();
  r.flags &= static_cast<uint16_t>(~(kIF | kTF));
  r.sp = static_cast<uint16_t>(r.sp - 2);
  store_word(r.ss, r.sp, flags);
  r.sp = static_cast<uint16_t>(r.sp - 2);
  store_word(r.ss, r.sp, r.cs);
  r.sp = static_cast<uint16_t>(r.sp - 2);
  store_word(r.ss, r.sp, r.ip);
  const auto at = static_cast<uint16_t>(vector * 4);
  r.ip = load_word(0, at);
  r.cs = load_word(0, static_cast<uint16_t>(at + 2));
  close_fetch_window();
  state_.halted = false;
  state_.string_paused = false;
  update_slow();
}

}  // namespace rv785
