#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/clock.h"

namespace rv785 {
namespace {

using namespace cpu_flags;

constexpr uint16_t kCodeSeg = 0x1000;  // programs run from 1000:0100
constexpr uint16_t kCodeOff = 0x0100;

class FixedVector final : public InterruptAcknowledge {
 public:
  explicit FixedVector(uint8_t v, Cpu* drop_line = nullptr) : vector(v), cpu(drop_line) {}
  uint8_t acknowledge() override {
    ++count;
    if (cpu) cpu->set_intr(false);  // the request is served
    return vector;
  }
  uint8_t vector;
  Cpu* cpu;
  int count = 0;
};

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() : ram_(Bus::kAddressMask + 1, 0), cpu_(bus_, clock_) {
    bus_.map_direct(0, ram_.size(), ram_.data(), ram_.data());
    CpuRegisters& r = cpu_.regs();
    r.cs = kCodeSeg;
    r.ip = kCodeOff;
    r.ss = 0x2000;
    r.sp = 0x1000;
    r.ds = 0x3000;
    r.es = 0x4000;
  }

  static uint32_t lin(uint16_t seg, uint16_t off) { return (uint32_t{seg} << 4) + off; }
  void load(uint16_t seg, uint16_t off, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) ram_[lin(seg, off++)] = b;
  }
  void program(std::initializer_list<uint8_t> bytes) { load(kCodeSeg, kCodeOff, bytes); }
  uint16_t word(uint16_t seg, uint16_t off) const {
    return static_cast<uint16_t>(ram_[lin(seg, off)] | (ram_[lin(seg, off + 1)] << 8));
  }
  void set_word(uint16_t seg, uint16_t off, uint16_t v) {
    ram_[lin(seg, off)] = static_cast<uint8_t>(v);
    ram_[lin(seg, off + 1)] = static_cast<uint8_t>(v >> 8);
  }
  // Points vector `n` at seg:off and puts `handler` there.
  void handler(uint8_t n, uint16_t seg, uint16_t off, std::initializer_list<uint8_t> code) {
    set_word(0, static_cast<uint16_t>(n * 4), off);
    set_word(0, static_cast<uint16_t>(n * 4 + 2), seg);
    load(seg, off, code);
  }
  // Runs for at most `clocks` more virtual clocks.
  void run_for(uint64_t clocks) {
    clock_.deadline = clock_.now + clocks;
    cpu_.run();
  }
  CpuRegisters& r() { return cpu_.regs(); }

  Bus bus_;
  std::vector<uint8_t> ram_;
  Clock clock_;
  Cpu cpu_;
};

// --- ENTER and LEAVE ------------------------------------------------------

struct EnterCase {
  uint8_t level;
  uint64_t clocks;
};

class EnterTest : public CpuTest, public ::testing::WithParamInterface<EnterCase> {};

// ENTER 8,level: push BP; copy level-1 frame pointers from the old frame;
// push the new frame pointer; BP = frame; SP -= 8. LEAVE undoes it.
TEST_P(EnterTest, BuildsTheDisplayAndLeaveUndoesIt) {
  const EnterCase c = GetParam();
  r().bp = 0x0800;
  for (uint16_t i = 1; i <= 4; ++i)
    set_word(0x2000, static_cast<uint16_t>(0x0800 - 2 * i), static_cast<uint16_t>(0x1110 * i));
  program({0xC8, 0x08, 0x00, c.level, 0xC9});
  cpu_.step();
  const uint16_t frame = 0x0FFE;
  EXPECT_EQ(word(0x2000, 0x0FFE), 0x0800);  // old BP
  uint16_t at = 0x0FFE;
  const unsigned level = c.level & 31u;  // the level counts modulo 32
  for (unsigned i = 1; i < level; ++i) {
    at = static_cast<uint16_t>(at - 2);
    EXPECT_EQ(word(0x2000, at), 0x1110 * i) << "display entry " << i;
  }
  if (level > 0) {
    at = static_cast<uint16_t>(at - 2);
    EXPECT_EQ(word(0x2000, at), frame);
  }
  EXPECT_EQ(r().bp, frame);
  EXPECT_EQ(r().sp, at - 8);
  EXPECT_EQ(clock_.now, c.clocks);

  cpu_.step();  // LEAVE
  EXPECT_EQ(r().sp, 0x1000);
  EXPECT_EQ(r().bp, 0x0800);
}

INSTANTIATE_TEST_SUITE_P(Levels, EnterTest,
                         ::testing::Values(EnterCase{0, 15}, EnterCase{1, 25}, EnterCase{2, 38},
                                           EnterCase{4, 70}, EnterCase{33, 25}));

TEST_F(CpuTest, NestedEnterCopiesTheCallersDisplay) {
  // Outer procedure at level 1, inner at level 2: the inner display holds the
  // outer frame pointer, then its own.
  program({0xC8, 0x04, 0x00, 0x01, 0xC8, 0x02, 0x00, 0x02});
  r().bp = 0x0900;
  cpu_.step();
  const uint16_t outer = r().bp;
  EXPECT_EQ(outer, 0x0FFE);
  cpu_.step();
  const uint16_t inner = r().bp;
  EXPECT_EQ(word(0x2000, inner), outer);                             // saved BP
  EXPECT_EQ(word(0x2000, static_cast<uint16_t>(inner - 2)), outer);  // outer's display entry
  EXPECT_EQ(word(0x2000, static_cast<uint16_t>(inner - 4)), inner);  // own frame
  EXPECT_EQ(r().sp, inner - 4 - 2);
}

// --- MOVSW ------------------------------------------------------------------

struct MovswCase {
  const char* name;
  bool rep;
  bool down;
  bool override_es;
  uint16_t count;
};

class MovswTest : public CpuTest, public ::testing::WithParamInterface<MovswCase> {};

TEST_P(MovswTest, CopiesWordsAndSteps) {
  const MovswCase c = GetParam();
  const uint16_t src_seg = c.override_es ? 0x4000 : 0x3000;
  const uint16_t si = c.down ? 0x0208 : 0x0200, di = c.down ? 0x0508 : 0x0500;
  for (uint16_t i = 0; i < 8; ++i)
    set_word(src_seg, static_cast<uint16_t>(0x0200 + 2 * i), static_cast<uint16_t>(0xA000 + i));
  std::vector<uint8_t> code;
  if (c.override_es) code.push_back(0x26);
  if (c.rep) code.push_back(0xF3);
  code.push_back(0xA5);
  for (size_t i = 0; i < code.size(); ++i)
    ram_[lin(kCodeSeg, static_cast<uint16_t>(kCodeOff + i))] = code[i];
  r().si = si;
  r().di = di;
  r().cx = c.count;
  if (c.down) r().flags |= kDF;
  cpu_.step();
  const uint16_t n = c.rep ? c.count : 1;
  for (uint16_t i = 0; i < n; ++i) {
    int16_t step = c.down ? static_cast<int16_t>(-2 * i) : static_cast<int16_t>(2 * i);
    EXPECT_EQ(word(0x4000, static_cast<uint16_t>(di + step)),
              word(src_seg, static_cast<uint16_t>(si + step)));
  }
  const int delta = (c.down ? -2 : 2) * n;
  EXPECT_EQ(r().si, static_cast<uint16_t>(si + delta));
  EXPECT_EQ(r().di, static_cast<uint16_t>(di + delta));
  EXPECT_EQ(r().cx, c.rep ? 0 : c.count);
  EXPECT_EQ(r().ip, kCodeOff + code.size());
  const uint64_t prefix = c.override_es ? 2 : 0;
  EXPECT_EQ(clock_.now, prefix + (c.rep ? 8u + 8u * n : 14u));
}

INSTANTIATE_TEST_SUITE_P(Forms, MovswTest,
                         ::testing::Values(MovswCase{"single", false, false, false, 5},
                                           MovswCase{"rep_up", true, false, false, 4},
                                           MovswCase{"rep_down", true, true, false, 5},
                                           MovswCase{"rep_es_source", true, false, true, 3},
                                           MovswCase{"rep_zero_count", true, false, false, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CpuTest, WordAtOffsetFFFFWrapsInsideTheSegment) {
  program({0xA5});  // movsw
  r().si = 0xFFFF;
  r().di = 0xFFFF;
  ram_[lin(0x3000, 0xFFFF)] = 0x34;
  ram_[lin(0x3000, 0x0000)] = 0x12;
  cpu_.step();
  EXPECT_EQ(ram_[lin(0x4000, 0xFFFF)], 0x34);
  EXPECT_EQ(ram_[lin(0x4000, 0x0000)], 0x12);
  EXPECT_EQ(ram_[lin(0x4000, 0xFFFF) + 1], 0x00);  // not the next paragraph
  EXPECT_EQ(r().si, 0x0001);
}

TEST_F(CpuTest, LinearAddressesWrapAt1MB) {
  program({0xA1, 0x20, 0x00});  // mov ax,[0020h]
  r().ds = 0xFFFF;              // FFFF:0020 = 100010h -> 00010h
  set_word(0, 0x0010, 0xBEEF);
  cpu_.step();
  EXPECT_EQ(r().ax, 0xBEEF);
}

// --- Interrupts -----------------------------------------------------------------

TEST_F(CpuTest, IntEntryAndIretRestoreTheState) {
  handler(0x21, 0x5000, 0x0010, {0xCF});  // iret
  program({0xCD, 0x21, 0x90});
  r().flags = static_cast<uint16_t>(kFixedOnes | kIF | kCF);
  cpu_.step();
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(r().ip, 0x0010);
  EXPECT_EQ(r().sp, 0x0FFA);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 2);  // return IP
  EXPECT_EQ(word(0x2000, 0x0FFC), kCodeSeg);
  EXPECT_EQ(word(0x2000, 0x0FFE), kFixedOnes | kIF | kCF);
  EXPECT_EQ(r().flags & (kIF | kTF), 0);
  EXPECT_EQ(clock_.now, 47u);
  cpu_.step();
  EXPECT_EQ(r().cs, kCodeSeg);
  EXPECT_EQ(r().ip, kCodeOff + 2);
  EXPECT_EQ(r().flags, kFixedOnes | kIF | kCF);
  EXPECT_EQ(clock_.now, 47u + 28u);
}

TEST_F(CpuTest, NmiWinsOverIntrAndNests) {
  FixedVector pic(0x08);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(2, 0x5000, 0x0000, {0x90, 0x90, 0xCF});
  handler(8, 0x6000, 0x0000, {0x90, 0xCF});
  program({0x90, 0x90, 0x90, 0x90});
  r().flags |= kIF;
  cpu_.set_intr(true);
  cpu_.raise_nmi();
  cpu_.state().shadow = kShadowAll;  // first boundary: nothing recognised
  run_for(4);                        // NOP at 1000:0100, then NMI entry
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(pic.count, 0);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 1);
  // A second NMI inside the handler is taken at once: the 80186 does not
  // mask NMI until IRET.
  cpu_.raise_nmi();
  run_for(1);
  EXPECT_EQ(r().sp, 0x0FF4);
  EXPECT_EQ(r().ip, 0x0000);
  EXPECT_EQ(pic.count, 0);  // IF is clear in the handler
  cpu_.set_intr(false);
}

// Entry without an instruction: the interrupt response, plus the two
// acknowledge bus cycles for INTR.
TEST_F(CpuTest, InterruptEntryChargesTheResponseTime) {
  FixedVector pic(0x0C, &cpu_);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(2, 0x5000, 0x0000, {0xF4});
  handler(0x0C, 0x6000, 0x0000, {0xF4});
  handler(1, 0x7000, 0x0000, {0xF4});
  program({0x90});
  cpu_.raise_nmi();
  run_for(1);
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(clock_.now, 42u);
  r().flags |= kIF;
  cpu_.set_intr(true);
  run_for(1);
  EXPECT_EQ(r().cs, 0x6000);
  EXPECT_EQ(clock_.now, 42u + 50u);
  r().cs = kCodeSeg;
  r().ip = kCodeOff;
  r().flags = kFixedOnes | kTF;
  cpu_.step();  // NOP, then the trap
  EXPECT_EQ(r().cs, 0x7000);
  EXPECT_EQ(clock_.now, 42u + 50u + 3u + 42u);
}

TEST_F(CpuTest, IntrNeedsIfAndTakesTheAcknowledgedVector) {
  FixedVector pic(0x0C);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(0x0C, 0x6000, 0x0000, {0xF4});
  program({0x90, 0xFB, 0x90, 0x90});  // nop / sti / nop / nop
  cpu_.set_intr(true);
  run_for(3);  // NOP with IF clear: no interrupt
  EXPECT_EQ(pic.count, 0);
  EXPECT_EQ(r().ip, kCodeOff + 1);
  run_for(2);  // STI, then its shadow: the next NOP still runs
  EXPECT_EQ(pic.count, 0);
  EXPECT_EQ(r().ip, kCodeOff + 2);
  run_for(4);
  EXPECT_EQ(pic.count, 1);
  EXPECT_EQ(r().cs, 0x6000);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 3);  // after the NOP that followed STI
}

TEST_F(CpuTest, SegmentLoadShadowsTheNextBoundary) {
  FixedVector pic(0x0C);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(0x0C, 0x6000, 0x0000, {0xF4});
  program({0x8E, 0xD0, 0xBC, 0x00, 0x08, 0x90});  // mov ss,ax / mov sp,0800h / nop
  r().ax = 0x2100;
  r().flags |= kIF;
  cpu_.set_intr(true);
  cpu_.state().shadow = kShadowAll;
  run_for(2);  // MOV SS executes
  run_for(5);  // MOV SP runs with no interrupt in between, then INTR
  EXPECT_EQ(r().sp, 0x0800 - 6);
  EXPECT_EQ(r().ss, 0x2100);
  EXPECT_EQ(word(0x2100, 0x0800 - 6), kCodeOff + 5);
}

TEST_F(CpuTest, SingleStepTrapsAfterEachInstruction) {
  // The trap handler counts in BX; TF is set by POPF and cleared by the trap
  // entry, so the handler itself runs untraced.
  handler(1, 0x5000, 0x0000, {0x43, 0xCF});  // inc bx / iret
  program({0x9D, 0x90, 0x90, 0x9C, 0x58});   // popf / nop / nop / pushf / pop ax
  set_word(0x2000, 0x1000, kFixedOnes | kTF);
  for (int i = 0; i < 13; ++i) cpu_.step();
  // POPF is not trapped (TF was clear when it began); the two NOPs, PUSHF and
  // POP AX are, each followed by INC BX and IRET.
  EXPECT_EQ(r().bx, 4);
  EXPECT_EQ(r().ip, kCodeOff + 5);
  EXPECT_EQ(r().ax & kTF, kTF);
}

TEST_F(CpuTest, SingleStepIsNotTakenIntoAnIntNHandler) {
  // INT n clears TF: its handler runs untraced; IRET brings TF back, and the
  // trap follows the instruction after it.
  handler(1, 0x5000, 0x0000, {0x43, 0xCF});           // inc bx / iret
  handler(0x21, 0x6000, 0x0000, {0x41, 0x41, 0xCF});  // inc cx / inc cx / iret
  program({0xCD, 0x21, 0x90, 0x90});                  // int 21h / nop / nop
  r().flags |= kTF;
  for (int i = 0; i < 5; ++i) cpu_.step();  // int, inc, inc, iret, nop + trap
  EXPECT_EQ(r().cx, 2);
  EXPECT_EQ(r().bx, 0);
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 3);  // the trap came after the first NOP
}

TEST_F(CpuTest, SingleStepSkipsOnlyTheBoundaryAfterASegmentLoad) {
  handler(1, 0x5000, 0x0000, {0xF4});
  program({0x8E, 0xD0, 0xBC, 0x00, 0x08, 0x90});  // mov ss,ax / mov sp,0800h / nop
  r().ax = 0x2100;
  r().flags |= kTF;
  cpu_.step();  // MOV SS: no trap at its boundary
  EXPECT_EQ(r().cs, kCodeSeg);
  EXPECT_EQ(r().ip, kCodeOff + 2);
  cpu_.step();  // MOV SP: trapped
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(word(0x2100, 0x0800 - 6), kCodeOff + 5);
}

TEST_F(CpuTest, SingleStepHandlerRunsBeforeACoincidingInterrupt) {
  FixedVector pic(0x0C);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(1, 0x5000, 0x0000, {0xF4});
  handler(0x0C, 0x6000, 0x0000, {0xF4});
  program({0x90});
  r().flags |= kTF | kIF;
  cpu_.set_intr(true);
  cpu_.state().shadow = kShadowAll;
  run_for(3);
  // The INTR vector was taken first, then the trap's: the trap frame returns
  // to the start of the INTR handler.
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(word(0x2000, 0x0FF4), 0x0000);
  EXPECT_EQ(word(0x2000, 0x0FF6), 0x6000);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 1);
  EXPECT_EQ(pic.count, 1);
}

TEST_F(CpuTest, HltWaitsAtTheDeadlineUntilAnInterrupt) {
  FixedVector pic(0x0C, &cpu_);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(0x0C, 0x6000, 0x0000, {0xCF});
  program({0xF4, 0xF4});
  r().flags |= kIF;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(clock_.now, 1000u);
  EXPECT_EQ(cpu_.instructions(), 1u);
  run_for(500);
  EXPECT_EQ(clock_.now, 1500u);
  EXPECT_EQ(cpu_.instructions(), 1u);
  cpu_.set_intr(true);
  cpu_.set_intr(false);  // a level that went away again wakes nothing
  run_for(10);
  EXPECT_TRUE(cpu_.halted());
  cpu_.set_intr(true);
  run_for(200);
  EXPECT_EQ(pic.count, 1);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 1);  // return address: after the HLT
  EXPECT_EQ(r().cs, kCodeSeg);                    // the handler returned to the second HLT
  EXPECT_EQ(r().ip, kCodeOff + 2);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(clock_.now, 1710u);
}

TEST_F(CpuTest, RepStringYieldsAndResumesWithAllPrefixes) {
  FixedVector pic(0x0C);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(0x0C, 0x6000, 0x0000, {0xCF});
  program({0x26, 0xF3, 0xA4, 0xF4});  // es: rep movsb / hlt
  for (uint16_t i = 0; i < 100; ++i)
    ram_[lin(0x4000, static_cast<uint16_t>(0x0200 + i))] = static_cast<uint8_t>(i + 1);
  r().si = 0x0200;
  r().di = 0x0600;
  r().cx = 100;
  r().flags |= kIF;
  run_for(2 + 8 + 8 * 10);  // prefix, base and 10 iterations, then the deadline
  EXPECT_EQ(r().cx, 90);
  EXPECT_EQ(r().ip, kCodeOff);  // back at the segment prefix
  cpu_.set_intr(true);
  run_for(1);  // the interrupt is taken at the boundary
  cpu_.set_intr(false);
  EXPECT_EQ(pic.count, 1);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff);
  run_for(100000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().cx, 0);
  for (uint16_t i = 0; i < 100; ++i) {
    ASSERT_EQ(ram_[lin(0x4000, static_cast<uint16_t>(0x0600 + i))], i + 1) << i;
  }
  EXPECT_EQ(ram_[lin(0x3000, 0x0600)], 0);  // nothing came from DS
}

TEST_F(CpuTest, RepStringPausedByDeadlinesCostsTheSameAsOneRun) {
  // One clock per run, as a debugger watching a condition does: the pauses
  // must not charge the base count or the prefixes or count the instruction
  // again.
  struct Case {
    std::vector<uint8_t> code;
    uint64_t clocks;
  };
  const std::array<Case, 3> cases = {{
      {{0xF3, 0xAA, 0xF4}, 6 + 9 * 50 + 2},                      // rep stosb / hlt
      {{0x26, 0xF0, 0xF3, 0xA4, 0xF4}, 2 + 2 + 8 + 8 * 50 + 2},  // es: lock rep movsb / hlt
      {{0xF2, 0xF3, 0xAA, 0xF4}, 2 + 6 + 9 * 50 + 2},            // repne rep stosb / hlt
  }};
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.code.size(); ++i)
      ram_[lin(kCodeSeg, static_cast<uint16_t>(kCodeOff + i))] = c.code[i];
    r().ip = kCodeOff;
    r().cx = 50;
    r().si = 0x0100;
    r().di = 0x0100;
    cpu_.state().halted = false;
    const uint64_t start = clock_.now, counted = cpu_.instructions();
    while (!cpu_.halted()) run_for(1);
    EXPECT_EQ(r().cx, 0);
    EXPECT_EQ(r().di, 0x0100 + 50);
    EXPECT_EQ(clock_.now - start, c.clocks) << c.code.size() << " bytes";
    EXPECT_EQ(cpu_.instructions() - counted, 2u);
  }
}

// A code segment that is nothing but prefixes: the chain never reaches an
// opcode, and must still leave the processor at the deadline.
class PrefixChainTest : public CpuTest {
 protected:
  void fill_code_segment(const std::vector<uint8_t>& pattern) {
    for (uint32_t off = 0; off < 0x10000; ++off) {
      ram_[lin(kCodeSeg, static_cast<uint16_t>(off))] = pattern[off % pattern.size()];
    }
  }
};

TEST_F(PrefixChainTest, RunReturnsAtTheDeadlineWithTheClockAdvanced) {
  struct Case {
    std::vector<uint8_t> pattern;
    uint64_t clocks;
  };
  // Every prefix byte but a chain's first REP costs 2 clocks; less than one
  // wrap of the segment, exactly one, and several.
  const std::array<Case, 6> cases = {{
      {{0x2E}, 1000},
      {{0x2E}, 2 * 0x10000},
      {{0x2E}, 1'000'003},
      {{0xF3, 0x26}, 1000},
      {{0xF3, 0x26, 0xF0, 0xF2}, 1'000'000},
      {{0xF3}, 1'000'000},
  }};
  for (const Case& c : cases) {
    fill_code_segment(c.pattern);
    const uint64_t start = clock_.now, counted = cpu_.instructions();
    const uint16_t ip = r().ip;
    run_for(c.clocks);
    SCOPED_TRACE(testing::Message() << c.pattern.size() << "-byte pattern, " << c.clocks);
    // The chain is cut within 16 prefix bytes of the deadline.
    EXPECT_GE(clock_.now - start, c.clocks);
    EXPECT_LE(clock_.now - start, c.clocks + 2 * 16);
    EXPECT_GT(cpu_.instructions(), counted);
    if (c.pattern == std::vector<uint8_t>{0x2E}) {
      EXPECT_EQ(r().ip, static_cast<uint16_t>(ip + (clock_.now - start) / 2));
    } else {
      EXPECT_NE(r().ip, ip);
    }
  }
}

TEST_F(PrefixChainTest, StepEndsAfterOneWrapOfTheSegment) {
  fill_code_segment({0x26, 0xF3});
  clock_.deadline = std::numeric_limits<uint64_t>::max();
  cpu_.step();
  EXPECT_EQ(r().ip, kCodeOff);
  EXPECT_EQ(cpu_.instructions(), 1u);
  EXPECT_EQ(clock_.now, (0x10000u - 1) * 2);  // all but the first REP
}

TEST_F(PrefixChainTest, ChainCutAtTheDeadlineDropsThePrefixesSeenSoFar) {
  // ES prefixes before a load of AX from offset 0200h, run past the deadline.
  // Sixteen are cut off, and the load that follows reads from DS; fifteen
  // are one instruction.
  set_word(0x3000, 0x0200, 0x1111);
  set_word(0x4000, 0x0200, 0x4444);
  struct Case {
    uint16_t prefixes;
    uint16_t ax;
    uint16_t ip_after_first_run;
    uint64_t clocks_of_first_run;
    uint64_t instructions;
  };
  const std::array<Case, 2> cases = {{
      {16, 0x1111, 16, 2 * 16, 3},         // the cut chain, MOV, HLT
      {15, 0x4444, 15 + 3, 2 * 15 + 8, 2}  // MOV, HLT
  }};
  for (const Case& c : cases) {
    for (uint16_t i = 0; i < c.prefixes; ++i) {
      ram_[lin(kCodeSeg, static_cast<uint16_t>(kCodeOff + i))] = 0x26;
    }
    load(kCodeSeg, static_cast<uint16_t>(kCodeOff + c.prefixes), {0xA1, 0x00, 0x02, 0xF4});
    r().ip = kCodeOff;
    r().ax = 0;
    cpu_.state().halted = false;
    const uint64_t start = clock_.now, counted = cpu_.instructions();
    run_for(1);
    SCOPED_TRACE(c.prefixes);
    EXPECT_EQ(r().ip, kCodeOff + c.ip_after_first_run);
    EXPECT_EQ(clock_.now - start, c.clocks_of_first_run);
    run_for(1000);
    EXPECT_TRUE(cpu_.halted());
    EXPECT_EQ(r().ax, c.ax);
    EXPECT_EQ(cpu_.instructions() - counted, c.instructions);
  }
}

TEST_F(CpuTest, StepOnAHaltedProcessorRunsNothingUntilAnInterrupt) {
  handler(2, 0x5000, 0x0000, {0xF4});
  program({0xF4, 0x40});  // hlt / inc ax
  cpu_.set_intr(true);    // IF is clear: INTR does not end the halt
  cpu_.step();
  cpu_.step();
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().ax, 0);
  EXPECT_EQ(r().ip, kCodeOff + 1);
  EXPECT_EQ(cpu_.instructions(), 1u);
  cpu_.raise_nmi();
  cpu_.step();
  EXPECT_FALSE(cpu_.halted());
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + 1);  // returns after the HLT
  EXPECT_EQ(r().ax, 0);
  cpu_.set_intr(false);
}

class ResetPort final : public PortHandler {
 public:
  explicit ResetPort(Cpu& cpu) : cpu_(cpu) {}
  uint8_t in(uint16_t) override { return 0xFF; }
  void out(uint16_t, uint8_t) override { cpu_.reset(); }

 private:
  Cpu& cpu_;
};

TEST_F(CpuTest, ResetFromADeviceRestartsAtFFFF0WithClearFlags) {
  ResetPort port(cpu_);
  bus_.map_ports(0x92, 0x92, &port);
  FixedVector pic(0x0C);
  cpu_.set_interrupt_acknowledge(&pic);
  handler(0x0C, 0x6000, 0x0000, {0xF4});
  load(0xFFFF, 0x0000, {0xF4, 0xFB, 0x90, 0xF4});  // hlt / sti / nop / hlt
  program({0xF9, 0x31, 0xC0, 0xE6, 0x92, 0x40});   // stc / xor ax,ax / out 92h,al / inc ax
  cpu_.set_intr(true);  // requested while IF is clear, held through the reset
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().cs, 0xFFFF);
  EXPECT_EQ(r().ip, 0x0001);
  EXPECT_EQ(r().ax, 0);
  EXPECT_EQ(r().flags, kFixedOnes);  // ZF and PF from the XOR are gone too
  EXPECT_EQ(pic.count, 0);
  // The interrupt controller reports only changes of INTR: the level it
  // still drives is taken once the restarted code enables interrupts.
  cpu_.state().halted = false;
  run_for(1000);
  EXPECT_EQ(pic.count, 1);
  EXPECT_EQ(r().cs, 0x6000);
  EXPECT_EQ(word(0x0000, 0xFFFA), 0x0003);  // after the NOP that followed STI (SS:SP = 0:0)
  cpu_.set_intr(false);
}

// --- Faults -----------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::vector<uint8_t> code;
  uint8_t vector;
  uint16_t return_offset;  // from the start of the code
};

class FaultTest : public CpuTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EntersTheVectorWithTheDocumentedReturnAddress) {
  const FaultCase& c = GetParam();
  for (size_t i = 0; i < c.code.size(); ++i)
    ram_[lin(kCodeSeg, static_cast<uint16_t>(kCodeOff + i))] = c.code[i];
  handler(c.vector, 0x5000, 0x0040, {0xF4});
  r().ax = 0x1234;
  r().bx = 0x0010;
  r().cx = 0;
  set_word(0x3000, 0x0010, 0x0000);  // BOUND limits 0..5
  set_word(0x3000, 0x0012, 0x0005);
  cpu_.step();
  EXPECT_EQ(r().cs, 0x5000);
  EXPECT_EQ(r().ip, 0x0040);
  EXPECT_EQ(word(0x2000, 0x0FFA), kCodeOff + c.return_offset);
  EXPECT_EQ(word(0x2000, 0x0FFC), kCodeSeg);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultTest,
    ::testing::Values(FaultCase{"opcode_0F", {0x0F, 0x00}, 6, 0},
                      FaultCase{"opcode_63_with_prefix", {0x2E, 0x63, 0xC0}, 6, 0},
                      FaultCase{"opcode_F1", {0xF1}, 6, 0},
                      FaultCase{"inc_group_reg_7", {0xFE, 0xF8}, 6, 0},
                      FaultCase{"lea_register", {0x8D, 0xC0}, 6, 0},
                      FaultCase{"les_register", {0xC4, 0xC3}, 6, 0},
                      FaultCase{"bound_register", {0x62, 0xC3}, 6, 0},
                      FaultCase{"mov_cs", {0x8E, 0xC8}, 6, 0},
                      FaultCase{"bound_out_of_range", {0x3E, 0x62, 0x07}, 5, 0},
                      FaultCase{"div_by_zero", {0x2E, 0xF6, 0xF1}, 0, 3},
                      FaultCase{"div_overflow", {0xF6, 0xF1 - 0x08 + 0x0B}, 0, 2},
                      FaultCase{"aam_zero", {0xD4, 0x00}, 0, 2}, FaultCase{"int3", {0xCC}, 3, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CpuTest, IdivQuotientOfMinus128Overflows) {
  handler(0, 0x5000, 0x0000, {0xF4});
  program({0xF6, 0xFB, 0xF6, 0xFB});  // idiv bl, twice
  r().bx = 0x0002;
  r().ax = static_cast<uint16_t>(-254);  // -127: fits
  cpu_.step();
  EXPECT_EQ(r().ax & 0xFF, 0x81);
  EXPECT_EQ(r().cs, kCodeSeg);
  r().ax = static_cast<uint16_t>(-256);  // -128: divide error
  cpu_.step();
  EXPECT_EQ(r().cs, 0x5000);
}

// --- Clock counts -------------------------------------------------------------------

struct ClockCase {
  const char* name;
  std::vector<uint8_t> code;
  uint64_t clocks;
  int steps = 1;
};

class ClockTest : public CpuTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockTest, ChargesTheDocumentedCount) {
  const ClockCase& c = GetParam();
  for (size_t i = 0; i < c.code.size(); ++i)
    ram_[lin(kCodeSeg, static_cast<uint16_t>(kCodeOff + i))] = c.code[i];
  r().cx = 3;
  r().ax = 0x0001;
  r().bx = 0x0003;
  set_word(0x3000, 0x0003, 0x0002);  // a non-zero divisor at [bx] and cs:[bx]
  set_word(kCodeSeg, 0x0003, 0x0002);
  for (int i = 0; i < c.steps; ++i) cpu_.step();
  EXPECT_EQ(clock_.now, c.clocks);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ClockTest,
    ::testing::Values(
        ClockCase{"add_reg_reg", {0x01, 0xD8}, 3}, ClockCase{"add_mem_reg", {0x01, 0x07}, 10},
        ClockCase{"add_mem_reg_disp16", {0x01, 0x87, 0x34, 0x12}, 10},
        ClockCase{"mov_reg_mem", {0x8B, 0x07}, 9},
        ClockCase{"mov_mem_reg_with_override", {0x26, 0x89, 0x07}, 14},
        ClockCase{"push_reg", {0x50}, 10}, ClockCase{"pusha", {0x60}, 36},
        ClockCase{"shl_reg_by_cl", {0xD3, 0xE0}, 8},
        ClockCase{"shl_mem_by_imm", {0xC1, 0x27, 0x04}, 21},
        ClockCase{"shl_reg_by_imm_masked", {0xC1, 0xE0, 0x21}, 6},
        ClockCase{"jz_not_taken", {0x74, 0x10}, 4}, ClockCase{"jnz_taken", {0x75, 0x10}, 13},
        ClockCase{"loop_taken", {0xE2, 0xFE}, 15}, ClockCase{"call_near", {0xE8, 0x00, 0x00}, 15},
        ClockCase{"mul_reg16", {0xF7, 0xE3}, 37}, ClockCase{"div_reg8", {0xF6, 0xF3}, 29},
        ClockCase{"rep_stosb_3", {0xF3, 0xAA}, 6 + 9 * 3}, ClockCase{"hlt", {0xF4}, 2},
        // CMP with an immediate costs less than the other ALU operations.
        ClockCase{"cmp_reg_imm8", {0x83, 0xF8, 0x01}, 3},
        ClockCase{"cmp_reg_imm16", {0x81, 0xFB, 0x34, 0x12}, 3},
        ClockCase{"cmp_mem_imm", {0x80, 0x3F, 0x01}, 10},
        ClockCase{"add_reg_imm", {0x83, 0xC0, 0x01}, 4},
        ClockCase{"add_mem_imm", {0x81, 0x07, 0x34, 0x12}, 16},
        ClockCase{"cmp_al_imm", {0x3C, 0x01}, 3}, ClockCase{"cmp_ax_imm", {0x3D, 0x01, 0x00}, 4},
        ClockCase{"test_mem_imm", {0xF6, 0x07, 0x01}, 10}, ClockCase{"inc_mem", {0xFE, 0x07}, 15},
        ClockCase{"neg_reg", {0xF7, 0xD8}, 3}, ClockCase{"shl_mem_by_1", {0xD1, 0x27}, 15},
        ClockCase{"loop_taken_twice_then_not", {0xE2, 0xFE}, 15 + 15 + 5, 3},
        ClockCase{"jcxz_not_taken", {0xE3, 0x10}, 5}, ClockCase{"loopz_not_taken", {0xE1, 0x10}, 5},
        ClockCase{"jmp_short", {0xEB, 0x00}, 14}, ClockCase{"jmp_mem", {0xFF, 0x27}, 17},
        ClockCase{"ret_near", {0xC3}, 16}, ClockCase{"retf_imm", {0xCA, 0x02, 0x00}, 25},
        ClockCase{"int_n", {0xCD, 0x21}, 47}, ClockCase{"int3", {0xCC}, 45},
        ClockCase{"into_not_taken", {0xCE}, 4}, ClockCase{"iret", {0xCF}, 28},
        ClockCase{"push_imm8", {0x6A, 0x01}, 10}, ClockCase{"pop_mem", {0x8F, 0x07}, 20},
        ClockCase{"imul_imm8", {0x6B, 0xC3, 0x05}, 25},
        ClockCase{"imul_imm16", {0x69, 0xC3, 0x05, 0x00}, 32},
        ClockCase{"imul_mem16", {0xF7, 0x2F}, 43}, ClockCase{"div_mem16", {0xF7, 0x37}, 44},
        // The longest instruction of all, as the interrupt latency figure states.
        ClockCase{"idiv_mem16_with_override", {0x2E, 0xF7, 0x3F}, 69},
        ClockCase{"lock_prefix", {0xF0, 0x90}, 2 + 3},
        ClockCase{"divide_error_entry", {0xF6, 0xF4}, 29 + 42},
        ClockCase{"enter_level_3", {0xC8, 0x04, 0x00, 0x03}, 22 + 16 * 2},
        ClockCase{"rep_movsb_3", {0xF3, 0xA4}, 8 + 8 * 3},
        ClockCase{"rep_lodsw_3", {0xF3, 0xAD}, 6 + 11 * 3},
        ClockCase{"repne_cmpsb_first_equal", {0xF2, 0xA6}, 5 + 22},
        ClockCase{"repne_scasb_3", {0xF2, 0xAE}, 5 + 15 * 3},
        ClockCase{"rep_outsb_3", {0xF3, 0x6E}, 8 + 8 * 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Run loop controls ----------------------------------------------------------------

TEST_F(CpuTest, BreakpointStopsBeforeTheInstructionAndRunLeavesIt) {
  program({0x40, 0x40, 0x40, 0xF4});  // inc ax x3 / hlt
  cpu_.set_breakpoint(lin(kCodeSeg, kCodeOff + 2));
  run_for(1000);
  EXPECT_EQ(r().ip, kCodeOff + 2);
  EXPECT_EQ(r().ax, 2);
  run_for(1000);
  EXPECT_EQ(r().ax, 3);
  EXPECT_TRUE(cpu_.halted());
}

TEST_F(CpuTest, TraceSeesEveryInstructionAndStopEndsTheRun) {
  program({0x40, 0x40, 0x40, 0x40, 0xF4});
  std::vector<uint16_t> seen;
  cpu_.set_trace([&](const Cpu& c) {
    seen.push_back(c.regs().ip);
    if (seen.size() == 3) const_cast<Cpu&>(c).stop();
  });
  run_for(1000);
  EXPECT_EQ(seen, (std::vector<uint16_t>{kCodeOff, kCodeOff + 1, kCodeOff + 2}));
  EXPECT_EQ(r().ax, 3);  // the third instruction ran; the stop took effect after it
}

// Breakpoints on another page than the one running: reached by a jump, and
// by running on over the page's end. Code on a page without a breakpoint
// runs in batches; the run still stops before the instruction at the address.
TEST_F(CpuTest, BreakpointOnAnotherPageStopsTheRunThere) {
  struct Case {
    const char* name;
    uint16_t start;
    std::vector<uint8_t> code;
    uint16_t breakpoint;  // offset in the code segment
  };
  const Case cases[] = {
      // inc ax x3 / jmp 1200h (near, to the next page) ... inc bx / hlt there
      {"jump", 0x0100, {0x40, 0x40, 0x40, 0xE9, 0xFA, 0x10}, 0x1200},
      // at 0FF8h: inc ax x9 run over the page's end at 1000h
      {"fall through", 0x0FF8, {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, 0x1000},
  };
  for (const Case& c : cases) {
    BreakpointSet set;
    set.add(lin(kCodeSeg, c.breakpoint));
    cpu_.set_breakpoints(&set);
    for (size_t i = 0; i < c.code.size(); ++i)
      ram_[lin(kCodeSeg, static_cast<uint16_t>(c.start + i))] = c.code[i];
    load(kCodeSeg, 0x1200, {0x43, 0xF4});
    r().ip = c.start;
    r().ax = 0;
    cpu_.state().halted = false;
    run_for(100000);
    EXPECT_EQ(r().ip, c.breakpoint) << c.name;
    EXPECT_FALSE(cpu_.halted()) << c.name;
    EXPECT_EQ(r().ax, c.name[0] == 'j' ? 3 : 8) << c.name;
    cpu_.set_breakpoints(nullptr);
    for (size_t i = 0; i < 16; ++i) ram_[lin(kCodeSeg, static_cast<uint16_t>(c.start + i))] = 0;
  }
}

// A device that stops the run from inside a port access (as a debugger's
// port watch does): the run ends at the boundary right after that
// instruction, which counts; the next run goes on from there.
class StoppingPort final : public PortHandler {
 public:
  explicit StoppingPort(Cpu& cpu) : cpu_(cpu) {}
  uint8_t in(uint16_t) override {
    cpu_.stop();
    return 0x5A;
  }
  void out(uint16_t, uint8_t) override { cpu_.stop(); }

 private:
  Cpu& cpu_;
};

TEST_F(CpuTest, StopFromAPortAccessEndsTheRunAfterThatInstruction) {
  StoppingPort port(cpu_);
  bus_.map_ports(0x80, 0x80, &port);
  // inc ax / out 80h,al / inc ax / in al,80h / inc bx / hlt
  program({0x40, 0xE6, 0x80, 0x40, 0xE4, 0x80, 0x43, 0xF4});
  run_for(100000);
  EXPECT_EQ(r().ip, kCodeOff + 3);
  EXPECT_EQ(r().ax, 1);
  EXPECT_EQ(cpu_.instructions(), 2u);
  EXPECT_EQ(clock_.now, 3u + 9u);
  run_for(100000);
  EXPECT_EQ(r().ip, kCodeOff + 6);
  EXPECT_EQ(r().ax, 0x005A);  // AX 2, then AL from the port
  EXPECT_EQ(cpu_.instructions(), 4u);
  run_for(100000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().bx, 1);
}

// --- Instruction fetch ------------------------------------------------------------

// Runs the code at cs:ip until it halts.
TEST_F(CpuTest, InstructionCrossingAPageBoundaryIsFetchedWhole) {
  load(0, 0x0FFE, {0xB8, 0x34, 0x12, 0x40, 0xF4});  // mov ax,1234h (crosses 1000h) / inc ax
  r().cs = 0;
  r().ip = 0x0FFE;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().ax, 0x1235);
  EXPECT_EQ(r().ip, 0x1003);
}

TEST_F(CpuTest, InstructionBytesWrapAtTheSegmentEnd) {
  load(0x2000, 0xFFFE, {0xB8, 0x34});
  load(0x2000, 0x0000, {0x12, 0x40, 0xF4});
  ram_[lin(0x2000, 0xFFFE) + 2] = 0xCC;  // the next paragraph must not be read
  r().cs = 0x2000;
  r().ip = 0xFFFE;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().ax, 0x1235);
  EXPECT_EQ(r().ip, 0x0003);
}

class CodeRom final : public MemoryHandler {
 public:
  uint8_t read(PhysAddr addr) override { return bytes[addr & 0xFFF]; }
  void write(PhysAddr, uint8_t) override {}
  uint8_t peek(PhysAddr addr) const override { return bytes[addr & 0xFFF]; }
  std::array<uint8_t, 4096> bytes{};
};

TEST_F(CpuTest, CodeRunsFromAPageServedByAHandler) {
  CodeRom rom;
  const std::array<uint8_t, 5> code = {0xB8, 0x34, 0x12, 0x40, 0xF4};
  std::copy(code.begin(), code.end(), rom.bytes.begin() + 0x10);
  bus_.map_handler(0x50000, Bus::kPageSize, &rom);
  r().cs = 0x5000;
  r().ip = 0x0010;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().ax, 0x1235);
}

TEST_F(CpuTest, CodeWrittenAheadIsExecuted) {
  // mov byte [010Ch],40h turns the NOP at 010Ch into INC AX before it runs.
  program({0xC6, 0x06, 0x0C, 0x01, 0x40, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xF4});
  r().ds = kCodeSeg;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().ax, 1);
}

// The fetch window a run leaves open serves the next run only while CS, IP
// and the memory map are what they were: a remap between runs, or IP set by
// the caller, is fetched from anew.
TEST_F(CpuTest, ANextRunFetchesWhatTheMapAndTheRegistersSayNow) {
  program({0x40, 0x40, 0x40, 0x40, 0xF4});  // inc ax x4 / hlt
  run_for(3);                               // one INC, then the deadline
  ASSERT_EQ(r().ax, 1);
  std::vector<uint8_t> other(Bus::kPageSize, 0x43);  // inc bx all over
  other[0x0104] = 0xF4;
  bus_.map_direct(0x10000, Bus::kPageSize, other.data(), other.data());
  run_for(3);
  EXPECT_EQ(r().bx, 1) << "the remapped page";
  EXPECT_EQ(r().ax, 1);
  r().ip = 0x0103;
  run_for(1000);
  EXPECT_TRUE(cpu_.halted());
  EXPECT_EQ(r().bx, 2) << "from the IP given";
  EXPECT_EQ(r().ip, 0x0105);
}

// A port that remaps the code page when it is read or written (as the
// shadow control port does), or leaves the map alone.
class MapSwitchPort final : public PortHandler {
 public:
  MapSwitchPort(Bus& bus, uint8_t* other, bool remaps)
      : bus_(bus), other_(other), remaps_(remaps) {}
  uint8_t in(uint16_t) override {
    switch_map();
    return 0x12;
  }
  void out(uint16_t, uint8_t) override { switch_map(); }

 private:
  void switch_map() {
    if (remaps_) bus_.map_direct(0x10000, Bus::kPageSize, other_, other_);
  }
  Bus& bus_;
  uint8_t* other_;
  bool remaps_;
};

struct PortPathCase {
  const char* name;
  std::vector<uint8_t> access;  // the port instruction (DX = E4h), then INC AX in the old page
};

void PrintTo(const PortPathCase& c, std::ostream* os) {
  *os << c.name;
}

class PortRemapTest : public CpuTest, public ::testing::WithParamInterface<PortPathCase> {};

// Every way of reaching a port: an access that changed the memory map ends
// the fetch window, and the next instruction comes from the new page; one
// that did not leaves the code where it was.
TEST_P(PortRemapTest, NextInstructionComesFromTheMapThePortLeft) {
  for (const bool remaps : {true, false}) {
    std::vector<uint8_t> other(Bus::kPageSize, 0xF4);
    MapSwitchPort port(bus_, other.data(), remaps);
    bus_.map_ports(0xE4, 0xE4, &port);
    std::vector<uint8_t> code = GetParam().access;
    const auto next = static_cast<uint16_t>(kCodeOff + code.size());
    code.insert(code.end(), {0x40, 0xF4});  // inc ax / hlt
    for (size_t i = 0; i < code.size(); ++i) ram_[lin(kCodeSeg, kCodeOff) + i] = code[i];
    other[next] = 0x43;  // inc bx at the same offset of the new page
    CpuRegisters& regs = r();
    regs.cs = kCodeSeg;
    regs.ip = kCodeOff;
    regs.ax = 0;
    regs.bx = 0;
    regs.cx = 1;
    regs.dx = 0xE4;
    regs.si = 0;
    regs.di = 0;
    cpu_.state().halted = false;
    run_for(1000);
    EXPECT_TRUE(cpu_.halted()) << GetParam().name;
    // INC BX then HLT from the new page, or INC AX then HLT from the old one.
    EXPECT_EQ(regs.bx, remaps ? 1 : 0) << GetParam().name << (remaps ? ", remapped" : "");
    EXPECT_EQ(regs.ip, next + 2) << GetParam().name;
    bus_.map_direct(0x10000, Bus::kPageSize, ram_.data() + 0x10000, ram_.data() + 0x10000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PortRemapTest,
    ::testing::Values(PortPathCase{"out imm", {0xE6, 0xE4}}, PortPathCase{"in imm", {0xE4, 0xE4}},
                      PortPathCase{"out dx", {0xEE}}, PortPathCase{"in dx", {0xEC}},
                      PortPathCase{"out word", {0xE7, 0xE4}}, PortPathCase{"in word", {0xED}},
                      PortPathCase{"outsb", {0x6E}}, PortPathCase{"insb", {0x6C}},
                      PortPathCase{"rep outsb", {0xF3, 0x6E}},
                      PortPathCase{"rep insb", {0xF3, 0x6C}}),
    [](const ::testing::TestParamInfo<PortPathCase>& param) {
      std::string n = param.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

// A memory handler whose write remaps the code page changes the map outside
// any port access: the fetch window's check stops the run rather than let it
// execute the page it had open (built with RV785_CHECK_FETCH_WINDOW, as the
// sanitizer build is).
class RemappingMemory final : public MemoryHandler {
 public:
  RemappingMemory(Bus& bus, uint8_t* other) : bus_(bus), other_(other) {}
  uint8_t read(PhysAddr) override { return 0; }
  uint8_t peek(PhysAddr) const override { return 0; }
  void write(PhysAddr, uint8_t) override {
    bus_.map_direct(0x10000, Bus::kPageSize, other_, other_);
  }

 private:
  Bus& bus_;
  uint8_t* other_;
};

TEST_F(CpuTest, MapChangedOutsideAPortAccessStopsTheRunInCheckedBuilds) {
#if RV785_CHECK_FETCH_WINDOW
  std::vector<uint8_t> other(Bus::kPageSize, 0xF4);
  RemappingMemory handler(bus_, other.data());
  bus_.map_handler(0x50000, Bus::kPageSize, &handler);
  r().ds = 0x5000;
  program({0xA2, 0x00, 0x00, 0x40, 0xF4});  // mov [0000h],al / inc ax / hlt
  EXPECT_DEATH(run_for(1000), "memory map changed under the open fetch window at 1000:0103");
#else
  GTEST_SKIP() << "built without RV785_CHECK_FETCH_WINDOW";
#endif
}

// --- Robustness ------------------------------------------------------------------

// Random bytes everywhere, random registers, code started near page and
// segment ends, interrupts pending: every instruction charges time and is
// counted once (built with the address sanitizer, this also checks that the
// fetch window never leaves its memory).
TEST_F(CpuTest, RandomCodeKeepsTheClockAndCountsConsistent) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint16_t>(seed >> 16);
  };
  for (uint8_t& b : ram_) b = static_cast<uint8_t>(next());
  FixedVector pic(0x08);
  cpu_.set_interrupt_acknowledge(&pic);
  for (int program = 0; program < 200; ++program) {
    CpuRegisters& regs = r();
    regs = {next(), next(), next(), next(), next(), next(), next(),
            next(), next(), next(), next(), next(), next(), next()};
    static constexpr std::array<uint16_t, 4> kStarts = {0x0FFB, 0xFFFC, 0x1FFF, 0x0100};
    regs.ip = kStarts[static_cast<size_t>(program) % kStarts.size()];
    regs.flags &= static_cast<uint16_t>(~kTF);
    cpu_.state().halted = false;
    cpu_.set_intr(program % 3 == 0);
    if (program % 5 == 0) cpu_.raise_nmi();
    // No deadline while stepping: a REP string then pauses only for an
    // interrupt, and restarts (counted again) after it.
    clock_.deadline = std::numeric_limits<uint64_t>::max();
    for (int i = 0; i < 300 && !cpu_.halted(); ++i) {
      const uint64_t before_clock = clock_.now;
      const uint64_t before_count = cpu_.instructions();
      cpu_.step();
      ASSERT_GT(clock_.now, before_clock) << "program " << program << " step " << i;
      ASSERT_EQ(cpu_.instructions(), before_count + 1) << "program " << program << " step " << i;
    }
    run_for(5000);  // the batched loop, with interrupts and yields
  }
  cpu_.set_intr(false);
}

// --- The two cores ---------------------------------------------------------------

// A processor with memory of its own, on the core given: 640 KB of RAM, a
// page at 50000h read-only (writes are dropped) and one at 60000h served by
// a handler.
struct CoreRig {
  explicit CoreRig(CpuCore core) : ram(Bus::kAddressMask + 1, 0), cpu(bus, clock) {
    bus.map_direct(0, 0xA0000, ram.data(), ram.data());
    bus.map_direct(0x50000, Bus::kPageSize, ram.data() + 0x50000, nullptr);
    bus.map_handler(0x60000, Bus::kPageSize, &rom);
    cpu.set_core(core);
  }
  CodeRom rom;
  std::vector<uint8_t> ram;
  Bus bus;
  Clock clock;
  Cpu cpu;
};

// The first difference of two rigs: registers, clock, count, and memory
// unless `registers_only`.
std::string rig_difference(CoreRig& fast, CoreRig& reference, bool registers_only = false) {
  const CpuRegisters& f = fast.cpu.regs();
  const CpuRegisters& r = reference.cpu.regs();
  const std::array<std::pair<const char*, uint16_t CpuRegisters::*>, 14> fields = {{
      {"ax", &CpuRegisters::ax}, {"bx", &CpuRegisters::bx}, {"cx", &CpuRegisters::cx},
      {"dx", &CpuRegisters::dx}, {"si", &CpuRegisters::si}, {"di", &CpuRegisters::di},
      {"bp", &CpuRegisters::bp}, {"sp", &CpuRegisters::sp}, {"cs", &CpuRegisters::cs},
      {"ds", &CpuRegisters::ds}, {"es", &CpuRegisters::es}, {"ss", &CpuRegisters::ss},
      {"ip", &CpuRegisters::ip}, {"flags", &CpuRegisters::flags}}};
  for (const auto& [name, field] : fields)
    if (f.*field != r.*field)
      return std::string(name) + " " + std::to_string(f.*field) + " vs " + std::to_string(r.*field);
  if (fast.clock.now != reference.clock.now)
    return "clock " + std::to_string(fast.clock.now) + " vs " + std::to_string(reference.clock.now);
  if (fast.cpu.instructions() != reference.cpu.instructions()) return "instruction count";
  if (fast.cpu.halted() != reference.cpu.halted()) return "halt";
  if (registers_only) return "";
  const auto at = std::mismatch(fast.ram.begin(), fast.ram.end(), reference.ram.begin());
  if (at.first != fast.ram.end()) return "memory at " + std::to_string(at.first - fast.ram.begin());
  return "";
}

struct StringCase {
  const char* name;
  std::vector<uint8_t> code;  // at 1000:0100, ending in HLT
  CpuRegisters start;         // cs:ip, ss:sp and flags are set by the test
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.name;
}

class StringBlockTest : public ::testing::TestWithParam<StringCase> {};

// REP strings, which the fast core runs as blocks over direct memory, on both
// cores: the same registers, flags, clocks and memory whether run in one go
// or in slices of a few clocks (where the block must stop at each deadline),
// at page and segment ends, overlapping, backwards, into ROM and from a
// handler's page.
TEST_P(StringBlockTest, RunsAsTheReferenceCoreRunsIt) {
  const StringCase& c = GetParam();
  for (const uint64_t slice : {uint64_t{1'000'000}, uint64_t{7}, uint64_t{23}}) {
    CoreRig fast(CpuCore::kFast), reference(CpuCore::kReference);
    for (CoreRig* rig : {&fast, &reference}) {
      for (uint32_t a = 0; a < 0xA0000; ++a) rig->ram[a] = static_cast<uint8_t>(a * 13 + (a >> 8));
      for (size_t i = 0; i < rig->rom.bytes.size(); ++i) rig->rom.bytes[i] = static_cast<uint8_t>(i);
      for (size_t i = 0; i < c.code.size(); ++i) rig->ram[0x10100 + i] = c.code[i];
      CpuRegisters& r = rig->cpu.regs();
      r = c.start;
      r.cs = 0x1000, r.ip = 0x0100, r.ss = 0x9000, r.sp = 0xFFF0;
      r.flags = static_cast<uint16_t>(kFixedOnes | (c.start.flags & kDF));
      for (int i = 0; i < 100000 && !rig->cpu.halted(); ++i) {
        rig->clock.deadline = rig->clock.now + slice;
        rig->cpu.run();
      }
      ASSERT_TRUE(rig->cpu.halted()) << c.name;
    }
    EXPECT_EQ(rig_difference(fast, reference), "") << c.name << ", slices of " << slice;
    if (slice == 1'000'000 && c.name[0] != '-') {
      EXPECT_GT(fast.cpu.paths().block_iterations, 0u) << c.name << ": no block ran";
    }
  }
}

CpuRegisters with(std::initializer_list<std::pair<uint16_t CpuRegisters::*, uint16_t>> values) {
  CpuRegisters r{};
  for (const auto& [field, v] : values) r.*field = v;
  return r;
}
using R = CpuRegisters;

INSTANTIATE_TEST_SUITE_P(
    Strings, StringBlockTest,
    ::testing::Values(
        StringCase{"movsb over page ends",
                   {0xF3, 0xA4, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x0FF0}, {&R::es, 0x3000}, {&R::di, 0x1FF8}, {&R::cx, 300}})},
        StringCase{"movsw backwards, words across a page end",
                   {0xF3, 0xA5, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x1005}, {&R::es, 0x3000}, {&R::di, 0x2003}, {&R::cx, 40},
                         {&R::flags, kDF}})},
        StringCase{"movsb onto itself repeats a pattern",
                   {0xF3, 0xA4, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x0100}, {&R::es, 0x2000}, {&R::di, 0x0103}, {&R::cx, 500}})},
        StringCase{"stosw wraps in the segment",
                   {0xF3, 0xAB, 0xF4},
                   with({{&R::ax, 0xBEEF}, {&R::es, 0x3000}, {&R::di, 0xFFF1}, {&R::cx, 20}})},
        StringCase{"lodsw backwards",
                   {0xFD, 0xF3, 0xAD, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x0800}, {&R::cx, 700}})},
        StringCase{"repe cmpsb to a difference",
                   {0xF3, 0xA6, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x0000}, {&R::es, 0x2000}, {&R::di, 0x0000}, {&R::cx, 900}})},
        StringCase{"repne scasb to a match",
                   {0xF2, 0xAE, 0xF4},
                   with({{&R::ax, 0x0077}, {&R::es, 0x4000}, {&R::di, 0x0010}, {&R::cx, 2000}})},
        // rep stosw / mov di,0010h / mov cx,300 / repe scasw over the same words
        StringCase{"repe scasw runs out",
                   {0xF3, 0xAB, 0xBF, 0x10, 0x00, 0xB9, 0x2C, 0x01, 0xF3, 0xAF, 0xF4},
                   with({{&R::ax, 0x1234}, {&R::es, 0x4000}, {&R::di, 0x0010}, {&R::cx, 300}})},
        StringCase{"-rep movsw with CX 0",
                   {0xF3, 0xA5, 0xF4},
                   with({{&R::ds, 0x2000}, {&R::si, 0x0100}, {&R::es, 0x3000}, {&R::cx, 0}})},
        StringCase{"cs: rep movsb with SI wrapping",
                   {0x2E, 0xF3, 0xA4, 0xF4},
                   with({{&R::si, 0xFFF0}, {&R::es, 0x3000}, {&R::di, 0x0000}, {&R::cx, 64}})},
        StringCase{"rep stosb into ROM",
                   {0xF3, 0xAA, 0xF4},
                   with({{&R::ax, 0x0011}, {&R::es, 0x5000}, {&R::di, 0x0F00}, {&R::cx, 600}})},
        StringCase{"-rep movsb from a handler's page",
                   {0xF3, 0xA4, 0xF4},
                   with({{&R::ds, 0x6000}, {&R::si, 0x0100}, {&R::es, 0x3000}, {&R::di, 0x0000}, {&R::cx, 100}})}),
    [](const ::testing::TestParamInfo<StringCase>& param) {
      std::string n = param.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Random bytes run as code on both cores, started near page and segment ends
// with interrupts pending, stepped and run in slices: they agree on every
// register, flag, clock and byte of memory.
TEST(CoreAgreement, RandomCodeRunsAlikeOnBothCores) {
  CoreRig fast(CpuCore::kFast), reference(CpuCore::kReference);
  FixedVector pic_fast(0x08), pic_reference(0x08);
  fast.cpu.set_interrupt_acknowledge(&pic_fast);
  reference.cpu.set_interrupt_acknowledge(&pic_reference);
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint16_t>(seed >> 16);
  };
  for (uint32_t a = 0; a < 0xA0000; ++a) fast.ram[a] = reference.ram[a] = static_cast<uint8_t>(next());
  for (int program = 0; program < 1000; ++program) {
    CpuRegisters regs;
    for (uint16_t CpuRegisters::*field :
         {&R::ax, &R::bx, &R::cx, &R::dx, &R::si, &R::di, &R::bp, &R::sp, &R::cs, &R::ds, &R::es,
          &R::ss, &R::flags})
      regs.*field = next();
    static constexpr std::array<uint16_t, 4> kStarts = {0x0FFB, 0xFFFC, 0x1FFF, 0x0100};
    regs.ip = kStarts[static_cast<size_t>(program) % kStarts.size()];
    regs.cs = static_cast<uint16_t>(regs.cs % 0x9000);
    regs.flags &= static_cast<uint16_t>(~kTF);
    const bool intr = program % 3 == 0, nmi = program % 5 == 0;
    for (CoreRig* rig : {&fast, &reference}) {
      rig->cpu.regs() = regs;
      rig->cpu.state().halted = false;
      rig->cpu.set_intr(intr);
      if (nmi) rig->cpu.raise_nmi();
    }
    for (int i = 0; i < 100; ++i) {
      for (CoreRig* rig : {&fast, &reference}) {
        rig->clock.deadline = std::numeric_limits<uint64_t>::max();
        rig->cpu.step();
      }
      ASSERT_EQ(rig_difference(fast, reference, true), "") << "program " << program << " step " << i;
    }
    const uint64_t slice = 1 + next() % 3000;
    for (int i = 0; i < 4; ++i) {
      for (CoreRig* rig : {&fast, &reference}) {
        rig->clock.deadline = rig->clock.now + slice;
        rig->cpu.run();
      }
      ASSERT_EQ(rig_difference(fast, reference, true), "") << "program " << program << " run " << i;
    }
    ASSERT_EQ(rig_difference(fast, reference), "") << "program " << program;
  }
}

// --- Disassembler -----------------------------------------------------------------

struct DisasmCase {
  std::vector<uint8_t> bytes;
  const char* text;
  int length;
};

class DisasmTest : public ::testing::TestWithParam<DisasmCase> {};

TEST_P(DisasmTest, FormatsIntelSyntax) {
  const DisasmCase& c = GetParam();
  int length = 0;
  EXPECT_EQ(disassemble(c.bytes.data(), c.bytes.size(), 0x0100, &length), c.text);
  EXPECT_EQ(length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, DisasmTest,
    ::testing::Values(
        DisasmCase{{0x8B, 0x40, 0x04}, "mov ax,[bx+si+04h]", 3},
        DisasmCase{{0x26, 0x88, 0x5E, 0xFE}, "mov es:[bp-02h],bl", 4},
        DisasmCase{{0x81, 0x3E, 0x34, 0x12, 0xCD, 0xAB}, "cmp word [1234h],0ABCDh", 6},
        DisasmCase{{0x83, 0xC4, 0xFE}, "add sp,-02h", 3},
        DisasmCase{{0xC1, 0xE0, 0x04}, "shl ax,04h", 3},
        DisasmCase{{0xD2, 0x2F}, "shr byte [bx],cl", 2}, DisasmCase{{0x60}, "pusha", 1},
        DisasmCase{{0x6A, 0xFF}, "push byte -01h", 2},
        DisasmCase{{0x68, 0x00, 0xF0}, "push 0F000h", 3},
        DisasmCase{{0x6B, 0xC3, 0x0A}, "imul ax,bx,0Ah", 3},
        DisasmCase{{0xC8, 0x10, 0x00, 0x02}, "enter 0010h,02h", 4},
        DisasmCase{{0x62, 0x16, 0x00, 0x02}, "bound dx,[0200h]", 4},
        DisasmCase{{0xF3, 0xA5}, "rep movsw", 2}, DisasmCase{{0xF3, 0x6C}, "rep insb", 2},
        DisasmCase{{0x75, 0xFE}, "jnz 0100h", 2}, DisasmCase{{0xE8, 0x00, 0x10}, "call 1103h", 3},
        DisasmCase{{0xEA, 0x5B, 0xE0, 0x00, 0xF0}, "jmp 0F000h:0E05Bh", 5},
        DisasmCase{{0xFF, 0x1E, 0x67, 0x00}, "call far [0067h]", 4},
        DisasmCase{{0xCD, 0x10}, "int 10h", 2}, DisasmCase{{0xE6, 0x20}, "out 20h,al", 2},
        DisasmCase{{0x0F}, "(bad)", 1}, DisasmCase{{0x8B, 0x87}, "(incomplete)", 2},
        // Register forms the processor refuses with INT 6.
        DisasmCase{{0x8D, 0xC3}, "(bad)", 2}, DisasmCase{{0xC4, 0xC3}, "(bad)", 2},
        DisasmCase{{0xC5, 0xC3}, "(bad)", 2}, DisasmCase{{0x62, 0xC3}, "(bad)", 2},
        DisasmCase{{0x8E, 0xC8}, "(bad)", 2}, DisasmCase{{0x8E, 0xE8}, "(bad)", 2},
        DisasmCase{{0xFF, 0xD8}, "(bad)", 2}, DisasmCase{{0xFF, 0xE8}, "(bad)", 2},
        DisasmCase{{0xFE, 0xF8}, "(bad)", 2}, DisasmCase{{0x8E, 0xD8}, "mov ds,ax", 2},
        DisasmCase{{0x8D, 0x46, 0xFE}, "lea ax,[bp-02h]", 3},
        // Prefixes and the remaining 80186 forms.
        DisasmCase{{0x2E, 0xF3, 0xA4}, "rep movsb cs:[si]", 3},
        DisasmCase{{0xF0, 0x87, 0x07}, "lock xchg [bx],ax", 3},
        DisasmCase{{0xF2, 0xAE}, "repne scasb", 2}, DisasmCase{{0x26, 0x6F}, "outsw es:[si]", 2},
        DisasmCase{{0xF3, 0xA6}, "repe cmpsb", 2}, DisasmCase{{0xF3, 0xAF}, "repe scasw", 2},
        DisasmCase{{0xF2, 0xA7}, "repne cmpsw", 2}, DisasmCase{{0xF3, 0xAC}, "rep lodsb", 2},
        DisasmCase{{0x26, 0xF3, 0xA6}, "repe cmpsb es:[si]", 3},
        DisasmCase{{0xF3, 0xF3, 0xAE}, "repe repe scasb", 3}, DisasmCase{{0x61}, "popa", 1},
        DisasmCase{{0xC9}, "leave", 1},
        DisasmCase{{0x69, 0x07, 0x00, 0x01}, "imul ax,[bx],0100h", 4},
        DisasmCase{{0xC0, 0x6F, 0x02, 0x03}, "shr byte [bx+02h],03h", 4},
        DisasmCase{{0x83, 0x7E, 0x04, 0x80}, "cmp word [bp+04h],-80h", 4}));

}  // namespace
}  // namespace rv785
