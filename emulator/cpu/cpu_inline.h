#pragma once
// What the instruction bodies share: the state they work on (the fast core's
// locals or the reference core's own fields), instruction fetch and near
// jumps, memory and port accesses, register access in encoding order, the
// ModRM operand, flag computation and the ALU. Included by the decoder and
// the ops_*.h files, all of which end up in decoder.cpp.
#include <array>
#include <bit>
#include <cstddef>
#include <type_traits>

#include "cpu/cpu.h"
#include "cpu/opcode_table.h"
#include "cpu/timing.h"

namespace rv785 {
namespace cpu_detail {

using namespace cpu_flags;

// The arithmetic flags as the core keeps them (Cpu::arith_): where LAHF puts
// FLAGS bits 0-7 (in AH) and SETO puts OF (in AL).
inline constexpr uint32_t kRawCF = uint32_t{kCF} << 8, kRawPF = uint32_t{kPF} << 8,
                          kRawAF = uint32_t{kAF} << 8, kRawZF = uint32_t{kZF} << 8,
                          kRawSF = uint32_t{kSF} << 8, kRawOF = 1;

inline constexpr std::array<uint16_t, 256> kParity = [] {
  std::array<uint16_t, 256> p{};
  for (unsigned i = 0; i < 256; ++i) p[i] = (std::popcount(i) & 1) ? 0 : kRawPF;
  return p;
}();

// The registers lie in encoding order: register n of a ModRM byte is the
// n-th word of the structure, segment register n the (8 + n)-th.
static_assert(offsetof(CpuRegisters, ax) == 0 && offsetof(CpuRegisters, cx) == 2 &&
              offsetof(CpuRegisters, dx) == 4 && offsetof(CpuRegisters, bx) == 6 &&
              offsetof(CpuRegisters, sp) == 8 && offsetof(CpuRegisters, bp) == 10 &&
              offsetof(CpuRegisters, si) == 12 && offsetof(CpuRegisters, di) == 14 &&
              offsetof(CpuRegisters, es) == 16 && offsetof(CpuRegisters, cs) == 18 &&
              offsetof(CpuRegisters, ss) == 20 && offsetof(CpuRegisters, ds) == 22);
inline constexpr unsigned kFirstSreg = 8;
inline constexpr int kES = 0, kCS = 1, kSS = 2, kDS = 3;
RV785_INLINE uint16_t& word_register(CpuRegisters& r, unsigned n) {
  return reinterpret_cast<uint16_t*>(&r)[n];
}
RV785_INLINE uint16_t word_register(const CpuRegisters& r, unsigned n) {
  return reinterpret_cast<const uint16_t*>(&r)[n];
}

// A prefix chain this many bytes long may be cut at the deadline.
inline constexpr unsigned kLongPrefixChain = 16;

template <typename T>
inline constexpr unsigned kBits = sizeof(T) * 8;
template <typename T>
inline constexpr uint32_t kSign = 1u << (kBits<T> - 1);

RV785_INLINE uint16_t u16(uint32_t v) {
  return static_cast<uint16_t>(v);
}
RV785_INLINE uint8_t u8(uint32_t v) {
  return static_cast<uint8_t>(v);
}

// On an x86 host the arithmetic flags of ADD, ADC, SUB, SBB, CMP, INC, DEC
// and of a TEST of a result are the 80186's: the host computes them, LAHF
// puts SF ZF AF PF CF in AH at their FLAGS positions and SETO gives OF, the
// very layout the core keeps. The fast core uses them; the reference core
// always computes the flags from the operands.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(RV785_PORTABLE_FLAGS)
#define RV785_HOST_FLAGS 1
#else
#define RV785_HOST_FLAGS 0
#endif
template <typename X>
inline constexpr bool kHostFlags = RV785_HOST_FLAGS && !X::kReference;

// SF, ZF and PF of a result; branch-free, since flag results are unpredictable.
template <typename T>
constexpr uint16_t computed_szp(T r) {
  return static_cast<uint16_t>(kParity[r & 0xFF] | (uint32_t{r == 0} << 14) |
                               (((uint32_t{r} >> (kBits<T> - 8)) << 8) & kRawSF));
}
template <bool kHost, typename T>
RV785_INLINE uint16_t szp(T r) {
#if RV785_HOST_FLAGS
  if constexpr (kHost) {
    uint16_t ax;
    if constexpr (sizeof(T) == 1) {
      asm("testb %b[r], %b[r]\n\tlahf" : "=a"(ax) : [r] "q"(r) : "cc");
    } else {
      asm("testw %w[r], %w[r]\n\tlahf" : "=a"(ax) : [r] "r"(r) : "cc");
    }
    return static_cast<uint16_t>(ax & (kRawSF | kRawZF | kRawPF));
  }
#endif
  return computed_szp(r);
}
// OF from the sign bit of `x`.
template <typename T>
RV785_INLINE uint32_t overflow_flag(uint32_t x) {
  return (x >> (kBits<T> - 1)) & kRawOF;
}

// AAM 10 of each AL: AX below bit 16, the flags (as kept) above.
inline constexpr std::array<uint32_t, 256> kAam10 = [] {
  std::array<uint32_t, 256> t{};
  for (unsigned al = 0; al < 256; ++al) {
    const unsigned ax = ((al / 10) << 8) | (al % 10);
    t[al] = ax | (uint32_t{computed_szp(static_cast<uint8_t>(ax))} << 16);
  }
  return t;
}();

// The opcode table's entry for kOp, and for a group opcode its reg field's.
template <uint8_t kOp>
inline constexpr const opcodes::Opcode& kEntry = opcodes::kOpcodes[kOp];
template <uint8_t kOp>
RV785_INLINE const opcodes::Opcode& group_entry(unsigned reg) {
  return (*opcodes::group_of(kOp))[reg];
}

}  // namespace cpu_detail

// ---------------------------------------------------------------------------
// The state of the instruction: written back around out-of-line code

template <typename X>
RV785_INLINE void Cpu::leave(X& x) {
  if constexpr (!X::kReference) {
    clock_.now = x.now;
    arith_ = x.flags;
  }
}

template <typename X>
RV785_INLINE void Cpu::come_back(X& x) {
  if constexpr (!X::kReference) {
    x.now = clock_.now;
    deadline_ = clock_.deadline;
    x.flags = arith_;
  }
}

template <typename X>
RV785_INLINE void Cpu::set_slow(X&) {
  set_slow();
}

template <typename X>
RV785_INLINE void Cpu::update_slow(X&) {
  update_slow();
}

// ---------------------------------------------------------------------------
// Instruction fetch, IP and near jumps

template <typename X>
RV785_INLINE uint16_t Cpu::ip_of(const X& x) const {
  if constexpr (X::kReference) {
    return x.ip;
  } else {
    return ip_of(x.pc);
  }
}

template <typename X>
RV785_INLINE uint16_t Cpu::start_ip(const X& x, [[maybe_unused]] unsigned consumed) const {
  if constexpr (X::kPrefixes) {
    return x.start_ip;
  } else {
    return cpu_detail::u16(ip_of(x) - consumed);
  }
}

template <typename X>
RV785_INLINE void Cpu::sync_ip(const X& x) {
  if constexpr (!X::kReference) {
    if (ip_live_) state_.regs.ip = ip_of(x.pc);
  }
}

template <typename X>
RV785_INLINE void Cpu::close_window(X&) {
  close_fetch_window();
}

template <typename X>
RV785_INLINE uint8_t Cpu::fetch8(X& x) {
  if constexpr (X::kReference) {
    const uint8_t v = bus_.read8(linear(state_.regs.cs, x.ip));
    x.ip = cpu_detail::u16(x.ip + 1u);
    return v;
  } else {
    return *x.pc++;
  }
}

template <typename X>
RV785_INLINE uint16_t Cpu::fetch16(X& x) {
  if constexpr (X::kReference) {
    const uint8_t lo = fetch8(x);
    return static_cast<uint16_t>(lo | (fetch8(x) << 8));
  } else {
    const auto v = static_cast<uint16_t>(x.pc[0] | (x.pc[1] << 8));
    x.pc += 2;
    return v;
  }
}

// A near transfer to a target inside the open window moves the fetch
// pointer; any other closes the window (the next boundary refills it). The
// window's bounds lie inside the page and the segment, so a target found
// inside them needs no further check (integer arithmetic: the target may lie
// outside any mapped page).
template <typename X>
RV785_INLINE void Cpu::near_jump(X& x, uint16_t target) {
  if constexpr (X::kReference) {
    x.ip = target;
  } else {
    const uintptr_t p = ip_origin_ + target;
    if (p >= reinterpret_cast<uintptr_t>(window_start_) &&
        p < reinterpret_cast<uintptr_t>(fetch_limit_)) [[likely]] {
      x.pc = reinterpret_cast<const uint8_t*>(p);
    } else {
      state_.regs.ip = target;
      close_window(x);
    }
  }
}

// A jump by a displacement from the next instruction: IP wraps in the
// segment, which a target inside the window never needs.
template <typename X>
RV785_INLINE void Cpu::relative_jump(X& x, int16_t displacement) {
  if constexpr (X::kReference) {
    x.ip = cpu_detail::u16(x.ip + static_cast<uint32_t>(displacement));
  } else {
    const uintptr_t p = reinterpret_cast<uintptr_t>(x.pc) + static_cast<uintptr_t>(displacement);
    if (p >= reinterpret_cast<uintptr_t>(window_start_) &&
        p < reinterpret_cast<uintptr_t>(fetch_limit_)) [[likely]] {
      x.pc = reinterpret_cast<const uint8_t*>(p);
    } else {
      state_.regs.ip = cpu_detail::u16(ip_of(x.pc) + static_cast<uint32_t>(displacement));
      close_window(x);
    }
  }
}

template <typename X>
RV785_INLINE void Cpu::jump_short(X& x, bool taken, unsigned not_taken_cost,
                                  unsigned taken_cost) {
  const auto disp = static_cast<int8_t>(fetch8(x));
  if (taken) {
    relative_jump(x, disp);
    x.now += taken_cost;
  } else {
    x.now += not_taken_cost;
  }
}

// ---------------------------------------------------------------------------
// Memory

template <typename X>
RV785_INLINE uint8_t Cpu::read8(X& x, uint16_t seg, uint16_t off) {
  const uint32_t lin = linear(seg, off);
  if constexpr (!X::kReference) {
    if (const uint8_t* page = bus_.read_page(lin)) [[likely]]
      return page[lin & (Bus::kPageSize - 1)];
    leave(x);
    const uint8_t v = read8_handler(lin);
    come_back(x);
    return v;
  } else {
    return bus_.read8(lin);
  }
}

template <typename X>
RV785_INLINE void Cpu::write8(X& x, uint16_t seg, uint16_t off, uint8_t v) {
  const uint32_t lin = linear(seg, off);
  if constexpr (!X::kReference) {
    if (uint8_t* page = bus_.write_page(lin)) [[likely]] {
      page[lin & (Bus::kPageSize - 1)] = v;
      return;
    }
    leave(x);
    write8_handler(lin, v);
    come_back(x);
  } else {
    bus_.write8(lin, v);
    log_write(lin);
  }
}

// A word inside one page is one page look-up; a word at offset FFFFh takes
// its high byte from offset 0 of the same segment. The reference core makes
// every word two byte accesses, low byte first.
template <typename X>
RV785_INLINE uint16_t Cpu::read16(X& x, uint16_t seg, uint16_t off) {
  if constexpr (!X::kReference) {
    const uint32_t lin = linear(seg, off);
    if (off != 0xFFFF && (lin & (Bus::kPageSize - 1)) != Bus::kPageSize - 1) [[likely]] {
      if (const uint8_t* page = bus_.read_page(lin)) [[likely]] {
        page += lin & (Bus::kPageSize - 1);
        return static_cast<uint16_t>(page[0] | (page[1] << 8));
      }
    }
  }
  const uint8_t lo = read8(x, seg, off);
  return static_cast<uint16_t>(lo | (read8(x, seg, cpu_detail::u16(off + 1u)) << 8));
}

template <typename X>
RV785_INLINE void Cpu::write16(X& x, uint16_t seg, uint16_t off, uint16_t v) {
  if constexpr (!X::kReference) {
    const uint32_t lin = linear(seg, off);
    if (off != 0xFFFF && (lin & (Bus::kPageSize - 1)) != Bus::kPageSize - 1) [[likely]] {
      if (uint8_t* page = bus_.write_page(lin)) [[likely]] {
        page += lin & (Bus::kPageSize - 1);
        page[0] = static_cast<uint8_t>(v);
        page[1] = static_cast<uint8_t>(v >> 8);
        return;
      }
    }
  }
  write8(x, seg, off, static_cast<uint8_t>(v));
  write8(x, seg, cpu_detail::u16(off + 1u), static_cast<uint8_t>(v >> 8));
}

template <typename X>
RV785_INLINE void Cpu::push(X& x, uint16_t v) {
  state_.regs.sp = cpu_detail::u16(state_.regs.sp - 2u);
  write16(x, state_.regs.ss, state_.regs.sp, v);
}

template <typename X>
RV785_INLINE uint16_t Cpu::pop(X& x) {
  const uint16_t v = read16(x, state_.regs.ss, state_.regs.sp);
  state_.regs.sp = cpu_detail::u16(state_.regs.sp + 2u);
  return v;
}

// ---------------------------------------------------------------------------
// Ports

// A device may change the memory map (the shadow control port does): the
// window closes only then.
template <typename X>
RV785_INLINE void Cpu::after_port_access(X& x) {
  if constexpr (!X::kReference) {
    if (bus_.map_generation() != window_generation_) [[unlikely]] {
      sync_ip(x);
      close_fetch_window();
    }
  }
}

template <typename X>
RV785_INLINE uint8_t Cpu::port_in8(X& x, uint16_t port, unsigned consumed) {
  executing_ip_ = start_ip(x, consumed);
  leave(x);
  const uint8_t v = bus_.in8(port);
  after_port_access(x);
  come_back(x);
  return v;
}

template <typename X>
RV785_INLINE uint16_t Cpu::port_in16(X& x, uint16_t port, unsigned consumed) {
  executing_ip_ = start_ip(x, consumed);
  leave(x);
  const uint16_t v = bus_.in16(port);
  after_port_access(x);
  come_back(x);
  return v;
}

template <typename X>
RV785_INLINE void Cpu::port_out8(X& x, uint16_t port, uint8_t v, unsigned consumed) {
  executing_ip_ = start_ip(x, consumed);
  leave(x);
  bus_.out8(port, v);
  after_port_access(x);
  come_back(x);
}

template <typename X>
RV785_INLINE void Cpu::port_out16(X& x, uint16_t port, uint16_t v, unsigned consumed) {
  executing_ip_ = start_ip(x, consumed);
  leave(x);
  bus_.out16(port, v);
  after_port_access(x);
  come_back(x);
}

// ---------------------------------------------------------------------------
// Interrupt entry from a body

template <typename X>
RV785_INLINE void Cpu::software_interrupt(X& x, uint8_t vector, InterruptSource source) {
  sync_ip(x);
  leave(x);
  enter_interrupt(vector, source);
  come_back(x);
}

template <typename X>
RV785_INLINE void Cpu::fault(X& x, uint8_t vector, unsigned consumed) {
  state_.regs.ip = start_ip(x, consumed);
  close_window(x);
  x.now += timing::kInterruptResponse;
  software_interrupt(x, vector, InterruptSource::kException);
}

template <typename X>
RV785_INLINE void Cpu::divide_error(X& x) {
  x.now += timing::kInterruptResponse;
  software_interrupt(x, 0, InterruptSource::kException);
}

// ---------------------------------------------------------------------------
// Registers and the ModRM operand

RV785_INLINE uint16_t& Cpu::reg16(unsigned n) {
  return cpu_detail::word_register(state_.regs, n);
}
// Byte registers are read and written through their word: a char-typed store
// would make the compiler assume every other member may have changed, and the
// host cannot forward a byte store to the word load of the same register that
// often follows (the empty asm keeps the compiler from narrowing the store).
RV785_INLINE uint8_t Cpu::reg8(unsigned n) const {
  return static_cast<uint8_t>(cpu_detail::word_register(state_.regs, n & 3) >> ((n & 4) * 2));
}
RV785_INLINE void Cpu::set_reg8(unsigned n, uint8_t v) {
  uint16_t& w = cpu_detail::word_register(state_.regs, n & 3);
  auto merged = (n & 4) ? static_cast<uint16_t>((w & 0x00FF) | (v << 8))
                        : static_cast<uint16_t>((w & 0xFF00) | v);
  asm("" : "+r"(merged));
  w = merged;
}
RV785_INLINE uint16_t& Cpu::sreg(unsigned n) {
  return cpu_detail::word_register(state_.regs, cpu_detail::kFirstSreg + n);
}

template <int kReg, typename X>
RV785_INLINE Cpu::Modrm Cpu::decode_modrm(X& x) {
  using namespace cpu_detail;
  const uint8_t b = fetch8(x);
  Modrm m;
  m.mod = b >> 6;
  m.reg = (b >> 3) & 7;
  m.rm = b & 7;
  // The handler was picked by this byte's reg field and by whether it names
  // a register (kReg 8-15) or memory (0-7): the body's choices on them fold away.
  if constexpr (kReg >= 0) {
    if (m.reg != (kReg & 7u)) __builtin_unreachable();
    if ((m.mod == 3) != (kReg >= 8)) __builtin_unreachable();
  } else if constexpr (kReg == kRegisterForm) {
    if (m.mod != 3) __builtin_unreachable();
  } else if constexpr (kReg == kMemoryForm) {
    if (m.mod == 3) __builtin_unreachable();
  }
  if (m.mod == 3) return m;
  const CpuRegisters& r = state_.regs;
  uint16_t off = 0;
  int seg = kDS;
  switch (m.rm) {
    case 0:
      off = u16(r.bx + r.si);
      break;
    case 1:
      off = u16(r.bx + r.di);
      break;
    case 2:
      off = u16(r.bp + r.si);
      seg = kSS;
      break;
    case 3:
      off = u16(r.bp + r.di);
      seg = kSS;
      break;
    case 4:
      off = r.si;
      break;
    case 5:
      off = r.di;
      break;
    case 6:
      if (m.mod == 0) {
        off = fetch16(x);
      } else {
        off = r.bp;
        seg = kSS;
      }
      break;
    case 7:
      off = r.bx;
      break;
  }
  if (m.mod == 1) {
    off = u16(off + static_cast<int8_t>(fetch8(x)));
  } else if (m.mod == 2) {
    off = u16(off + fetch16(x));
  }
  m.off = off;
  if constexpr (X::kPrefixes) {
    if (x.seg >= 0) seg = x.seg;
  }
  m.seg = sreg(static_cast<unsigned>(seg));
  return m;
}

template <typename X>
RV785_INLINE uint16_t Cpu::default_seg(const X& x, uint16_t seg) const {
  if constexpr (X::kPrefixes) {
    if (x.seg >= 0)
      return cpu_detail::word_register(state_.regs,
                                       cpu_detail::kFirstSreg + static_cast<unsigned>(x.seg));
  }
  return seg;
}

template <typename X>
RV785_INLINE uint8_t Cpu::rm8(X& x, const Modrm& m) {
  return m.mod == 3 ? reg8(m.rm) : read8(x, m.seg, m.off);
}
template <typename X>
RV785_INLINE uint16_t Cpu::rm16(X& x, const Modrm& m) {
  return m.mod == 3 ? reg16(m.rm) : read16(x, m.seg, m.off);
}
template <typename X>
RV785_INLINE void Cpu::set_rm8(X& x, const Modrm& m, uint8_t v) {
  if (m.mod == 3) {
    set_reg8(m.rm, v);
  } else {
    write8(x, m.seg, m.off, v);
  }
}
template <typename X>
RV785_INLINE void Cpu::set_rm16(X& x, const Modrm& m, uint16_t v) {
  if (m.mod == 3) {
    reg16(m.rm) = v;
  } else {
    write16(x, m.seg, m.off, v);
  }
}

// ---------------------------------------------------------------------------
// Flags and the ALU

template <typename T, typename X>
RV785_INLINE void Cpu::set_szp(X& x, T r) {
  using namespace cpu_detail;
  x.flags = (x.flags & ~(kRawSF | kRawZF | kRawPF)) | szp<kHostFlags<X>>(r);
}

template <typename X>
RV785_INLINE void Cpu::load_flags(X& x, uint16_t f) {
  state_.regs.flags = static_cast<uint16_t>((f & cpu_flags::kWritable) | cpu_flags::kFixedOnes);
  x.flags = raw_flags(f);
}

// ADD OR ADC SBB AND SUB XOR CMP, in encoding order.
#if RV785_HOST_FLAGS
// The host's ADD ADC SBB SUB (CMP is SUB) on r and b with their flags; ADC
// and SBB first load the carry into the host's CF.
#define RV785_HOST_ALU(insn, carry_in)                                                \
  do {                                                                                \
    if constexpr (sizeof(T) == 1) {                                                   \
      asm(carry_in insn "b %b[b], %b[r]\n\tlahf\n\tseto %%al"                         \
          : [r] "+q"(r), "=&a"(ax)                                                    \
          : [b] "q"(b), [c] "r"(x.flags)                                              \
          : "cc");                                                                    \
    } else {                                                                          \
      asm(carry_in insn "w %w[b], %w[r]\n\tlahf\n\tseto %%al"                         \
          : [r] "+r"(r), "=&a"(ax)                                                    \
          : [b] "r"(b), [c] "r"(x.flags)                                              \
          : "cc");                                                                    \
    }                                                                                 \
  } while (false)
#define RV785_CARRY_IN "btl $8, %k[c]\n\t"
#endif

template <unsigned kOp, typename T, typename X>
RV785_INLINE T Cpu::alu_op(X& x, T a, T b) {
  using namespace cpu_detail;
#if RV785_HOST_FLAGS
  if constexpr (kHostFlags<X> && kOp != 1 && kOp != 4 && kOp != 6) {
    T r = a;
    uint16_t ax;
    if constexpr (kOp == 0) {
      RV785_HOST_ALU("add", "");
    } else if constexpr (kOp == 2) {
      RV785_HOST_ALU("adc", RV785_CARRY_IN);
    } else if constexpr (kOp == 3) {
      RV785_HOST_ALU("sbb", RV785_CARRY_IN);
    } else {
      RV785_HOST_ALU("sub", "");
    }
    x.flags = ax;
    return r;
  }
#endif
  uint32_t res;
  uint32_t nf = 0;
  if constexpr (kOp == 0 || kOp == 2) {
    uint32_t c = (kOp == 2) ? ((x.flags & kRawCF) >> 8) : 0;
    res = uint32_t{a} + b + c;
    nf = (((res >> kBits<T>)&1) << 8) | overflow_flag<T>((a ^ res) & (b ^ res)) |
         (((a ^ b ^ res) << 8) & kRawAF);
  } else if constexpr (kOp == 3 || kOp == 5 || kOp == 7) {
    uint32_t c = (kOp == 3) ? ((x.flags & kRawCF) >> 8) : 0;
    res = uint32_t{a} - b - c;
    nf = (((res >> kBits<T>)&1) << 8) | overflow_flag<T>((a ^ b) & (a ^ res)) |
         (((a ^ b ^ res) << 8) & kRawAF);
  } else if constexpr (kOp == 1) {
    res = a | b;
  } else if constexpr (kOp == 4) {
    res = a & b;
  } else {
    res = a ^ b;
  }
  T r = static_cast<T>(res);
  x.flags = (nf | szp<kHostFlags<X>>(r));
  return r;
}

template <typename T, typename X>
RV785_INLINE T Cpu::alu(X& x, unsigned op, T a, T b) {
  switch (op) {
    case 0:
      return alu_op<0>(x, a, b);
    case 1:
      return alu_op<1>(x, a, b);
    case 2:
      return alu_op<2>(x, a, b);
    case 3:
      return alu_op<3>(x, a, b);
    case 4:
      return alu_op<4>(x, a, b);
    case 5:
      return alu_op<5>(x, a, b);
    case 6:
      return alu_op<6>(x, a, b);
    default:
      return alu_op<7>(x, a, b);
  }
}

template <typename T, typename X>
RV785_INLINE T Cpu::inc_dec(X& x, T v, bool dec) {
  using namespace cpu_detail;
#if RV785_HOST_FLAGS
  if constexpr (kHostFlags<X>) {
    // INC and DEC leave CF as it was, on the host as here: the host's CF is
    // set from ours first, and LAHF gives it back with the rest.
    T r = v;
    uint16_t ax;
    if (dec) {
      if constexpr (sizeof(T) == 1) {
        asm("btl $8, %k[c]\n\tdecb %b[r]\n\tlahf\n\tseto %%al"
            : [r] "+q"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");
      } else {
        asm("btl $8, %k[c]\n\tdecw %w[r]\n\tlahf\n\tseto %%al"
            : [r] "+r"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");
      }
    } else {
      if constexpr (sizeof(T) == 1) {
        asm("btl $8, %k[c]\n\tincb %b[r]\n\tlahf\n\tseto %%al"
            : [r] "+q"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");
      } else {
        asm("btl $8, %k[c]\n\tincw %w[r]\n\tlahf\n\tseto %%al"
            : [r] "+r"(r), "=&a"(ax) : [c] "r"(x.flags) : "cc");
      }
    }
    x.flags = ax;
    return r;
  }
#endif
  T r = static_cast<T>(dec ? v - 1 : v + 1);
  uint32_t overflow = dec ? (v == kSign<T>) : (r == kSign<T>);
  uint32_t nf = szp<false>(r) | (((v ^ r) << 8) & kRawAF) | overflow;
  x.flags = (x.flags & kRawCF) | nf;
  return r;
}

}  // namespace rv785
