#pragma once
// Arithmetic and logic: the ALU forms, INC/DEC, TEST, the shift and rotate
// group, multiply and divide, the decimal and ASCII adjustments, CBW/CWD/SALC.
#include "cpu/cpu_inline.h"

namespace rv785 {

// 00-3D: the operation is bits 3-5 of the opcode, the operand form its table entry's.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_alu(X& x) {
  using namespace cpu_detail;
  using O = opcodes::Operands;
  constexpr unsigned kAlu = kOp >> 3;
  constexpr const opcodes::Opcode& e = kEntry<kOp>;
  CpuRegisters& r = state_.regs;
  if constexpr (e.operands == O::kAlIb) {
    x.now += e.clocks;
    uint8_t v = alu_op<kAlu, uint8_t>(x, u8(r.ax), fetch8(x));
    if constexpr (kAlu != 7) set_reg8(0, v);
  } else if constexpr (e.operands == O::kAwIw) {
    x.now += e.clocks;
    uint16_t v = alu_op<kAlu, uint16_t>(x, r.ax, fetch16(x));
    if constexpr (kAlu != 7) r.ax = v;
  } else {
    const Modrm m = decode_modrm<kReg>(x);
    x.now += cost(m, e);
    if constexpr (e.operands == O::kEbGb) {
      uint8_t v = alu_op<kAlu, uint8_t>(x, rm8(x, m), reg8(m.reg));
      if constexpr (kAlu != 7) set_rm8(x, m, v);
    } else if constexpr (e.operands == O::kEwGw) {
      uint16_t v = alu_op<kAlu, uint16_t>(x, rm16(x, m), reg16(m.reg));
      if constexpr (kAlu != 7) set_rm16(x, m, v);
    } else if constexpr (e.operands == O::kGbEb) {
      uint8_t v = alu_op<kAlu, uint8_t>(x, reg8(m.reg), rm8(x, m));
      if constexpr (kAlu != 7) set_reg8(m.reg, v);
    } else {
      static_assert(e.operands == O::kGwEw);
      uint16_t v = alu_op<kAlu, uint16_t>(x, reg16(m.reg), rm16(x, m));
      if constexpr (kAlu != 7) reg16(m.reg) = v;
    }
  }
}

// 80-83: ALU r/m,imm, the operation in the reg field (82 is 80 again; 83
// sign-extends its byte).
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_alu_imm(X& x) {
  using namespace cpu_detail;
  const Modrm m = decode_modrm<kReg>(x);
  const unsigned o = m.reg;
  constexpr const opcodes::Group& g = *opcodes::group_of(kOp);
  static_assert(opcodes::same_clocks(g, 0, 7), "one figure for ADD to XOR");
  x.now += o == 7 ? cost(m, g[7]) : cost(m, g[0]);
  if constexpr (kOp == 0x81 || kOp == 0x83) {
    uint16_t a = rm16(x, m);
    uint16_t b = kOp == 0x81 ? fetch16(x) : u16(static_cast<int8_t>(fetch8(x)));
    uint16_t v = alu<uint16_t>(x, o, a, b);
    if (o != 7) set_rm16(x, m, v);
  } else {
    uint8_t a = rm8(x, m);
    uint8_t v = alu<uint8_t>(x, o, a, fetch8(x));
    if (o != 7) set_rm8(x, m, v);
  }
}

// 84/85 TEST r/m,reg and A8/A9 TEST acc,imm.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_test(X& x) {
  using namespace cpu_detail;
  constexpr const opcodes::Opcode& e = kEntry<kOp>;
  CpuRegisters& r = state_.regs;
  if constexpr (kOp == 0xA8) {
    x.now += e.clocks;
    alu_op<4, uint8_t>(x, u8(r.ax), fetch8(x));
  } else if constexpr (kOp == 0xA9) {
    x.now += e.clocks;
    alu_op<4, uint16_t>(x, r.ax, fetch16(x));
  } else {
    const Modrm m = decode_modrm<kReg>(x);
    x.now += cost(m, e);
    if constexpr (kOp == 0x84) {
      alu_op<4, uint8_t>(x, rm8(x, m), reg8(m.reg));
    } else {
      alu_op<4, uint16_t>(x, rm16(x, m), reg16(m.reg));
    }
  }
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_inc_reg(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  reg16(kOp & 7) = inc_dec<uint16_t>(x, reg16(kOp & 7), false);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_dec_reg(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  reg16(kOp & 7) = inc_dec<uint16_t>(x, reg16(kOp & 7), true);
}

// FE: INC/DEC r/m8; the other reg fields are undefined.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_inc_dec8(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  const opcodes::Opcode& e = cpu_detail::group_entry<kOp>(m.reg);
  if (e.trap == opcodes::Trap::kAlways) return fault(x, 6, modrm_end(m));
  x.now += cost(m, e);
  set_rm8(x, m, inc_dec<uint8_t>(x, rm8(x, m), m.reg == 1));
}

// ROL ROR RCL RCR SHL SHR SHL(alias) SAR; `count` is already masked to 5 bits
// and is not 0.
template <typename T, typename X>
RV785_INLINE T Cpu::shift(X& x, unsigned op, T v, unsigned count) {
  using namespace cpu_detail;
  constexpr unsigned bits = kBits<T>;
  constexpr uint32_t mask = (1u << bits) - 1;

  uint32_t w = v;
  bool cf = x.flags & kRawCF;
  bool of = false;
  switch (op) {
    // The rotates move count mod the rotated width in one step: whole turns
    // leave the value (and the carry, which is its last bit out) as they were.
    case 0: {  // ROL
      w = std::rotl(static_cast<T>(v), static_cast<int>(count % bits));
      cf = w & 1;
      of = ((w >> (bits - 1)) ^ w) & 1;
      break;
    }
    case 1: {  // ROR
      w = std::rotr(static_cast<T>(v), static_cast<int>(count % bits));
      cf = (w >> (bits - 1)) & 1;
      of = ((w >> (bits - 1)) ^ (w >> (bits - 2))) & 1;
      break;
    }
    case 2:
    case 3: {  // RCL / RCR: a rotate of CF and the operand, bits + 1 wide
      constexpr unsigned wide = bits + 1;
      constexpr uint64_t wide_mask = (uint64_t{1} << wide) - 1;
      const unsigned n = count % wide;
      uint64_t y = (uint64_t{cf} << bits) | w;
      if (op == 2) {
        y = ((y << n) | (y >> (wide - n))) & wide_mask;
      } else {
        y = ((y >> n) | (y << (wide - n))) & wide_mask;
      }
      w = static_cast<uint32_t>(y) & mask;
      cf = (y >> bits) & 1;
      if (op == 2) {
        of = ((w >> (bits - 1)) & 1) != cf;
      } else {
        of = (((w >> (bits - 1)) ^ (w >> (bits - 2))) & 1) != 0;
      }
      break;
    }
    case 4:
    case 6: {  // SHL / SAL
      uint64_t y = uint64_t{w} << count;
      cf = (y >> bits) & 1;
      w = static_cast<uint32_t>(y) & mask;
      of = ((w >> (bits - 1)) & 1) != cf;
      break;
    }
    case 5:  // SHR
      cf = (w >> (count - 1)) & 1;
      of = count == 1 && (w & kSign<T>);
      w >>= count;
      break;
    case 7: {  // SAR
      int32_t s = static_cast<std::make_signed_t<T>>(v);
      cf = (s >> (count - 1)) & 1;
      w = static_cast<uint32_t>(s >> count) & mask;
      of = false;
      break;
    }
  }
  T r = static_cast<T>(w);
  const uint32_t nf = (uint32_t{cf} << 8) | uint32_t{of};
  if (op >= 4) {
    x.flags = (nf | szp<kHostFlags<X>>(r));
  } else {
    x.flags = (x.flags & ~(kRawCF | kRawOF)) | nf;
  }
  return r;
}

// C0/C1 by imm8, D0/D1 by 1, D2/D3 by CL: the count is masked to 5 bits and
// each bit of it costs one clock in the CL and immediate forms.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_shift(X& x) {
  const Modrm m = decode_modrm<kReg>(x);
  unsigned count;
  if constexpr (kOp == 0xC0 || kOp == 0xC1) {
    count = fetch8(x);
  } else if constexpr (kOp == 0xD0 || kOp == 0xD1) {
    count = 1;
  } else {
    count = state_.regs.cx & 0xFF;
  }
  count &= 0x1F;
  const unsigned op = m.reg;
  constexpr const opcodes::Group& g = *opcodes::group_of(kOp);
  static_assert(opcodes::same_clocks(g, 0, 8), "one figure for every shift and rotate");
  x.now += cost(m, g[0]) + g[0].clocks_each * count;
  if constexpr (kOp == 0xD0 || kOp == 0xD1) {
    if constexpr (kOp & 1) {
      set_rm16(x, m, shift_one<uint16_t>(x, op, rm16(x, m)));
    } else {
      set_rm8(x, m, shift_one<uint8_t>(x, op, rm8(x, m)));
    }
  } else if constexpr (kOp & 1) {
    uint16_t v = rm16(x, m);
    if (count) set_rm16(x, m, shift<uint16_t>(x, op, v, count));
  } else {
    uint8_t v = rm8(x, m);
    if (count) set_rm8(x, m, shift<uint8_t>(x, op, v, count));
  }
}

// A shift or rotate by 1 (D0/D1): the host's gives every flag it changes but
// AF, which the host leaves undefined and the core clears (the rotates keep
// SF, ZF, PF and AF as they were, on the host as here).
template <typename T, typename X>
RV785_INLINE T Cpu::shift_one(X& x, unsigned op, T v) {
  using namespace cpu_detail;
#if RV785_HOST_FLAGS
  if constexpr (kHostFlags<X>) {
    T r = v;
    uint16_t ax;
#define RV785_HOST_SHIFT1(insn, carry_in)                                                       \
  do {                                                                                          \
    if constexpr (sizeof(T) == 1) {                                                             \
      asm(carry_in insn "b $1, %b[r]\n\tlahf\n\tseto %%al"                                      \
          : [r] "+q"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");                                  \
    } else {                                                                                    \
      asm(carry_in insn "w $1, %w[r]\n\tlahf\n\tseto %%al"                                      \
          : [r] "+r"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");                                  \
    }                                                                                           \
  } while (false)
    switch (op) {
      case 0:
        RV785_HOST_SHIFT1("rol", "");
        break;
      case 1:
        RV785_HOST_SHIFT1("ror", "");
        break;
      case 2:
        RV785_HOST_SHIFT1("rcl", RV785_CARRY_IN);
        break;
      case 3:
        RV785_HOST_SHIFT1("rcr", RV785_CARRY_IN);
        break;
      case 5:
        RV785_HOST_SHIFT1("shr", "");
        break;
      case 7:
        RV785_HOST_SHIFT1("sar", "");
        break;
      default:
        RV785_HOST_SHIFT1("shl", "");
        break;
    }
#undef RV785_HOST_SHIFT1
    if (op < 4) {
      x.flags = (x.flags & ~(kRawCF | kRawOF)) | (ax & (kRawCF | kRawOF));
    } else {
      x.flags = ax & (kRawSF | kRawZF | kRawPF | kRawCF | kRawOF);
    }
    return r;
  }
#endif
  return shift<T>(x, op, v, 1);
}

// MUL, IMUL, DIV, IDIV (reg fields 4-7 of F6/F7) with AL/AX and AH/DX.
// IDIV quotients of -80h / -8000h overflow, like +80h / +8000h.
template <typename T, typename X>
RV785_INLINE void Cpu::multiply_divide(X& x, const Modrm& m, unsigned clocks) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  x.now += clocks;
  constexpr bool kWord = sizeof(T) == 2;
  switch (m.reg) {
    case 4:  // MUL
      if constexpr (kWord) {
        uint32_t p = uint32_t{r.ax} * rm16(x, m);
        r.ax = u16(p);
        r.dx = u16(p >> 16);
        x.flags = (x.flags & ~(kRawCF | kRawOF)) | (r.dx ? (kRawCF | kRawOF) : 0);
        set_szp<uint16_t>(x, r.ax);
      } else {
        r.ax = u16(uint32_t{u8(r.ax)} * rm8(x, m));
        x.flags = (x.flags & ~(kRawCF | kRawOF)) | ((r.ax >> 8) ? (kRawCF | kRawOF) : 0);
        set_szp<uint8_t>(x, u8(r.ax));
      }
      return;
    case 5:  // IMUL
      if constexpr (kWord) {
        int32_t p = int32_t{static_cast<int16_t>(r.ax)} * static_cast<int16_t>(rm16(x, m));
        r.ax = u16(static_cast<uint32_t>(p));
        r.dx = u16(static_cast<uint32_t>(p) >> 16);
        bool wide = p != static_cast<int16_t>(p);
        x.flags = (x.flags & ~(kRawCF | kRawOF)) | (wide ? (kRawCF | kRawOF) : 0);
        set_szp<uint16_t>(x, r.ax);
      } else {
        int32_t p = int32_t{static_cast<int8_t>(r.ax)} * static_cast<int8_t>(rm8(x, m));
        r.ax = u16(static_cast<uint32_t>(p));
        bool wide = p != static_cast<int8_t>(p);
        x.flags = (x.flags & ~(kRawCF | kRawOF)) | (wide ? (kRawCF | kRawOF) : 0);
        set_szp<uint8_t>(x, u8(r.ax));
      }
      return;
    case 6:  // DIV
      if constexpr (kWord) {
        uint32_t num = (uint32_t{r.dx} << 16) | r.ax;
        uint16_t d = rm16(x, m);
        if (d == 0 || num / d > 0xFFFF) [[unlikely]]
          return divide_error(x);
        r.ax = u16(num / d);
        r.dx = u16(num % d);
      } else {
        uint16_t num = r.ax;
        uint8_t d = rm8(x, m);
        if (d == 0 || num / d > 0xFF) [[unlikely]]
          return divide_error(x);
        r.ax = u16(((num % d) << 8) | (num / d));
      }
      return;
    default:  // IDIV
      if constexpr (kWord) {
        int32_t num = static_cast<int32_t>((uint32_t{r.dx} << 16) | r.ax);
        int32_t d = static_cast<int16_t>(rm16(x, m));
        // Also rules out -80000000h / -1, which the host cannot divide.
        if (d == 0 || (d == -1 && num < -0x7FFF)) [[unlikely]]
          return divide_error(x);
        int32_t q = num / d;
        if (q > 0x7FFF || q < -0x7FFF) [[unlikely]]
          return divide_error(x);
        r.ax = u16(static_cast<uint32_t>(q));
        r.dx = u16(static_cast<uint32_t>(num % d));
      } else {
        int32_t num = static_cast<int16_t>(r.ax);
        int32_t d = static_cast<int8_t>(rm8(x, m));
        if (d == 0) [[unlikely]]
          return divide_error(x);
        int32_t q = num / d;
        if (q > 0x7F || q < -0x7F) [[unlikely]]
          return divide_error(x);
        r.ax = u16((u8(static_cast<uint32_t>(num % d)) << 8) | u8(static_cast<uint32_t>(q)));
      }
      return;
  }
}

// F6/F7: TEST r/m,imm (reg field 1 is the same), NOT, NEG, and the
// multiplies and divides.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_group3(X& x) {
  using namespace cpu_detail;
  using T = std::conditional_t<(kOp & 1) != 0, uint16_t, uint8_t>;
  constexpr bool kWord = kOp & 1;
  const Modrm m = decode_modrm<kReg>(x);
  constexpr const opcodes::Group& g = *opcodes::group_of(kOp);
  switch (m.reg) {
    case 0:
    case 1:
      x.now += cost(m, g[0]);
      if constexpr (kWord) {
        uint16_t v = rm16(x, m);
        alu_op<4, uint16_t>(x, v, fetch16(x));
      } else {
        uint8_t v = rm8(x, m);
        alu_op<4, uint8_t>(x, v, fetch8(x));
      }
      return;
    case 2:  // NOT
      x.now += cost(m, g[2]);
      if constexpr (kWord) {
        set_rm16(x, m, u16(~rm16(x, m)));
      } else {
        set_rm8(x, m, u8(~rm8(x, m)));
      }
      return;
    case 3:  // NEG
      x.now += cost(m, g[3]);
      if constexpr (kWord) {
        set_rm16(x, m, alu_op<5, uint16_t>(x, 0, rm16(x, m)));
      } else {
        set_rm8(x, m, alu_op<5, uint8_t>(x, 0, rm8(x, m)));
      }
      return;
    case 4:
      multiply_divide<T>(x, m, cost(m, g[4]));
      return;
    case 5:
      multiply_divide<T>(x, m, cost(m, g[5]));
      return;
    default:
      multiply_divide<T>(x, m, m.reg == 6 ? cost(m, g[6]) : cost(m, g[7]));
      return;
  }
}

// 69/6B: IMUL reg,r/m,imm; the low 16 bits are kept, CF=OF=1 when the
// product does not fit them signed.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::op_imul_imm(X& x) {
  using namespace cpu_detail;
  const Modrm m = decode_modrm<kReg>(x);
  auto a = static_cast<int16_t>(rm16(x, m));
  int16_t b = kOp == 0x69 ? static_cast<int16_t>(fetch16(x)) : static_cast<int8_t>(fetch8(x));
  x.now += kEntry<kOp>.clocks;
  int32_t p = int32_t{a} * b;
  reg16(m.reg) = u16(static_cast<uint32_t>(p));
  bool wide = p != static_cast<int16_t>(p);
  x.flags = (x.flags & ~(kRawCF | kRawOF)) | (wide ? (kRawCF | kRawOF) : 0);
  set_szp<uint16_t>(x, u16(static_cast<uint32_t>(p)));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_daa_das(X& x) {
  using namespace cpu_detail;
  constexpr bool kSubtract = kOp == 0x2F;  // 27h DAA, 2Fh DAS
  CpuRegisters& r = state_.regs;
  x.now += kEntry<kOp>.clocks;
  uint8_t al = u8(r.ax);
  bool cf = x.flags & kRawCF;
  uint32_t nf = 0;
  // With AF set on entry the high digit is adjusted only above 9Fh.
  const uint8_t limit = (x.flags & kRawAF) ? 0x9F : 0x99;
  if ((al & 0x0F) > 9 || (x.flags & kRawAF)) {
    al = u8(kSubtract ? al - 6 : al + 6);
    nf |= kRawAF;
  }
  if (u8(r.ax) > limit || cf) {
    al = u8(kSubtract ? al - 0x60 : al + 0x60);
    nf |= kRawCF;
  }
  set_reg8(0, al);
  x.flags = (nf | szp<kHostFlags<X>>(al));
}

// 37 AAA / 3F AAS.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_aaa_aas(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  constexpr bool kAdd = kOp == 0x37;
  x.now += kEntry<kOp>.clocks;
  uint32_t nf = 0;
  if ((r.ax & 0x0F) > 9 || (x.flags & kRawAF)) {
    // The low and high bytes are adjusted separately: no carry from AL to AH.
    uint8_t al = u8(kAdd ? r.ax + 6 : r.ax - 6);
    uint8_t ah = u8(kAdd ? (r.ax >> 8) + 1 : (r.ax >> 8) - 1);
    r.ax = u16((ah << 8) | al);
    nf = kRawAF | kRawCF;
  }
  r.ax &= 0xFF0F;
  x.flags = (nf | szp<kHostFlags<X>>(u8(r.ax)));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_aam(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  uint8_t base = fetch8(x);
  x.now += kEntry<kOp>.clocks;
  if (base == 0) [[unlikely]] {
    return divide_error(x);
  }
  uint8_t al = u8(r.ax);
  if constexpr (!X::kReference) {
    // The usual base 10: AX and the flags from a table made of the same sums.
    if (base == 10) [[likely]] {
      const uint32_t v = kAam10[al];
      r.ax = u16(v);
      x.flags = v >> 16;
      return;
    }
  }
  // The usual base 10 divides by a constant (a multiplication on the host).
  if (base == 10) [[likely]] {
    r.ax = u16(((al / 10) << 8) | (al % 10));
  } else {
    r.ax = u16(((al / base) << 8) | (al % base));
  }
  x.flags = (szp<kHostFlags<X>>(u8(r.ax)));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_aad(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  uint8_t base = fetch8(x);
  x.now += kEntry<kOp>.clocks;
  uint8_t al = u8(r.ax);
  uint8_t prod = u8((r.ax >> 8) * base);
  r.ax = alu_op<0, uint8_t>(x, al, prod);
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_cbw(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  state_.regs.ax = cpu_detail::u16(static_cast<int8_t>(state_.regs.ax));
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_cwd(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  state_.regs.dx = (state_.regs.ax & 0x8000) ? 0xFFFF : 0;
}

// D6 SALC: AL = CF ? FFh : 0.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_salc(X& x) {
  x.now += cpu_detail::kEntry<kOp>.clocks;
  set_reg8(0, (x.flags & cpu_detail::kRawCF) ? 0xFF : 0);
}

}  // namespace rv785
