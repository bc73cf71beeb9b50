#pragma once
// Data transfer: MOV in all its forms, LEA, LDS/LES, XCHG, the stack, the
// flags to and from AH and the stack, XLAT, and the port instructions.
#include "cpu/cpu_inline.h"

namespace rv785 {

// 88-8B: MOV r/m,reg and reg,r/m.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_mov_rm(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  if constexpr (kOp == 0x88) {
    set_rm8(x, m, reg8(m.reg));
  } else if constexpr (kOp == 0x89) {
    set_rm16(x, m, reg16(m.reg));
  } else if constexpr (kOp == 0x8A) {
    set_reg8(m.reg, rm8(x, m));
  } else {
    reg16(m.reg) = rm16(x, m);
  }
}

// C6/C7: MOV r/m,imm (every reg field).
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_mov_rm_imm(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  if constexpr (kOp == 0xC6) {
    set_rm8(x, m, fetch8(x));
  } else {
    set_rm16(x, m, fetch16(x));
  }
}

// B0-BF: MOV reg,imm.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_mov_reg_imm(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  if constexpr (kOp < 0xB8) {
    set_reg8(kOp & 7, fetch8(x));
  } else {
    reg16(kOp & 7) = fetch16(x);
  }
}

// A0-A3: MOV between the accumulator and a direct address.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_mov_moffs(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  x.now += kEntry<kOp>.clocks;
  const uint16_t seg = default_seg(x, r.ds);
  const uint16_t off = fetch16(x);
  if constexpr (kOp == 0xA0) {
    set_reg8(0, read8(x, seg, off));
  } else if constexpr (kOp == 0xA1) {
    r.ax = read16(x, seg, off);
  } else if constexpr (kOp == 0xA2) {
    write8(x, seg, off, u8(r.ax));
  } else {
    write16(x, seg, off, r.ax);
  }
}

// 8C: reg fields 4-7 select the same registers as 0-3.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_mov_from_sreg(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  set_rm16(x, m, sreg(m.reg & 3));
}

// 8E: MOV sreg,r/m; CS cannot be loaded (INT 6). A segment load shadows the
// next boundary.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_mov_to_sreg(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  static_assert(cpu_detail::kEntry<kOp>.trap == opcodes::Trap::kCodeSegment);
  if ((m.reg & 3) == cpu_detail::kCS) [[unlikely]]
    return fault(x, 6, modrm_end(m));
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  sreg(m.reg & 3) = rm16(x, m);
  state_.shadow = kShadowAll;
  set_slow(x);
}

template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_lea(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  if (m.mod == 3) [[unlikely]]
    return fault(x, 6, modrm_end(m));
  x.now += cpu_detail::kEntry<kOp>.clocks;
  reg16(m.reg) = m.off;
}

// C4 LES / C5 LDS.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_load_far(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  if (m.mod == 3) [[unlikely]]
    return fault(x, 6, modrm_end(m));
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t off = read16(x, m.seg, m.off);
  uint16_t seg = read16(x, m.seg, cpu_detail::u16(m.off + 2));
  reg16(m.reg) = off;
  (kOp == 0xC4 ? state_.regs.es : state_.regs.ds) = seg;
}

// 86/87: XCHG r/m,reg.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_xchg_rm(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  if constexpr (kOp == 0x86) {
    uint8_t a = rm8(x, m);
    set_rm8(x, m, reg8(m.reg));
    set_reg8(m.reg, a);
  } else {
    uint16_t a = rm16(x, m);
    set_rm16(x, m, reg16(m.reg));
    reg16(m.reg) = a;
  }
}

// 91-97: XCHG AX,reg.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_xchg_acc(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t v = reg16(kOp & 7);
  reg16(kOp & 7) = state_.regs.ax;
  state_.regs.ax = v;
}

// 50-57: PUSH reg; PUSH SP stores the value after the decrement.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_push_reg(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  r.sp = cpu_detail::u16(r.sp - 2);
  write16(x, r.ss, r.sp, reg16(kOp & 7));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_pop_reg(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t v = pop(x);
  reg16(kOp & 7) = v;
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_push_sreg(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  push(x, sreg((kOp >> 3) & 3));
}

// A segment load shadows the next boundary.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_pop_sreg(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  sreg((kOp >> 3) & 3) = pop(x);
  state_.shadow = kShadowAll;
  set_slow(x);
}

// 68 PUSH imm16 / 6A PUSH sign-extended imm8.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_push_imm(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  if constexpr (kOp == 0x68) {
    push(x, fetch16(x));
  } else {
    push(x, cpu_detail::u16(static_cast<int8_t>(fetch8(x))));
  }
}

// 8F: POP r/m (every reg field).
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_pop_rm(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  x.now += cost(m, cpu_detail::kEntry<kOp>);
  uint16_t v = pop(x);
  set_rm16(x, m, v);
}

// PUSHA pushes SP as it was before the instruction.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_pusha(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  uint16_t sp = r.sp;
  push(x, r.ax);
  push(x, r.cx);
  push(x, r.dx);
  push(x, r.bx);
  push(x, sp);
  push(x, r.bp);
  push(x, r.si);
  push(x, r.di);
}

// POPA discards the stored SP.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_popa(X& x) {
  CpuRegisters& r = state_.regs;
  x.now += cpu_detail::kEntry<kOp>.clocks;
  r.di = pop(x);
  r.si = pop(x);
  r.bp = pop(x);
  r.sp = cpu_detail::u16(r.sp + 2);
  r.bx = pop(x);
  r.dx = pop(x);
  r.cx = pop(x);
  r.ax = pop(x);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_pushf(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  push(x, current_flags(x));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_popf(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  load_flags(x, pop(x));
  update_slow(x);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_sahf(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  x.flags = (x.flags & cpu_detail::kRawOF) | (state_.regs.ax & 0xD500u);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_lahf(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  set_reg8(4, static_cast<uint8_t>(current_flags(x)));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_xlat(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  x.now += kEntry<kOp>.clocks;
  set_reg8(0, read8(x, default_seg(x, r.ds), u16(r.bx + (r.ax & 0xFF))));
}

// E4-E7 (fixed port) and EC-EF (port in DX).
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_in_out(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  x.now += kEntry<kOp>.clocks;
  const uint16_t port = kOp < 0xEC ? fetch8(x) : r.dx;
  constexpr unsigned kConsumed = kOp < 0xEC ? 2 : 1;  // the opcode, and the port's byte
  if constexpr ((kOp & 3) == 0) {
    set_reg8(0, port_in8(x, port, kConsumed));
  } else if constexpr ((kOp & 3) == 1) {
    r.ax = port_in16(x, port, kConsumed);
  } else if constexpr ((kOp & 3) == 2) {
    port_out8(x, port, u8(r.ax), kConsumed);
  } else {
    port_out16(x, port, r.ax, kConsumed);
  }
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_nop(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
}

}  // namespace rv785
