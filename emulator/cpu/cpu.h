#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef RV785_CHECK_FETCH_WINDOW
#ifdef NDEBUG
#define RV785_CHECK_FETCH_WINDOW 0
#else
#define RV785_CHECK_FETCH_WINDOW 1
#endif
#endif

#include "bus/bus.h"
#include "core/clock.h"
#include "cpu/breakpoint_set.h"

// The fast core's bodies and helpers are inlined into its dispatch. Built
// with the address sanitizer, forcing that makes a dispatch too large to
// compile in reasonable time (hours, gigabytes), so there the compiler
// chooses; the instructions do the same either way.
#if defined(__SANITIZE_ADDRESS__)
#define RV785_INLINE inline
#else
#define RV785_INLINE [[gnu::always_inline]] inline
#endif

namespace rv785 {

// The programmer-visible registers. Plain data: tests, the debugger and
// snapshots copy it in and out (by name: the order is the instruction
// encoding's, AX CX DX BX SP BP SI DI and ES CS SS DS, so that the core reaches
// a register of a ModRM byte by its number).
struct CpuRegisters {
  uint16_t ax, cx, dx, bx, sp, bp, si, di, es, cs, ss, ds, ip, flags;
};

// FLAGS bits.
namespace cpu_flags {
inline constexpr uint16_t kCF = 0x0001;
inline constexpr uint16_t kPF = 0x0004;
inline constexpr uint16_t kAF = 0x0010;
inline constexpr uint16_t kZF = 0x0040;
inline constexpr uint16_t kSF = 0x0080;
inline constexpr uint16_t kTF = 0x0100;
inline constexpr uint16_t kIF = 0x0200;
inline constexpr uint16_t kDF = 0x0400;
inline constexpr uint16_t kOF = 0x0800;
inline constexpr uint16_t kArithmetic = kCF | kPF | kAF | kZF | kSF | kOF;
// Bits 12-15 and bit 1 always read as 1 on this processor; bits 3 and 5 as 0.
inline constexpr uint16_t kFixedOnes = 0xF002;
inline constexpr uint16_t kWritable = 0x0FD5;
}  // namespace cpu_flags

// Everything that makes up the processor's state between two instructions.
struct CpuState {
  CpuRegisters regs{};
  bool halted = false;       // HLT executed, waiting for an interrupt
  bool nmi_pending = false;  // NMI edge latched, not yet taken
  bool intr_line = false;    // level of the INTR input
  // No interrupt is recognised at the next boundary: kShadowAll after a load
  // of a segment register, kShadowIntr (INTR only) after STI.
  uint8_t shadow = 0;
  // A REP string instruction paused between iterations for the deadline (or
  // stop), at this linear address: it goes on without being counted again.
  bool string_paused = false;
  uint32_t string_paused_at = 0;
  uint64_t instructions = 0;
};

inline constexpr uint8_t kShadowIntr = 1;
inline constexpr uint8_t kShadowAll = 2;

// Where an interrupt came from, for the debugger's interrupt hook.
enum class InterruptSource : uint8_t {
  kSoftware,   // INT n, INT 3, INTO (and Cpu::interrupt between runs)
  kExternal,   // INTR, acknowledged through the interrupt controller
  kNmi,        // the NMI input
  kException,  // divide error, single step, BOUND, unused opcode
};

// The interrupt controller answers an INTR acknowledge with the vector number.
class InterruptAcknowledge {
 public:
  virtual ~InterruptAcknowledge() = default;
  virtual uint8_t acknowledge() = 0;
};

// Which core executes the instructions (docs/cpu.md, "Two cores, one set of
// bodies"). The fast one runs batches with its state in host registers, a
// fetch window, the host's flags and whole blocks of a REP string; the
// reference one runs the same instruction bodies one instruction at a time
// with every byte fetched through the bus, every value kept in the
// processor's own state, flags computed from the operands and REP strings one
// iteration after the other. Both give the same machine, clock for clock.
enum class CpuCore : uint8_t { kFast, kReference };

// How many instructions went through each path (for the tests that hold the
// two cores against each other: they show that each core ran its own path).
struct CpuPaths {
  uint64_t batched = 0;          // fast core, inside a batch of instructions
  uint64_t reference = 0;        // reference core
  uint64_t block_iterations = 0;  // REP string iterations done as a block
};

// A memory write of the reference core, for the same tests: the address and
// the byte that reads there right after (a write to ROM leaves the ROM's).
struct MemoryWrite {
  uint32_t linear;
  uint8_t value;
  bool operator==(const MemoryWrite&) const = default;
};

class Cpu {
 public:
  Cpu(Bus& bus, Clock& clock);

  void reset();  // CS=FFFFh IP=0, other registers and flags cleared
  CpuRegisters& regs() { return state_.regs; }
  const CpuRegisters& regs() const { return state_.regs; }
  CpuState& state() { return state_; }
  const CpuState& state() const { return state_; }

  void set_intr(bool level) {
    state_.intr_line = level;
    update_slow();
  }
  void raise_nmi() {
    state_.nmi_pending = true;
    update_slow();
  }
  void set_interrupt_acknowledge(InterruptAcknowledge* ack) { ack_ = ack; }
  bool halted() const { return state_.halted; }
  // The IP of the instruction whose port access or interrupt acknowledge is
  // under way (at its first prefix; at an acknowledge, the instruction the
  // handler's entry interrupts), for a device's port handler; between
  // instructions regs().ip names the next one instead.
  uint16_t executing_ip() const { return executing_ip_; }
  // Instructions executed so far (brought up to date whenever run() or step()
  // returns).
  uint64_t instructions() const { return state_.instructions; }

  // The core that runs the instructions (between runs; the fast one unless set).
  void set_core(CpuCore core) {
    core_ = core;
    close_fetch_window();
  }
  CpuCore core() const { return core_; }
  const CpuPaths& paths() const { return paths_; }
  // The reference core appends every memory write it makes to `log` while set.
  void set_write_log(std::vector<MemoryWrite>* log) { write_log_ = log; }

  // Executes until clock.now >= clock.deadline (the deadline is re-read after
  // every instruction) or until stop(). While halted, time jumps to the deadline.
  void run();
  // Makes run() return at the next instruction boundary.
  void stop() {
    stop_requested_ = true;
    set_slow();
  }
  // run() stops before executing an instruction at this linear address (the
  // first instruction of a run is always executed, so a run can leave it).
  void set_breakpoint(std::optional<uint32_t> linear) { breakpoint_ = linear; }
  // Besides that one address, the run also stops before any address of this
  // set (kept by the caller, which may change it between runs).
  void set_breakpoints(const BreakpointSet* set) { breakpoints_ = set; }
  // A second set, the machine's own (its faults waiting for an address).
  void set_machine_breakpoints(const BreakpointSet* set) { machine_breakpoints_ = set; }
  bool at_breakpoint(uint32_t linear) const {
    return (breakpoint_ && *breakpoint_ == linear) ||
           (breakpoints_ && breakpoints_->contains(linear)) ||
           (machine_breakpoints_ && machine_breakpoints_->contains(linear));
  }
  // Called before each instruction while set.
  void set_trace(std::function<void(const Cpu&)> trace) { trace_ = std::move(trace); }
  const std::function<void(const Cpu&)>& trace() const { return trace_; }
  // Called on every interrupt entry while set, before the flags and return
  // address are pushed: the registers are those the handler's IRET gives back
  // (IP past an INT instruction, at the interrupted one for INTR and NMI).
  using InterruptHook = std::function<void(const Cpu&, uint8_t vector, InterruptSource source)>;
  void set_interrupt_hook(InterruptHook hook) { interrupt_hook_ = std::move(hook); }
  // A second hook, the machine's own (its faults waiting for an interrupt),
  // called after the first; the two are set independently.
  void set_machine_interrupt_hook(InterruptHook hook) { machine_hook_ = std::move(hook); }

  // Executes exactly one instruction (its prefixes count with it; a fault
  // enters its handler), without looking at pending interrupts first. A REP
  // string instruction runs to its end unless an interrupt is due or the
  // deadline has passed: then, as in run(), it stops between iterations with
  // IP at its first prefix.
  void step();

  // Enters the interrupt handler of `vector` as an INT instruction would
  // (between runs; no clocks are charged).
  void interrupt(uint8_t vector) {
    arith_ = raw_flags(state_.regs.flags);
    enter_interrupt(vector, InterruptSource::kSoftware);
    state_.regs.flags = current_flags();
  }

 private:
  // The state an instruction body works on (docs/cpu.md, "The fast path").
  // The fast core keeps it in locals of its loop, which the compiler holds in
  // host registers: the fetch pointer, the clock, the deadline, the fetch
  // limit and the arithmetic flags. They are written back to the processor
  // (leave()) before anything out of line may look at them (a port access, a
  // memory page served by a handler, an interrupt entry) and read again after
  // it (come_back()), since the device may have armed an event, raised an
  // interrupt, stopped the run or reset the processor.
  // The deadline and the fetch limit, read at every boundary, stay in the
  // processor (deadline_, fetch_limit_): what is written on every
  // instruction is what must stay in registers.
  struct FastExec {
    static constexpr bool kReference = false, kPrefixes = false;
    const uint8_t* pc;  // the fetch pointer
    uint64_t now;
    uint32_t flags;  // the arithmetic flags (the layout of arith_)
  };
  // The same after a prefix: the prefixes in force and where the first one
  // was. (Plain data without initialisers: a constructor call before inlining
  // would keep it out of host registers.)
  struct FastPrefixedExec : FastExec {
    static constexpr bool kReference = false, kPrefixes = true;
    int seg;        // segment override (encoding order) or -1
    unsigned rep;   // F2h, F3h or 0 (not a char type: char stores alias everything)
    uint16_t start_ip;
  };
  // The reference core's: nothing is a copy, every field is the processor's own.
  struct ReferenceExec {
    static constexpr bool kReference = true, kPrefixes = true;
    uint16_t& ip;
    uint64_t& now;
    uint32_t& flags;
    int seg = -1;
    unsigned rep = 0;
    uint16_t start_ip = 0;
  };

  void enter_interrupt(uint8_t vector, InterruptSource source);
  template <bool kTrace, bool kBreak>
  void run_loop();
  bool take_pending_interrupts();
  bool take_nmi_or_intr(bool intr_allowed);
  void traced_step();
  // One instruction on the core in use.
  void execute_one() {
    if (core_ == CpuCore::kReference) {
      execute_reference();
    } else {
      execute<false, false>();
    }
  }
  // The fast core: one instruction, or with kBatch instructions until a
  // slow-path event is pending or the deadline is reached; with kInPage the
  // batch also ends where the fetch window must be refilled (decoder.cpp).
  template <bool kBatch, bool kInPage>
  void execute();
  void execute_reference();
  void update_slow() {
    // INTR counts only with IF set; STI, POPF and IRET recompute this, and
    // CLI needs not: a stale true only costs a slow pass.
    slow_ = state_.nmi_pending || (state_.intr_line && (state_.regs.flags & cpu_flags::kIF)) ||
            state_.halted || state_.shadow || (state_.regs.flags & cpu_flags::kTF) ||
            stop_requested_;
    fetch_limit_ = slow_ ? nullptr : window_limit_;
  }
  // A slow-path event is pending. It also lowers the fetch limit, so that the
  // batch notices it at the next boundary through the fetch check it makes
  // anyway; the limit stays down while slow_ is set.
  void set_slow() {
    slow_ = true;
    fetch_limit_ = nullptr;
  }
  // Whether a page (4 KB, by linear address) holds an address where the run stops.
  bool page_has_breakpoint(uint32_t linear) const;

  // Memory and stack.
  RV785_INLINE static uint32_t linear(uint16_t seg, uint16_t off) {
    return ((static_cast<uint32_t>(seg) << 4) + off) & Bus::kAddressMask;
  }
  // Byte and word accesses for the bodies (cpu_inline.h). A page served by a
  // handler is reached out of line, with the state written back around it.
  template <typename X>
  uint8_t read8(X& x, uint16_t seg, uint16_t off);
  template <typename X>
  void write8(X& x, uint16_t seg, uint16_t off, uint8_t v);
  template <typename X>
  uint16_t read16(X& x, uint16_t seg, uint16_t off);
  template <typename X>
  void write16(X& x, uint16_t seg, uint16_t off, uint16_t v);
  template <typename X>
  void push(X& x, uint16_t v);
  template <typename X>
  uint16_t pop(X& x);
  [[gnu::noinline]] uint8_t read8_handler(uint32_t lin);
  uint16_t load_word(uint16_t seg, uint16_t off);  // for interrupt entry
  void store_word(uint16_t seg, uint16_t off, uint16_t v);
  [[gnu::noinline]] void store_word_bytes(uint16_t seg, uint16_t off, uint16_t v);
  [[gnu::noinline]] void write8_handler(uint32_t lin, uint8_t v);
  void log_write(uint32_t lin) {
    if (write_log_) write_log_->push_back({lin, bus_.peek8(lin)});
  }
  // Port accesses for the bodies: the device sees the clock, and may change
  // the memory map (the window closes then), raise an interrupt, arm an
  // event or stop the run.
  // `consumed` is how many bytes of the instruction were fetched without a
  // prefix (the fast core finds the instruction's IP from it).
  template <typename X>
  uint8_t port_in8(X& x, uint16_t port, unsigned consumed);
  template <typename X>
  uint16_t port_in16(X& x, uint16_t port, unsigned consumed);
  template <typename X>
  void port_out8(X& x, uint16_t port, uint8_t v, unsigned consumed);
  template <typename X>
  void port_out16(X& x, uint16_t port, uint16_t v, unsigned consumed);
  template <typename X>
  void after_port_access(X& x);
  // The state written back before out-of-line code, and read again after it.
  template <typename X>
  void leave(X& x);
  template <typename X>
  void come_back(X& x);
  // The deadline as the body sees it: the fast core's copy, or the clock's.
  template <typename X>
  uint64_t deadline(const X&) const {
    return X::kReference ? clock_.deadline : deadline_;
  }

  // The fetch window (docs/cpu.md, "Fetch window"). Instruction bytes come
  // through a window onto the current code page (up to the end of the page
  // or of the segment). Before each instruction (and after each prefix) the
  // window is made to hold at least kLongestTail bytes, the longest
  // instruction after its prefixes, so that fetching needs no bounds check.
  // Where fewer are left (page or segment end, a page served by a handler)
  // the next bytes are copied into a small buffer for this one instruction.
  // A change of CS:IP other than fetching and near jumps inside the page
  // closes the window. It stays open between runs while CS, IP and the
  // memory map stay what they were. The window remembers the bus's map
  // generation: a port access that changed the memory map (the shadow
  // control port) closes it, other port accesses leave it open, and with
  // RV785_CHECK_FETCH_WINDOW every instruction checks that the map has not
  // changed under an open window.
  static constexpr unsigned kLongestTail = 6;  // opcode, ModRM, disp16, imm16
  void refill_fetch_window();
  // Makes the window hold the next instruction (refilling it if needed).
  // (The state is passed by value to anything out of line: a local whose
  // address escaped could not stay in a host register.)
  RV785_INLINE void ensure_fetch_window(FastExec& x) {
    if (reinterpret_cast<uintptr_t>(x.pc) >= reinterpret_cast<uintptr_t>(fetch_limit_)) [[unlikely]] {
      refill(x);
    } else {
      check_open_fetch_window(x.pc);
    }
  }
  // At a boundary where the window cannot serve the next instruction: IP from
  // the old window, and a new one from CS:IP (which may read a page served by
  // a handler).
  RV785_INLINE void refill(FastExec& x) {
    if (ip_live_) state_.regs.ip = ip_of(x.pc);
    clock_.now = x.now;
    arith_ = x.flags;
    refill_fetch_window();
    x.now = clock_.now;
    deadline_ = clock_.deadline;
    x.flags = arith_;
    x.pc = pc_;
  }
  void check_fetch_window(const uint8_t* pc) const;
  RV785_INLINE void check_open_fetch_window([[maybe_unused]] const uint8_t* pc) const {
#if RV785_CHECK_FETCH_WINDOW
    check_fetch_window(pc);
#endif
  }
  // Whether the window left open by the last run still lies under CS:IP.
  bool window_still_valid() const;
  // While the window is open IP is not stored: it is the fetch pointer's
  // distance from ip_origin_ (so fetching moves only the pointer), and
  // regs().ip is brought up to date when the window closes, before anything
  // out of line reads it, and when execute() returns. While it is closed,
  // regs().ip holds IP and the next check refills the window from CS:IP.
  RV785_INLINE uint16_t ip_of(const uint8_t* pc) const {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pc) - ip_origin_);
  }
  template <typename X>
  uint16_t ip_of(const X& x) const;  // IP of the next byte to fetch
  // IP of the instruction's first byte, `consumed` bytes before the next
  // one to fetch when there is no prefix (the fast core does not keep it).
  template <typename X>
  uint16_t start_ip(const X& x, unsigned consumed) const;
  template <typename X>
  void sync_ip(const X& x);
  void close_fetch_window() {
    fetch_limit_ = window_limit_ = nullptr;
    page_start_ = window_start_ = nullptr;
    ip_live_ = false;
  }
  // After CS:IP changed other than by fetching: the next boundary refills.
  template <typename X>
  void close_window(X& x);
  template <typename X>
  void near_jump(X& x, uint16_t target);
  template <typename X>
  void relative_jump(X& x, int16_t displacement);
  template <typename X>
  uint8_t fetch8(X& x);
  template <typename X>
  uint16_t fetch16(X& x);

  // Register file in encoding order (cpu_inline.h).
  uint16_t& reg16(unsigned n);
  uint8_t reg8(unsigned n) const;
  void set_reg8(unsigned n, uint8_t v);
  uint16_t& sreg(unsigned n);

  // The ModRM operand of the current instruction (cpu_inline.h): a value
  // the bodies keep in host registers.
  struct Modrm {
    unsigned mod = 0, reg = 0, rm = 0;
    uint16_t seg = 0, off = 0;  // the memory operand's address when mod != 3
  };
  // kReg: the reg field when the dispatch already picked the handler by it,
  // plus 8 for the register form; kRegisterForm and kMemoryForm when only the
  // form is known (docs/cpu.md).
  static constexpr int kAnyForm = -1, kRegisterForm = -2, kMemoryForm = -3;
  template <int kReg = kAnyForm, typename X>
  Modrm decode_modrm(X& x);
  // The bytes from the opcode to the end of the ModRM operand.
  static unsigned modrm_end(const Modrm& m) {
    return 2 + (m.mod == 1 ? 1 : m.mod == 2 || (m.mod == 0 && m.rm == 6) ? 2 : 0);
  }
  template <typename X>
  uint16_t default_seg(const X& x, uint16_t seg) const;
  template <typename X>
  uint8_t rm8(X& x, const Modrm& m);
  template <typename X>
  uint16_t rm16(X& x, const Modrm& m);
  template <typename X>
  void set_rm8(X& x, const Modrm& m, uint8_t v);
  template <typename X>
  void set_rm16(X& x, const Modrm& m, uint16_t v);
  // The opcode table's figure for the register or the memory form.
  template <typename Entry>
  static unsigned cost(const Modrm& m, const Entry& e) {
    return m.mod == 3 ? e.clocks : e.clocks_mem;
  }

  // Flags and arithmetic shared by several bodies (cpu_inline.h).
  template <unsigned kOp, typename T, typename X>
  T alu_op(X& x, T a, T b);
  template <typename T, typename X>
  T alu(X& x, unsigned op, T a, T b);
  template <typename T, typename X>
  T inc_dec(X& x, T v, bool dec);
  template <typename T, typename X>
  T shift(X& x, unsigned op, T v, unsigned count);
  template <typename T, typename X>
  T shift_one(X& x, unsigned op, T v);
  template <typename T, typename X>
  void set_szp(X& x, T r);
  template <typename X>
  void load_flags(X& x, uint16_t f);
  template <typename X>
  RV785_INLINE uint16_t current_flags(const X& x) const {
    return static_cast<uint16_t>((state_.regs.flags & ~cpu_flags::kArithmetic) |
                                 cooked_flags(x.flags));
  }
  template <typename X>
  void jump_short(X& x, bool taken, unsigned not_taken, unsigned taken_cost);
  // Interrupt entry from an instruction body, with the state written back.
  template <typename X>
  void software_interrupt(X& x, uint8_t vector, InterruptSource source);
  // Return address = the faulting instruction, whose opcode and operand
  // bytes so far (without prefixes) are `consumed`.
  template <typename X>
  void fault(X& x, uint8_t vector, unsigned consumed);
  template <typename X>
  void divide_error(X& x);  // return address = the next instruction
  template <typename X>
  void set_slow(X& x);
  template <typename X>
  void update_slow(X& x);
  bool string_event_due() const;
  bool string_interrupt_due(uint64_t now, uint64_t deadline) const;
  bool string_pause_keeps_count() const;
  void forget_stale_string_pause();

  // The instruction bodies, one for each Body of the opcode table
  // (opcode_table.h), for the opcode byte kOp, on the state of either core;
  // decoder.cpp picks them.
  // ops_arith.h
  template <uint8_t kOp, int kReg, typename X>
  void op_alu(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_alu_imm(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_test(X& x);
  template <uint8_t kOp, typename X>
  void op_inc_reg(X& x);
  template <uint8_t kOp, typename X>
  void op_dec_reg(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_inc_dec8(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_shift(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_group3(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_imul_imm(X& x);
  template <uint8_t kOp, typename X>
  void op_daa_das(X& x);
  template <uint8_t kOp, typename X>
  void op_aaa_aas(X& x);
  template <uint8_t kOp, typename X>
  void op_aam(X& x);
  template <uint8_t kOp, typename X>
  void op_aad(X& x);
  template <uint8_t kOp, typename X>
  void op_cbw(X& x);
  template <uint8_t kOp, typename X>
  void op_cwd(X& x);
  template <uint8_t kOp, typename X>
  void op_salc(X& x);
  template <typename T, typename X>
  void multiply_divide(X& x, const Modrm& m, unsigned clocks);
  // ops_transfer.h
  template <uint8_t kOp, int kReg, typename X>
  void op_mov_rm(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_mov_rm_imm(X& x);
  template <uint8_t kOp, typename X>
  void op_mov_reg_imm(X& x);
  template <uint8_t kOp, typename X>
  void op_mov_moffs(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_mov_from_sreg(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_mov_to_sreg(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_lea(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_load_far(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_xchg_rm(X& x);
  template <uint8_t kOp, typename X>
  void op_xchg_acc(X& x);
  template <uint8_t kOp, typename X>
  void op_push_reg(X& x);
  template <uint8_t kOp, typename X>
  void op_pop_reg(X& x);
  template <uint8_t kOp, typename X>
  void op_push_sreg(X& x);
  template <uint8_t kOp, typename X>
  void op_pop_sreg(X& x);
  template <uint8_t kOp, typename X>
  void op_push_imm(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_pop_rm(X& x);
  template <uint8_t kOp, typename X>
  void op_pusha(X& x);
  template <uint8_t kOp, typename X>
  void op_popa(X& x);
  template <uint8_t kOp, typename X>
  void op_pushf(X& x);
  template <uint8_t kOp, typename X>
  void op_popf(X& x);
  template <uint8_t kOp, typename X>
  void op_sahf(X& x);
  template <uint8_t kOp, typename X>
  void op_lahf(X& x);
  template <uint8_t kOp, typename X>
  void op_xlat(X& x);
  template <uint8_t kOp, typename X>
  void op_in_out(X& x);
  template <uint8_t kOp, typename X>
  void op_nop(X& x);
  // ops_control.h
  template <uint8_t kOp, typename X>
  void op_jcc(X& x);
  template <uint8_t kOp, typename X>
  void op_jmp_short(X& x);
  template <uint8_t kOp, typename X>
  void op_jmp_near(X& x);
  template <uint8_t kOp, typename X>
  void op_jmp_far(X& x);
  template <uint8_t kOp, typename X>
  void op_call_near(X& x);
  template <uint8_t kOp, typename X>
  void op_call_far(X& x);
  template <uint8_t kOp, typename X>
  void op_ret_near(X& x);
  template <uint8_t kOp, typename X>
  void op_ret_far(X& x);
  template <uint8_t kOp, typename X>
  void op_loop(X& x);
  template <uint8_t kOp, typename X>
  void op_int3(X& x);
  template <uint8_t kOp, typename X>
  void op_int_n(X& x);
  template <uint8_t kOp, typename X>
  void op_into(X& x);
  template <uint8_t kOp, typename X>
  void op_iret(X& x);
  template <uint8_t kOp, typename X>
  void op_enter(X& x);
  template <uint8_t kOp, typename X>
  void op_leave(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_bound(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_group5(X& x);
  template <uint8_t kOp, typename X>
  void op_hlt(X& x);
  template <uint8_t kOp, typename X>
  void op_wait(X& x);
  template <uint8_t kOp, int kReg, typename X>
  void op_esc(X& x);
  template <uint8_t kOp, typename X>
  void op_flag(X& x);
  template <uint8_t kOp, typename X>
  void op_undefined(X& x);
  template <typename X>
  void enter_frame(X& x, uint16_t size, unsigned level);
  // ops_string.h
  template <uint8_t kOp, typename X>
  void op_string(X& x);
  template <uint8_t kOp, typename X>
  bool string_once(X& x);  // one iteration; the ZF condition
  template <uint8_t kOp, typename X>
  void string_repeat(X& x);
  template <uint8_t kOp>
  unsigned string_block(FastPrefixedExec& x, unsigned most);
  // decoder.cpp: runs the body the opcode table names for kOp (for a group
  // opcode, with kReg its reg field if the dispatch picked it); the prefixes.
  template <uint8_t kOp, int kReg = -1, typename X>
  void exec(X& x);
  template <uint8_t kOp, typename X>
  void op_prefix(X& x);
  template <typename X>
  bool prefix_chain_ends(const X& x) const;

  Bus& bus_;
  Clock& clock_;
  CpuState state_;
  InterruptAcknowledge* ack_ = nullptr;
  std::optional<uint32_t> breakpoint_;
  std::function<void(const Cpu&)> trace_;
  bool slow_ = true;
  bool stop_requested_ = false;
  CpuCore core_ = CpuCore::kFast;

  // While running, the arithmetic flags live here (an instruction that sets
  // them all then does not depend on the previous FLAGS); regs().flags holds
  // the rest and is made whole whenever run() or step() returns. They are kept
  // as the host's LAHF and SETO leave them (docs/cpu.md): FLAGS bits 0-7 in
  // bits 8-15, OF in bit 0.
  uint32_t arith_ = 0;
  static constexpr uint32_t raw_flags(uint16_t flags) {
    return ((flags & 0xD5u) << 8) | ((flags >> 11) & 1u);
  }
  static constexpr uint16_t cooked_flags(uint32_t raw) {
    return static_cast<uint16_t>(((raw >> 8) & 0xD5u) | ((raw & 1u) << 11));
  }
  uint16_t current_flags() const {
    return static_cast<uint16_t>((state_.regs.flags & ~cpu_flags::kArithmetic) |
                                 cooked_flags(arith_));
  }
  uint64_t deadline_ = 0;                  // clock_.deadline, while the fast core runs
  const uint8_t* pc_ = nullptr;            // the fetch window
  const uint8_t* fetch_limit_ = nullptr;   // window_limit_, or null while slow_
  const uint8_t* window_limit_ = nullptr;  // an instruction may start below this
  const uint8_t* window_start_ = nullptr;  // the lowest instruction start in the window
  std::array<uint8_t, kLongestTail> fetch_buffer_{};
  const uint8_t* page_start_ = nullptr;  // the page under the open window
  uint64_t window_generation_ = 0;       // the bus's map generation when it opened
  uint16_t window_cs_ = 0;               // CS when it opened
  uintptr_t ip_origin_ = 0;              // IP = fetch pointer - ip_origin_ (16 bits)
  bool ip_live_ = false;                 // the window is open: IP comes from the pointer
  uint16_t executing_ip_ = 0;            // executing_ip(): set at each port access
  CpuPaths paths_;
  std::vector<MemoryWrite>* write_log_ = nullptr;
  // The debugger's, behind everything the run loop touches on every instruction.
  const BreakpointSet* breakpoints_ = nullptr;
  const BreakpointSet* machine_breakpoints_ = nullptr;
  InterruptHook interrupt_hook_, machine_hook_;
};

// Disassembles one instruction in Intel syntax ("mov ax,[bx+si+04h]").
// `length` receives the number of bytes used (at most `available`).
std::string disassemble(const uint8_t* bytes, size_t available, uint16_t ip, int* length);
// (The instruction at CS:IP of a machine: disassemble_at in machine/inspect.h,
// which only looks at memory.)

}  // namespace rv785
