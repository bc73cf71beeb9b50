// The instruction decoder: the dispatch made from the opcode table, the fast
// core's batched loop that runs instructions until a slow-path event or the
// deadline, and the reference core's one instruction.
#include "cpu/cpu_inline.h"
#include "cpu/ops_arith.h"
#include "cpu/ops_control.h"
#include "cpu/ops_string.h"
#include "cpu/ops_transfer.h"

namespace rv785 {

// Runs the body the opcode table names for kOp, after the INT 6 check the
// table asks for. Every Body has its line here, so a new one cannot be left
// out silently.
template <uint8_t kOp, int kReg, typename X>
RV785_INLINE void Cpu::exec(X& x) {
  using B = opcodes::Body;
  constexpr B b = cpu_detail::kEntry<kOp>.body;
  // The fast core builds the register and the memory form of a ModRM
  // instruction apart (a group opcode's dispatch picked its form already).
  if constexpr (!X::kReference && kReg == kAnyForm &&
                opcodes::has_modrm(cpu_detail::kEntry<kOp>.operands) &&
                cpu_detail::kEntry<kOp>.operands != opcodes::Operands::kGroup) {
    if (*x.pc >= 0xC0) {
      exec<kOp, kRegisterForm>(x);
    } else {
      exec<kOp, kMemoryForm>(x);
    }
    return;
  }
  // clang-format off
  if constexpr (b == B::kUndefined) op_undefined<kOp>(x);
  else if constexpr (b == B::kAlu) op_alu<kOp, kReg>(x);
  else if constexpr (b == B::kAluImm) op_alu_imm<kOp, kReg>(x);
  else if constexpr (b == B::kTest) op_test<kOp, kReg>(x);
  else if constexpr (b == B::kIncReg) op_inc_reg<kOp>(x);
  else if constexpr (b == B::kDecReg) op_dec_reg<kOp>(x);
  else if constexpr (b == B::kIncDec8) op_inc_dec8<kOp, kReg>(x);
  else if constexpr (b == B::kShift) op_shift<kOp, kReg>(x);
  else if constexpr (b == B::kGroup3) op_group3<kOp, kReg>(x);
  else if constexpr (b == B::kImulImm) op_imul_imm<kOp, kReg>(x);
  else if constexpr (b == B::kDaa || b == B::kDas) op_daa_das<kOp>(x);
  else if constexpr (b == B::kAaaAas) op_aaa_aas<kOp>(x);
  else if constexpr (b == B::kAam) op_aam<kOp>(x);
  else if constexpr (b == B::kAad) op_aad<kOp>(x);
  else if constexpr (b == B::kCbw) op_cbw<kOp>(x);
  else if constexpr (b == B::kCwd) op_cwd<kOp>(x);
  else if constexpr (b == B::kSalc) op_salc<kOp>(x);
  else if constexpr (b == B::kMovRm) op_mov_rm<kOp, kReg>(x);
  else if constexpr (b == B::kMovRmImm) op_mov_rm_imm<kOp, kReg>(x);
  else if constexpr (b == B::kMovRegImm) op_mov_reg_imm<kOp>(x);
  else if constexpr (b == B::kMovMoffs) op_mov_moffs<kOp>(x);
  else if constexpr (b == B::kMovFromSreg) op_mov_from_sreg<kOp, kReg>(x);
  else if constexpr (b == B::kMovToSreg) op_mov_to_sreg<kOp, kReg>(x);
  else if constexpr (b == B::kLea) op_lea<kOp, kReg>(x);
  else if constexpr (b == B::kLoadFar) op_load_far<kOp, kReg>(x);
  else if constexpr (b == B::kXchgRm) op_xchg_rm<kOp, kReg>(x);
  else if constexpr (b == B::kXchgAcc) op_xchg_acc<kOp>(x);
  else if constexpr (b == B::kPushReg) op_push_reg<kOp>(x);
  else if constexpr (b == B::kPopReg) op_pop_reg<kOp>(x);
  else if constexpr (b == B::kPushSreg) op_push_sreg<kOp>(x);
  else if constexpr (b == B::kPopSreg) op_pop_sreg<kOp>(x);
  else if constexpr (b == B::kPushImm) op_push_imm<kOp>(x);
  else if constexpr (b == B::kPopRm) op_pop_rm<kOp, kReg>(x);
  else if constexpr (b == B::kPusha) op_pusha<kOp>(x);
  else if constexpr (b == B::kPopa) op_popa<kOp>(x);
  else if constexpr (b == B::kPushf) op_pushf<kOp>(x);
  else if constexpr (b == B::kPopf) op_popf<kOp>(x);
  else if constexpr (b == B::kSahf) op_sahf<kOp>(x);
  else if constexpr (b == B::kLahf) op_lahf<kOp>(x);
  else if constexpr (b == B::kXlat) op_xlat<kOp>(x);
  else if constexpr (b == B::kInOut) op_in_out<kOp>(x);
  else if constexpr (b == B::kNop) op_nop<kOp>(x);
  else if constexpr (b == B::kJcc) op_jcc<kOp>(x);
  else if constexpr (b == B::kJmpShort) op_jmp_short<kOp>(x);
  else if constexpr (b == B::kJmpNear) op_jmp_near<kOp>(x);
  else if constexpr (b == B::kJmpFar) op_jmp_far<kOp>(x);
  else if constexpr (b == B::kCallNear) op_call_near<kOp>(x);
  else if constexpr (b == B::kCallFar) op_call_far<kOp>(x);
  else if constexpr (b == B::kRetNear) op_ret_near<kOp>(x);
  else if constexpr (b == B::kRetFar) op_ret_far<kOp>(x);
  else if constexpr (b == B::kLoop) op_loop<kOp>(x);
  else if constexpr (b == B::kInt3) op_int3<kOp>(x);
  else if constexpr (b == B::kIntN) op_int_n<kOp>(x);
  else if constexpr (b == B::kInto) op_into<kOp>(x);
  else if constexpr (b == B::kIret) op_iret<kOp>(x);
  else if constexpr (b == B::kEnter) op_enter<kOp>(x);
  else if constexpr (b == B::kLeave) op_leave<kOp>(x);
  else if constexpr (b == B::kBound) op_bound<kOp, kReg>(x);
  else if constexpr (b == B::kGroup5) op_group5<kOp, kReg>(x);
  else if constexpr (b == B::kHlt) op_hlt<kOp>(x);
  else if constexpr (b == B::kWait) op_wait<kOp>(x);
  else if constexpr (b == B::kEsc) op_esc<kOp, kReg>(x);
  else if constexpr (b == B::kFlagOp) op_flag<kOp>(x);
  else if constexpr (b == B::kString) op_string<kOp>(x);
  else static_assert(b == B::kSegPrefix || b == B::kLockPrefix || b == B::kRepPrefix,
                     "a body of the opcode table has no function");
  // clang-format on
}

// The prefixes: a segment override, LOCK, and REP (the one in force is part
// of its string figure; one it replaces costs what any other prefix byte costs).
template <uint8_t kOp, typename X>
RV785_INLINE void Cpu::op_prefix(X& x) {
  constexpr const opcodes::Opcode& e = cpu_detail::kEntry<kOp>;
  if constexpr (e.body == opcodes::Body::kSegPrefix) {
    x.seg = (kOp >> 3) & 3;
    x.now += e.clocks;
  } else if constexpr (e.body == opcodes::Body::kLockPrefix) {
    x.now += e.clocks;
  } else {
    if (x.rep) x.now += e.clocks;
    x.rep = kOp;
  }
}

// A chain of prefixes has no length limit, so a long one is cut into
// pieces: at the deadline once it is kLongPrefixChain bytes long, and
// always when it has covered the whole segment. A cut ends the instruction
// at this boundary and the chain goes on from the next byte without the
// prefixes seen so far. No real instruction is this long.
template <typename X>
RV785_INLINE bool Cpu::prefix_chain_ends(const X& x) const {
  const uint16_t ip = ip_of(x);
  if (cpu_detail::u16(ip - x.start_ip - 1u) < cpu_detail::kLongPrefixChain - 1) [[likely]]
    return false;
  return ip == x.start_ip || x.now >= deadline(x);
}

namespace {
constexpr bool is_prefix(uint8_t op) {
  using B = opcodes::Body;
  const B b = opcodes::kOpcodes[op].body;
  return b == B::kSegPrefix || b == B::kLockPrefix || b == B::kRepPrefix;
}
// Whether prefixes change what the instruction does: a segment override
// reaches its memory operand or string source, REP its string, and an INT 6
// returns to its first prefix. The others run the same body as without.
constexpr bool uses_prefixes(uint8_t op) {
  using B = opcodes::Body;
  const opcodes::Opcode& e = opcodes::kOpcodes[op];
  return opcodes::has_modrm(e.operands) || e.body == B::kString || e.body == B::kMovMoffs ||
         e.body == B::kXlat || e.trap == opcodes::Trap::kAlways;
}
// The opcodes whose reg field picks the operation: the fast core dispatches
// them a second time, on the ModRM byte's mod and reg fields, to bodies built
// for that operation on a register (kReg = reg + 8) or on memory (kReg = reg).
#define RV785_EACH_GROUP(M) \
  M(80) M(81) M(82) M(83) M(C0) M(C1) M(D0) M(D1) M(D2) M(D3) M(F6) M(F7) M(FE) M(FF)
#define RV785_EACH_REG(M, xx) M(xx, 0) M(xx, 1) M(xx, 2) M(xx, 3) M(xx, 4) M(xx, 5) M(xx, 6) M(xx, 7)
constexpr int group_index(uint8_t op) {
  int i = 0;
#define RV785_GROUP_INDEX(xx) \
  if (op == 0x##xx) return i; \
  ++i;
  RV785_EACH_GROUP(RV785_GROUP_INDEX)
#undef RV785_GROUP_INDEX
  return -1;
}
static_assert([] {
  for (unsigned op = 0; op < 256; ++op)
    if ((opcodes::kOpcodes[op].operands == opcodes::Operands::kGroup) !=
        (group_index(static_cast<uint8_t>(op)) >= 0))
      return false;
  return true;
}(), "every group opcode, and only those, has its second dispatch");

}  // namespace

// Every opcode byte, for the labels of the dispatch.
#define RV785_EACH_OPCODE(M)                                                                                                                                                                                                     \
  M(00)                                                                                                                                                                                                                          \
  M(01) M(02) M(03) M(04) M(05) M(06) M(07) M(08) M(09) M(0A) M(0B) M(0C) M(0D) M(0E) M(0F) M(10)                                                                                                                                \
      M(11) M(12) M(13) M(14) M(15) M(16) M(17) M(18) M(19) M(1A) M(1B) M(1C) M(1D) M(1E) M(1F)                                                                                                                                  \
          M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27) M(28) M(29) M(2A) M(2B) M(2C) M(2D)                                                                                                                                    \
              M(2E) M(2F) M(30) M(31) M(32) M(33) M(34) M(35) M(36) M(37) M(38) M(39) M(3A) M(3B)                                                                                                                                \
                  M(3C) M(3D) M(3E) M(3F) M(40) M(41) M(42) M(43) M(44) M(45) M(46) M(47) M(48)                                                                                                                                  \
                      M(49) M(4A) M(4B) M(4C) M(4D) M(4E) M(4F) M(50) M(51) M(52) M(53) M(54)                                                                                                                                    \
                          M(55) M(56) M(57) M(58) M(59) M(5A) M(5B) M(5C) M(5D) M(5E) M(5F) M(60)                                                                                                                                \
                              M(61) M(62) M(63) M(64) M(65) M(66) M(67) M(68) M(69) M(6A) M(6B)                                                                                                                                  \
                                  M(6C) M(6D) M(6E) M(6F) M(70) M(71) M(72) M(73) M(74) M(75)                                                                                                                                    \
                                      M(76) M(77) M(78) M(79) M(7A) M(7B) M(7C) M(7D) M(7E) M(7F)                                                                                                                                \
                                          M(80) M(81) M(82) M(83) M(84) M(85) M(86) M(87) M(88)                                                                                                                                  \
                                              M(89) M(8A) M(8B) M(8C) M(8D) M(8E) M(8F) M(90)                                                                                                                                    \
                                                  M(91) M(92) M(93) M(94) M(95) M(96) M(97) M(98)                                                                                                                                \
                                                      M(99) M(9A) M(9B) M(9C) M(9D) M(9E) M(9F)                                                                                                                                  \
                                                          M(A0) M(A1) M(A2) M(A3) M(A4) M(A5)                                                                                                                                    \
                                                              M(A6) M(A7) M(A8) M(A9) M(AA) M(AB)                                                                                                                                \
                                                                  M(AC) M(AD) M(AE) M(AF) M(B0) M(                                                                                                                               \
                                                                      B1) M(B2) M(B3) M(B4) M(B5)                                                                                                                                \
                                                                      M(B6) M(                                                                                                                                                   \
                                                                          B7) M(B8) M(B9)                                                                                                                                        \
                                                                          M(BA) M(                                                                                                                                               \
                                                                              BB) M(BC) M(BD)                                                                                                                                    \
                                                                              M(BE) M(                                                                                                                                           \
                                                                                  BF) M(C0) M(C1)                                                                                                                                \
                                                                                  M(C2) M(                                                                                                                                       \
                                                                                      C3) M(C4)                                                                                                                                  \
                                                                                      M(C5) M(                                                                                                                                   \
                                                                                          C6) M(C7)                                                                                                                              \
                                                                                          M(C8) M(C9) M(CA) M(CB) M(CC) M(CD) M(CE) M(CF) M(D0) M(D1) M(D2) M(D3) M(D4) M(D5) M(D6) M(D7) M(D8) M(D9) M(DA) M(DB) M(DC) M(DD) M( \
                                                                                              DE) M(DF) M(E0)                                                                                                                    \
                                                                                              M(E1) M(                                                                                                                           \
                                                                                                  E2) M(E3) M(E4)                                                                                                                \
                                                                                                  M(E5) M(                                                                                                                       \
                                                                                                      E6) M(E7) M(E8)                                                                                                            \
                                                                                                      M(E9) M(                                                                                                                   \
                                                                                                          EA) M(EB) M(EC)                                                                                                        \
                                                                                                          M(ED) M(                                                                                                               \
                                                                                                              EE) M(EF) M(F0)                                                                                                    \
                                                                                                              M(F1) M(                                                                                                           \
                                                                                                                  F2) M(F3) M(F4)                                                                                                \
                                                                                                                  M(F5) M(                                                                                                       \
                                                                                                                      F6) M(F7) M(F8)                                                                                            \
                                                                                                                      M(F9) M(                                                                                                   \
                                                                                                                          FA) M(FB)                                                                                              \
                                                                                                                          M(FC) M(                                                                                               \
                                                                                                                              FD) M(FE)                                                                                          \
                                                                                                                              M(FF) /* end */

// The fast core dispatches through a table of label addresses, and every
// handler ends with its own copy of the dispatch to the next instruction, so
// that the host's branch predictor sees one indirect jump per handler. Its
// state is in locals (FastExec), written back when the batch ends. A
// pending slow-path event lowers the fetch limit (set_slow()), so the batch
// tests slow_ only when the fetch check fails. After a prefix the next byte
// is dispatched through a second table whose handlers know the prefixes in
// force; the first table's bodies are built knowing there are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

#define RV785_NEXT                                                                          \
  do {                                                                                      \
    if (!kBatch || x.now >= deadline_) goto done;                                           \
    if (reinterpret_cast<uintptr_t>(x.pc) >= reinterpret_cast<uintptr_t>(fetch_limit_))     \
        [[unlikely]] {                                                                      \
      if (kInPage || slow_) goto done;                                                      \
      refill(x);                                                                            \
    } else {                                                                                \
      check_open_fetch_window(x.pc);                                                        \
    }                                                                                       \
    ++executed;                                                                             \
    op = *x.pc++;                                                                           \
    goto* kDispatch[op];                                                                    \
  } while (false)

#define RV785_LABEL(xx) &&op_##xx,
#define RV785_PREFIXED_LABEL(xx) &&prefixed_##xx,
// A group opcode goes on to the body for its ModRM byte's mod and reg fields
// (the byte is inside the window already): one row of 32 per opcode, by the
// byte's top five bits, mod 0-2 for memory and mod 3 for a register.
#define RV785_GROUP_MEMORY_LABEL(xx, reg) &&group_##xx##_m##reg,
#define RV785_GROUP_REGISTER_LABEL(xx, reg) &&group_##xx##_r##reg,
#define RV785_GROUP_ROW(xx)                                                                   \
  {RV785_EACH_REG(RV785_GROUP_MEMORY_LABEL, xx) RV785_EACH_REG(RV785_GROUP_MEMORY_LABEL, xx)    \
       RV785_EACH_REG(RV785_GROUP_MEMORY_LABEL, xx) RV785_EACH_REG(RV785_GROUP_REGISTER_LABEL, xx)},
#define RV785_PREFIXED_GROUP_MEMORY_LABEL(xx, reg) &&prefixed_group_##xx##_m##reg,
#define RV785_PREFIXED_GROUP_REGISTER_LABEL(xx, reg) &&prefixed_group_##xx##_r##reg,
#define RV785_PREFIXED_GROUP_ROW(xx)                                                 \
  {RV785_EACH_REG(RV785_PREFIXED_GROUP_MEMORY_LABEL, xx)                             \
       RV785_EACH_REG(RV785_PREFIXED_GROUP_MEMORY_LABEL, xx)                         \
           RV785_EACH_REG(RV785_PREFIXED_GROUP_MEMORY_LABEL, xx)                     \
               RV785_EACH_REG(RV785_PREFIXED_GROUP_REGISTER_LABEL, xx)},
#define RV785_GROUP_HANDLER(xx, reg)                                       \
  group_##xx##_m##reg : exec<0x##xx, reg>(static_cast<FastExec&>(x));     \
  RV785_NEXT;                                                              \
  group_##xx##_r##reg : exec<0x##xx, reg + 8>(static_cast<FastExec&>(x)); \
  RV785_NEXT;
#define RV785_GROUP_HANDLERS(xx) RV785_EACH_REG(RV785_GROUP_HANDLER, xx)
#define RV785_PREFIXED_GROUP_HANDLER(xx, reg)                   \
  prefixed_group_##xx##_m##reg : exec<0x##xx, reg>(x);         \
  RV785_NEXT;                                                   \
  prefixed_group_##xx##_r##reg : exec<0x##xx, reg + 8>(x);     \
  RV785_NEXT;
#define RV785_PREFIXED_GROUP_HANDLERS(xx) RV785_EACH_REG(RV785_PREFIXED_GROUP_HANDLER, xx)
// A prefix starts a chain and goes on to the next byte; every other opcode
// runs its body and dispatches the next instruction.
#define RV785_HANDLER(xx)                          \
  op_##xx : if constexpr (is_prefix(0x##xx)) {     \
    x.seg = -1;                                    \
    x.rep = 0;                                     \
    x.start_ip = cpu_detail::u16(ip_of(x) - 1u);   \
    op_prefix<0x##xx>(x);                          \
    goto prefix_done;                              \
  }                                                \
  else if constexpr (group_index(0x##xx) >= 0) {   \
    goto* kGroupDispatch[group_index(0x##xx)][*x.pc >> 3];       \
  }                                                \
  else {                                           \
    exec<0x##xx>(static_cast<FastExec&>(x));       \
    RV785_NEXT;                                    \
  }
#define RV785_PREFIXED_HANDLER(xx)                     \
  prefixed_##xx : if constexpr (is_prefix(0x##xx)) {   \
    op_prefix<0x##xx>(x);                              \
    goto prefix_done;                                  \
  }                                                    \
  else if constexpr (!uses_prefixes(0x##xx)) {         \
    goto op_##xx;                                      \
  }                                                    \
  else if constexpr (group_index(0x##xx) >= 0) {       \
    goto* kPrefixedGroupDispatch[group_index(0x##xx)][*x.pc >> 3];       \
  }                                                    \
  else {                                               \
    exec<0x##xx>(x);                                   \
    RV785_NEXT;                                        \
  }

template <bool kBatch, bool kInPage>
void Cpu::execute() {
  static void* const kDispatch[256] = {RV785_EACH_OPCODE(RV785_LABEL)};
  static void* const kPrefixedDispatch[256] = {RV785_EACH_OPCODE(RV785_PREFIXED_LABEL)};
  static void* const kGroupDispatch[][32] = {RV785_EACH_GROUP(RV785_GROUP_ROW)};
  static void* const kPrefixedGroupDispatch[][32] = {RV785_EACH_GROUP(RV785_PREFIXED_GROUP_ROW)};
  FastPrefixedExec x;
  x.seg = -1;
  x.rep = 0;
  x.start_ip = 0;
  x.pc = pc_;
  x.now = clock_.now;
  deadline_ = clock_.deadline;
  x.flags = arith_;
  // Counted locally and added to the state when the batch ends.
  uint64_t executed = 1;
  uint8_t op;
  ensure_fetch_window(x);
  op = *x.pc++;
  goto* kDispatch[op];

prefix_done:
  if (prefix_chain_ends(x)) [[unlikely]]
    RV785_NEXT;
  ensure_fetch_window(x);
  op = *x.pc++;
  goto* kPrefixedDispatch[op];

  RV785_EACH_OPCODE(RV785_HANDLER)
  RV785_EACH_OPCODE(RV785_PREFIXED_HANDLER)
  RV785_EACH_GROUP(RV785_GROUP_HANDLERS)
  RV785_EACH_GROUP(RV785_PREFIXED_GROUP_HANDLERS)

done:
  sync_ip(x);
  pc_ = x.pc;
  clock_.now = x.now;
  arith_ = x.flags;
  state_.instructions += executed;
  if constexpr (kBatch) paths_.batched += executed;
}

#pragma GCC diagnostic pop
#undef RV785_NEXT
#undef RV785_LABEL
#undef RV785_PREFIXED_LABEL
#undef RV785_HANDLER
#undef RV785_PREFIXED_HANDLER
#undef RV785_GROUP_MEMORY_LABEL
#undef RV785_GROUP_REGISTER_LABEL
#undef RV785_GROUP_ROW
#undef RV785_PREFIXED_GROUP_MEMORY_LABEL
#undef RV785_PREFIXED_GROUP_REGISTER_LABEL
#undef RV785_PREFIXED_GROUP_ROW
#undef RV785_GROUP_HANDLER
#undef RV785_GROUP_HANDLERS
#undef RV785_PREFIXED_GROUP_HANDLER
#undef RV785_PREFIXED_GROUP_HANDLERS

template void Cpu::execute<true, false>();
template void Cpu::execute<true, true>();
template void Cpu::execute<false, false>();

// The reference core: one instruction, every byte fetched through the bus,
// its state the processor's own fields.
void Cpu::execute_reference() {
  ReferenceExec x{state_.regs.ip, clock_.now, arith_};
  x.start_ip = x.ip;
  ++state_.instructions;
  ++paths_.reference;
  for (;;) {
    switch (fetch8(x)) {
#define RV785_REFERENCE_CASE(xx)           \
  case 0x##xx:                             \
    if constexpr (is_prefix(0x##xx)) {     \
      op_prefix<0x##xx>(x);                \
      if (prefix_chain_ends(x)) return;    \
      continue;                            \
    } else {                               \
      exec<0x##xx>(x);                     \
      return;                              \
    }
      RV785_EACH_OPCODE(RV785_REFERENCE_CASE)
#undef RV785_REFERENCE_CASE
    }
  }
}

}  // namespace rv785
