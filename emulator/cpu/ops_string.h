#pragma once
// The string instructions MOVS, CMPS, STOS, LODS, SCAS, INS, OUTS. One
// iteration is string_once<kOp>(); without REP it is the whole instruction,
// with REP string_repeat<kOp>() runs it in a loop that may pause between
// iterations. The fast core runs the iterations over directly mapped memory
// as blocks (string_block<kOp>()), with the same clocks and the same pauses.
#include <algorithm>

#include "cpu/cpu_inline.h"

namespace rv785 {

namespace cpu_detail {
template <uint8_t kOp>
inline constexpr uint8_t kStringKind = kOp & 0xFE;
// The instructions that read DS:SI (the segment may be overridden) and those
// that write or compare ES:DI.
template <uint8_t kOp>
inline constexpr bool kStringSource = kStringKind<kOp> == 0xA4 || kStringKind<kOp> == 0xA6 ||
                                      kStringKind<kOp> == 0xAC || kStringKind<kOp> == 0x6E;
template <uint8_t kOp>
inline constexpr bool kStringDest = kStringKind<kOp> != 0xAC && kStringKind<kOp> != 0x6E;
// CMPS and SCAS end a REP loop on ZF.
template <uint8_t kOp>
inline constexpr bool kStringCompares = (kOp & 0xF6) == 0xA6;
}  // namespace cpu_detail

// One iteration: the operation and the step of SI and/or DI by the direction
// flag. Returns the ZF condition for CMPS and SCAS.
template <uint8_t kOp, typename X>
RV785_INLINE bool Cpu::string_once(X& x) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  constexpr bool kWord = kOp & 1;
  const uint16_t step =
      static_cast<uint16_t>((r.flags & kDF) ? (kWord ? -2 : -1) : (kWord ? 2 : 1));
  if constexpr (kOp == 0xA4) {
    write8(x, r.es, r.di, read8(x, default_seg(x, r.ds), r.si));
  } else if constexpr (kOp == 0xA5) {
    write16(x, r.es, r.di, read16(x, default_seg(x, r.ds), r.si));
  } else if constexpr (kOp == 0xA6) {
    const uint8_t a = read8(x, default_seg(x, r.ds), r.si);
    alu_op<7, uint8_t>(x, a, read8(x, r.es, r.di));
  } else if constexpr (kOp == 0xA7) {
    const uint16_t a = read16(x, default_seg(x, r.ds), r.si);
    alu_op<7, uint16_t>(x, a, read16(x, r.es, r.di));
  } else if constexpr (kOp == 0xAA) {
    write8(x, r.es, r.di, u8(r.ax));
  } else if constexpr (kOp == 0xAB) {
    write16(x, r.es, r.di, r.ax);
  } else if constexpr (kOp == 0xAC) {
    set_reg8(0, read8(x, default_seg(x, r.ds), r.si));
  } else if constexpr (kOp == 0xAD) {
    r.ax = read16(x, default_seg(x, r.ds), r.si);
  } else if constexpr (kOp == 0xAE) {
    alu_op<7, uint8_t>(x, u8(r.ax), read8(x, r.es, r.di));
  } else if constexpr (kOp == 0xAF) {
    alu_op<7, uint16_t>(x, r.ax, read16(x, r.es, r.di));
  } else if constexpr (kOp == 0x6C) {
    write8(x, r.es, r.di, port_in8(x, r.dx, 1));
  } else if constexpr (kOp == 0x6D) {
    write16(x, r.es, r.di, port_in16(x, r.dx, 1));
  } else if constexpr (kOp == 0x6E) {
    port_out8(x, r.dx, read8(x, default_seg(x, r.ds), r.si), 1);
  } else {
    static_assert(kOp == 0x6F);
    port_out16(x, r.dx, read16(x, default_seg(x, r.ds), r.si), 1);
  }
  if constexpr (kStringSource<kOp>) r.si = u16(r.si + step);
  if constexpr (kStringDest<kOp>) r.di = u16(r.di + step);
  return x.flags & kRawZF;
}

template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_string(X& x) {
  if constexpr (X::kPrefixes) {
    if (x.rep) [[unlikely]] {
      // The repeat loop reads IP from the registers.
      sync_ip(x);
      string_repeat<kOp>(x);
      return;
    }
  }
  x.now += cpu_detail::kEntry<kOp>.clocks;
  string_once<kOp>(x);
}

// Whether the run must leave a REP string between iterations: an interrupt
// is due (a stop, or single step, also ends it), or the deadline has come.
inline bool Cpu::string_event_due() const {
  return state_.nmi_pending || stop_requested_ ||
         (state_.intr_line && (state_.regs.flags & cpu_flags::kIF)) ||
         (state_.regs.flags & cpu_flags::kTF);
}
inline bool Cpu::string_interrupt_due(uint64_t now, uint64_t deadline) const {
  return now >= deadline || string_event_due();
}
// A pause for the deadline or a stop goes on without being counted again; one
// where an interrupt is taken restarts the instruction after IRET.
inline bool Cpu::string_pause_keeps_count() const {
  return !(state_.nmi_pending || (state_.intr_line && (state_.regs.flags & cpu_flags::kIF)) ||
           (state_.regs.flags & cpu_flags::kTF));
}

// A REP string instruction yields between iterations when an interrupt is due
// or the deadline has come; IP then points at its first prefix so that it
// resumes with all of them. One that only paused for the deadline (or stop)
// goes on where it was: its base count, its prefixes and the instruction
// were counted when it began.
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::string_repeat(X& x) {
  using namespace cpu_detail;
  constexpr const opcodes::Opcode& e = kEntry<kOp>;
  CpuRegisters& r = state_.regs;
  const uint16_t first = x.start_ip;
  const uint32_t here = linear(r.cs, first);
  const bool continues = state_.string_paused && state_.string_paused_at == here;
  state_.string_paused = false;
  const bool want_zf = x.rep == 0xF3;
  if (continues) {
    --state_.instructions;
    bool rep_seen = false;
    for (uint16_t at = first; at != u16(r.ip - 1u); ++at) {
      const uint8_t prefix = read8(x, r.cs, at);
      if ((prefix & 0xE7) == 0x26) x.now -= timing::kSegmentPrefix;
      if (prefix == 0xF0) x.now -= timing::kLockPrefix;
      if ((prefix & 0xFE) == 0xF2) {
        if (rep_seen) x.now -= timing::kReplacedRepPrefix;
        rep_seen = true;
      }
    }
  } else {
    x.now += e.clocks_alt;
  }
  while (r.cx) {
    if constexpr (!X::kReference && (kOp & 0xFC) != 0x6C) {
      // As a block while the memory is direct: the iterations up to the one
      // that reaches the deadline (or just one with an interrupt due; nothing
      // in them can raise one), with the clocks of each.
      uint64_t most = 1;
      if (!string_event_due() && x.now < deadline(x))
        most = (deadline(x) - x.now + e.clocks_each - 1) / e.clocks_each;
      const unsigned done = string_block<kOp>(x, static_cast<unsigned>(std::min<uint64_t>(most, r.cx)));
      if (done) {
        paths_.block_iterations += done;
        x.now += uint64_t{done} * e.clocks_each;
        if (kStringCompares<kOp> && static_cast<bool>(x.flags & kRawZF) != want_zf) return;
        if (r.cx && string_interrupt_due(x.now, deadline(x))) {
          r.ip = first;
          close_window(x);
          state_.string_paused = string_pause_keeps_count();
          state_.string_paused_at = here;
          return;
        }
        continue;
      }
    }
    const bool zf = string_once<kOp>(x);
    r.cx = u16(r.cx - 1u);
    x.now += e.clocks_each;
    if (kStringCompares<kOp> && zf != want_zf) return;
    if (r.cx && string_interrupt_due(x.now, deadline(x))) {
      r.ip = first;
      close_window(x);
      state_.string_paused = string_pause_keeps_count();
      state_.string_paused_at = here;
      return;
    }
  }
}

// Up to `most` iterations (at least one) of a REP string over directly mapped
// memory, element after element as the processor does them (a copy onto
// itself repeats a pattern as it would), as far as SI and DI stay inside
// their pages and segments. Updates CX, SI, DI, AX and the flags as the
// iterations would; returns how many it did (0: none could be done so, the
// caller does the next one on its own). A CMPS or SCAS stops after the
// element that ends the loop.
template <uint8_t kOp>
RV785_INLINE unsigned Cpu::string_block(FastPrefixedExec& x, unsigned most) {
  using namespace cpu_detail;
  CpuRegisters& r = state_.regs;
  constexpr unsigned kSize = (kOp & 1) ? 2 : 1;
  const bool down = r.flags & kDF;
  // Elements before SI or DI, stepping, leaves its page or wraps in its
  // segment (each element whole inside both).
  auto room = [&](uint16_t seg, uint16_t off) -> unsigned {
    const uint32_t in_page = linear(seg, off) & (Bus::kPageSize - 1);
    const uint32_t above = std::min<uint32_t>(Bus::kPageSize - in_page, 0x10000u - off);
    if (!down) return above / kSize;
    return above >= kSize ? std::min<uint32_t>(in_page, off) / kSize + 1 : 0;
  };
  unsigned n = most;
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  const uint16_t src_seg = default_seg(x, r.ds);
  if constexpr (kStringSource<kOp>) {
    const uint32_t lin = linear(src_seg, r.si);
    const uint8_t* page = bus_.read_page(lin);
    if (!page) return 0;
    src = page + (lin & (Bus::kPageSize - 1));
    n = std::min(n, room(src_seg, r.si));
  }
  const uint8_t* cmp = nullptr;  // ES:DI read by CMPS and SCAS
  if constexpr (kStringDest<kOp>) {
    const uint32_t lin = linear(r.es, r.di);
    if constexpr (kStringCompares<kOp>) {
      const uint8_t* page = bus_.read_page(lin);
      if (!page) return 0;
      cmp = page + (lin & (Bus::kPageSize - 1));
    } else {
      uint8_t* page = bus_.write_page(lin);
      if (!page) return 0;
      dst = page + (lin & (Bus::kPageSize - 1));
    }
    n = std::min(n, room(r.es, r.di));
  }
  if (n == 0) return 0;
  const ptrdiff_t step = down ? -static_cast<ptrdiff_t>(kSize) : static_cast<ptrdiff_t>(kSize);
  auto load = [](const uint8_t* p) -> uint16_t {
    if constexpr (kSize == 2) {
      return static_cast<uint16_t>(p[0] | (p[1] << 8));
    } else {
      return p[0];
    }
  };
  unsigned done = n;
  if constexpr (kStringKind<kOp> == 0xA4) {  // MOVS
    for (unsigned i = 0; i < n; ++i, src += step, dst += step) {
      const uint16_t v = load(src);
      dst[0] = static_cast<uint8_t>(v);
      if constexpr (kSize == 2) dst[1] = static_cast<uint8_t>(v >> 8);
    }
  } else if constexpr (kStringKind<kOp> == 0xAA) {  // STOS
    for (unsigned i = 0; i < n; ++i, dst += step) {
      dst[0] = static_cast<uint8_t>(r.ax);
      if constexpr (kSize == 2) dst[1] = static_cast<uint8_t>(r.ax >> 8);
    }
  } else if constexpr (kStringKind<kOp> == 0xAC) {  // LODS: only the last element stays
    const uint16_t v = load(src + step * static_cast<ptrdiff_t>(n - 1));
    if constexpr (kSize == 2) {
      r.ax = v;
    } else {
      set_reg8(0, u8(v));
    }
  } else {  // CMPS, SCAS: up to the element that ends the loop
    const bool want_zf = x.rep == 0xF3;
    for (done = 1;; ++done) {
      const uint16_t a = kStringKind<kOp> == 0xA6 ? load(src) : static_cast<uint16_t>(r.ax);
      const uint16_t b = load(cmp);
      const bool equal = static_cast<uint16_t>((a ^ b) & (kSize == 2 ? 0xFFFF : 0xFF)) == 0;
      if (equal != want_zf || done == n) {
        if constexpr (kSize == 2) {
          alu_op<7, uint16_t>(x, a, b);
        } else {
          alu_op<7, uint8_t>(x, u8(a), u8(b));
        }
        break;
      }
      if constexpr (kStringKind<kOp> == 0xA6) src += step;
      cmp += step;
    }
  }
  const auto moved = static_cast<uint16_t>(static_cast<int>(done) * static_cast<int>(step));
  if constexpr (kStringSource<kOp>) r.si = u16(r.si + moved);
  if constexpr (kStringDest<kOp>) r.di = u16(r.di + moved);
  r.cx = u16(r.cx - done);
  return done;
}

}  // namespace rv785
