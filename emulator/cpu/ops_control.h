#pragma once
// Control transfer and processor control: jumps, calls, returns, loops,
// software interrupts, ENTER/LEAVE, BOUND, the FF group, HLT, WAIT, ESC, the
// flag instructions and the undefined opcodes.
#include "cpu/cpu_inline.h"

namespace rv785 {

namespace cpu_detail {
// The condition of Jcc 70-7F from the arithmetic flags.
template <uint8_t kCond>
RV785_INLINE bool condition(uint32_t a) {
  const bool sf_ne_of = !(a & kRawSF) != !(a & kRawOF);
  switch (kCond & 0x0E) {
    case 0x0:
      return ((a & kRawOF) != 0) != (kCond & 1);
    case 0x2:
      return ((a & kRawCF) != 0) != (kCond & 1);
    case 0x4:
      return ((a & kRawZF) != 0) != (kCond & 1);
    case 0x6:
      return ((a & (kRawCF | kRawZF)) != 0) != (kCond & 1);
    case 0x8:
      return ((a & kRawSF) != 0) != (kCond & 1);
    case 0xA:
      return ((a & kRawPF) != 0) != (kCond & 1);
    case 0xC:
      return sf_ne_of != (kCond & 1);
    default:
      return ((a & kRawZF) || sf_ne_of) != (kCond & 1);
  }
}
}  // namespace cpu_detail

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_jcc(X& x) {
  constexpr const opcodes::Opcode& e = cpu_detail::kEntry<kOp>;
  jump_short(x, cpu_detail::condition<kOp & 0x0F>(x.flags), e.clocks, e.clocks_alt);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_jmp_short(X& x) {
  jump_short(x, true, 0, cpu_detail::kEntry<kOp>.clocks_alt);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_jmp_near(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  relative_jump(x, static_cast<int16_t>(fetch16(x)));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_jmp_far(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t ip = fetch16(x);
  r.cs = fetch16(x);
  r.ip = ip;
  close_window(x);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_call_near(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  const auto d = static_cast<int16_t>(fetch16(x));
  push(x, ip_of(x));
  relative_jump(x, d);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_call_far(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t ip = fetch16(x);
  uint16_t cs = fetch16(x);
  push(x, r.cs);
  push(x, ip_of(x));
  r.cs = cs;
  r.ip = ip;
  close_window(x);
}

// C2 RET imm16 / C3 RET.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_ret_near(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  if constexpr (kOp == 0xC2) {
    uint16_t n = fetch16(x);
    near_jump(x, pop(x));
    state_.regs.sp = cpu_detail::u16(state_.regs.sp + n);
  } else {
    near_jump(x, pop(x));
  }
}

// CA RETF imm16 / CB RETF.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_ret_far(X& x) {
  CpuRegisters& r = state_.regs;
  uint16_t n = kOp == 0xCA ? fetch16(x) : 0;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  r.ip = pop(x);
  r.cs = pop(x);
  close_window(x);
  r.sp = cpu_detail::u16(r.sp + n);
}

// E0 LOOPNZ, E1 LOOPZ, E2 LOOP, E3 JCXZ.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_loop(X& x) {
  constexpr const opcodes::Opcode& e = cpu_detail::kEntry<kOp>;
  CpuRegisters& r = state_.regs;
  if constexpr (kOp == 0xE3) {
    jump_short(x, r.cx == 0, e.clocks, e.clocks_alt);
  } else {
    r.cx = cpu_detail::u16(r.cx - 1);
    bool taken = r.cx != 0;
    if constexpr (kOp == 0xE0) taken = taken && !(x.flags & cpu_detail::kRawZF);
    if constexpr (kOp == 0xE1) taken = taken && (x.flags & cpu_detail::kRawZF);
    jump_short(x, taken, e.clocks, e.clocks_alt);
  }
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_int3(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  software_interrupt(x, 3, InterruptSource::kSoftware);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_int_n(X& x) {
  uint8_t v = fetch8(x);
  x.now += cpu_detail::kEntry<kOp>.clocks;
  software_interrupt(x, v, InterruptSource::kSoftware);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_into(X& x) {
  constexpr const opcodes::Opcode& e = cpu_detail::kEntry<kOp>;
  if (x.flags & cpu_detail::kRawOF) {
    x.now += e.clocks_alt;
    software_interrupt(x, 4, InterruptSource::kSoftware);
  } else {
    x.now += e.clocks;
  }
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_iret(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  r.ip = pop(x);
  r.cs = pop(x);
  close_window(x);
  load_flags(x, pop(x));
  update_slow(x);
}

// ENTER size,level: the level is taken modulo 32.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_enter(X& x) {
  constexpr const opcodes::Opcode& e = cpu_detail::kEntry<kOp>;
  uint16_t size = fetch16(x);
  unsigned level = fetch8(x) & 0x1F;
  x.now += level == 0   ? e.clocks
           : level == 1 ? e.clocks_mem
                        : e.clocks_alt + e.clocks_each * (level - 1);
  enter_frame(x, size, level);
}

template <typename X>
RV785_INLINE void Cpu::enter_frame(X& x, uint16_t size, unsigned level) {
  CpuRegisters& r = state_.regs;
  push(x, r.bp);
  uint16_t frame = r.sp;
  if (level > 0) {
    for (unsigned i = 1; i < level; ++i) {
      r.bp = cpu_detail::u16(r.bp - 2);
      push(x, read16(x, r.ss, r.bp));
    }
    push(x, frame);
  }
  r.bp = frame;
  r.sp = cpu_detail::u16(r.sp - size);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_leave(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  state_.regs.sp = state_.regs.bp;
  state_.regs.bp = pop(x);
}

// BOUND reg,mem: INT 5 when the register lies outside the signed words at
// EA and EA+2.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_bound(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  if (m.mod == 3) return fault(x, 6, modrm_end(m));
  x.now += cpu_detail::kEntry<kOp>.clocks;
  auto lo = static_cast<int16_t>(read16(x, m.seg, m.off));
  auto hi = static_cast<int16_t>(read16(x, m.seg, cpu_detail::u16(m.off + 2)));
  auto v = static_cast<int16_t>(reg16(m.reg));
  if (v < lo || v > hi) fault(x, 5, modrm_end(m));
}

// FF: INC, DEC, CALL, CALL far, JMP, JMP far, PUSH (reg field 7 is PUSH too).
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_group5(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  const Modrm m = decode_modrm<kReg>(x);
  const opcodes::Opcode& e = group_entry<kOp>(m.reg);
  if (e.trap == opcodes::Trap::kRegisterOperand && m.mod == 3) [[unlikely]]
    return fault(x, 6, modrm_end(m));
  x.now += cost(m, e);
  switch (m.reg) {
    case 0:
    case 1:
      set_rm16(x, m, inc_dec<uint16_t>(x, rm16(x, m), m.reg == 1));
      return;
    case 2: {
      uint16_t target = rm16(x, m);
      push(x, ip_of(x));
      near_jump(x, target);
      return;
    }
    case 3: {
      uint16_t ip = read16(x, m.seg, m.off);
      uint16_t cs = read16(x, m.seg, u16(m.off + 2));
      push(x, r.cs);
      push(x, ip_of(x));
      r.ip = ip;
      r.cs = cs;
      close_window(x);
      return;
    }
    case 4:
      near_jump(x, rm16(x, m));
      return;
    case 5: {
      uint16_t ip = read16(x, m.seg, m.off);
      r.cs = read16(x, m.seg, u16(m.off + 2));
      r.ip = ip;
      close_window(x);
      return;
    }
    default:
      if (m.mod == 3 && m.rm == 4) {
        push(x, u16(r.sp - 2));  // the value after the decrement, as for PUSH SP
      } else {
        push(x, rm16(x, m));
      }
      return;
  }
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_hlt(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  state_.halted = true;
  set_slow(x);
}

// WAIT: no coprocessor drives TEST, so it never waits.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_wait(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
}

// ESC with no coprocessor: the operand is decoded and nothing else happens.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_esc(X& x) {
  decode_modrm<kReg>(x);
  x.now += cpu_detail::kEntry<kOp>.clocks;
}

// CMC, CLC, STC, CLI, STI, CLD, STD. STI (when IF was clear) shadows INTR at
// the next boundary.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_flag(X& x) {
  using namespace cpu_flags;
  uint16_t& f = state_.regs.flags;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  if constexpr (kOp == 0xF5) {
    x.flags ^= cpu_detail::kRawCF;
  } else if constexpr (kOp == 0xF8) {
    x.flags &= ~cpu_detail::kRawCF;
  } else if constexpr (kOp == 0xF9) {
    x.flags |= cpu_detail::kRawCF;
  } else if constexpr (kOp == 0xFA) {
    f &= static_cast<uint16_t>(~kIF);
  } else if constexpr (kOp == 0xFB) {
    if (!(f & kIF)) {
      f |= kIF;
      state_.shadow = kShadowIntr;
      set_slow(x);
    }
  } else if constexpr (kOp == 0xFC) {
    f &= static_cast<uint16_t>(~kDF);
  } else {
    static_assert(kOp == 0xFD);
    f |= kDF;
  }
}

// 0F, 63-67, F1: not defined on this processor.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_undefined(X& x) {
  static_assert(cpu_detail::kEntry<kOp>.trap == opcodes::Trap::kAlways);
  fault(x, 6, 1);
}

}  // namespace rv785
