// The debugger on a machine running hand-written code in RAM: where each kind
// of breakpoint stops, single steps, and the interrupt trace's entries and
// returns.
#include "debug/debugger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/harness.h"

namespace rv785::debug {
namespace {

using test::Harness;
using test::Regs;

// 0000:0800  mov ax,1 / mov bx,2 / mov ah,2 / int 21h / in al,62h / out 61h,al / cli / hlt
// INT 21h at 0000:0900: int 22h / stc / retf 2 (returns CF=1 through its flags)
// INT 22h at 0000:0A00: iret
const uint8_t kProgram[] = {0xB8, 0x01, 0x00, 0xBB, 0x02, 0x00, 0xB4, 0x02,
                            0xCD, 0x21, 0xE4, 0x62, 0xE6, 0x61, 0xFA, 0xF4};
const uint8_t kInt21[] = {0xCD, 0x22, 0xF9, 0xCA, 0x02, 0x00};
const uint8_t kInt22[] = {0xCF};

class DebuggerTest : public ::testing::Test {
 protected:
  DebuggerTest() {
    h.write_bytes(0, 0x0800, kProgram);
    h.write_bytes(0, 0x0900, kInt21);
    h.write_bytes(0, 0x0A00, kInt22);
    h.write16(0, 0x21 * 4, 0x0900);
    h.write16(0, 0x21 * 4 + 2, 0);
    h.write16(0, 0x22 * 4, 0x0A00);
    h.write16(0, 0x22 * 4 + 2, 0);
    Regs r;
    r.ip = 0x0800;
    r.sp = 0x7C00;
    h.set_regs(r);
  }
  uint16_t ip() const { return h.regs().ip; }

  Harness h;
  Debugger d{h.machine()};
  const uint64_t limit = h.seconds(1.0);
};

TEST_F(DebuggerTest, AddressBreakpointStopsBeforeItsInstructionAndTheNextRunLeavesIt) {
  const int id = d.add("0000:0803");
  Stop s = d.run(limit);
  EXPECT_EQ(s.kind, Stop::Kind::kBreakpoint);
  EXPECT_EQ(s.breakpoint, id);
  EXPECT_EQ(ip(), 0x0803);
  EXPECT_EQ(h.regs().ax, 1);
  EXPECT_EQ(h.regs().bx, 0);  // mov bx,2 not yet executed
  EXPECT_EQ(d.describe(s), "breakpoint 1 (0000:0803), at 0000:0803");
  // Continuing executes it and runs on to the halt.
  s = d.run(limit);
  EXPECT_EQ(s.kind, Stop::Kind::kHalted);
  EXPECT_EQ(h.regs().bx, 2);
  EXPECT_EQ(ip(), 0x0810);
}

TEST_F(DebuggerTest, RemovedBreakpointNoLongerStops) {
  const int id = d.add("0000:0806");
  d.add("0000:080A");
  EXPECT_TRUE(d.remove(id));
  EXPECT_FALSE(d.remove(id));
  const Stop s = d.run(limit);
  EXPECT_EQ(s.kind, Stop::Kind::kBreakpoint);
  EXPECT_EQ(ip(), 0x080A);
}

TEST_F(DebuggerTest, InterruptBreakpointStopsAtTheHandlersFirstInstructionForItsFunctionOnly) {
  d.add("int:21:03");
  const int id = d.add("int:21:02");
  const Stop s = d.run(limit);
  EXPECT_EQ(s.kind, Stop::Kind::kBreakpoint);
  EXPECT_EQ(s.breakpoint, id);
  EXPECT_EQ(h.regs().cs, 0);
  EXPECT_EQ(ip(), 0x0900);
  EXPECT_EQ(h.regs().sp, 0x7C00 - 6);  // flags, CS, IP pushed
  EXPECT_EQ(d.describe(s), "breakpoint 2 (int:21:02): INT 21 AH=02, at 0000:0900");
  // INT 22h inside it is not asked for: the next stop is the halt.
  EXPECT_EQ(d.run(limit).kind, Stop::Kind::kHalted);
}

TEST_F(DebuggerTest, PortBreakpointsStopAfterTheAccessingInstruction) {
  const int in = d.add("in:62");
  const int out = d.add("out:61");
  d.add("out:60");  // never written
  Stop s = d.run(limit);
  EXPECT_EQ(s.breakpoint, in);
  EXPECT_EQ(ip(), 0x080C);
  ASSERT_TRUE(s.port.has_value());
  EXPECT_EQ(s.port->port, 0x62);
  EXPECT_FALSE(s.port->is_write);
  const uint8_t read = h.regs().al();
  EXPECT_EQ(s.port->value, read);
  s = d.run(limit);
  EXPECT_EQ(s.breakpoint, out);
  EXPECT_EQ(ip(), 0x080E);
  ASSERT_TRUE(s.port.has_value());
  EXPECT_TRUE(s.port->is_write);
  EXPECT_EQ(s.port->value, read);
  EXPECT_EQ(d.run(limit).kind, Stop::Kind::kHalted);
}

TEST_F(DebuggerTest, StepExecutesOneInstructionAndStepsIntoInterruptHandlers) {
  const uint16_t expected[] = {0x0803, 0x0806, 0x0808, 0x0900, 0x0A00, 0x0902};
  for (uint16_t at : expected) {
    const Stop s = d.step(limit);
    EXPECT_EQ(s.kind, Stop::Kind::kStep);
    EXPECT_EQ(ip(), at);
  }
  // Stepping lands on an address breakpoint without reporting it as hit.
  d.add("0000:0903");
  EXPECT_EQ(d.step(limit).kind, Stop::Kind::kStep);
  EXPECT_EQ(ip(), 0x0903);
}

TEST_F(DebuggerTest, TraceLogsNestedEntriesAndTheirReturnsWithRegistersAndCarry) {
  std::ostringstream log;
  d.trace_interrupts(log, {});
  EXPECT_EQ(d.run(limit).kind, Stop::Kind::kHalted);
  std::istringstream lines(log.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << log.str();
  const char* expected[] = {
      R"(^ +\d+ INT 21 AH=02 software from 0000:080A -> 0000:0900  AX=0201 BX=0002 .* SP=7C00 .* CF=0$)",
      R"(^ +\d+   INT 22 AH=02 software from 0000:0902 -> 0000:0A00  .* SP=7BFA .* CF=0$)",
      R"(^ +\d+   RET 22 AH=02 to 0000:0902 after \d+ clocks  .* SP=7BFA .* CF=0$)",
      R"(^ +\d+ RET 21 AH=02 to 0000:080A after \d+ clocks  AX=0201 .* SP=7C00 .* CF=1$)",
  };
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(std::regex_search(got[i], std::regex(expected[i]))) << got[i];
}

TEST_F(DebuggerTest, TraceFilterKeepsTheVectorsAndFunctionsAskedFor) {
  std::ostringstream log;
  d.trace_interrupts(log, parse_interrupt_filter("22"));
  d.run(limit);
  EXPECT_EQ(log.str().find("INT 21"), std::string::npos);
  EXPECT_NE(log.str().find("  INT 22 AH=02"), std::string::npos);
  EXPECT_NE(log.str().find("  RET 22 AH=02"), std::string::npos);

  std::ostringstream none;
  Harness h2;
  Debugger d2(h2.machine());
  h2.write_bytes(0, 0x0800, kProgram);
  h2.write_bytes(0, 0x0900, kInt21);
  Regs r;
  r.ip = 0x0800;
  r.sp = 0x7C00;
  h2.set_regs(r);
  h2.write16(0, 0x21 * 4, 0x0900);
  h2.write16(0, 0x22 * 4, 0x0A00);
  h2.write_bytes(0, 0x0A00, kInt22);
  d2.trace_interrupts(none, parse_interrupt_filter("21:03"));
  d2.run(limit);
  EXPECT_EQ(none.str(), "");
}

// IRQ 0 through the 8259 into a handler that acknowledges it, from a program
// waiting with HLT: the entry is a hardware one, and it returns to the
// instruction after the HLT with the stack as it was.
TEST(DebuggerTrace, HardwareInterruptReturnsToTheInterruptedProgram) {
  Harness h;
  Debugger d(h.machine());
  const uint8_t program[] = {0xFB, 0xF4, 0xFA, 0xF4};        // sti / hlt / cli / hlt
  const uint8_t handler[] = {0xB0, 0x20, 0xE6, 0x20, 0xCF};  // mov al,20h / out 20h,al / iret
  h.write_bytes(0, 0x0800, program);
  h.write_bytes(0, 0x0B00, handler);
  h.write16(0, 0x08 * 4, 0x0B00);
  h.write16(0, 0x08 * 4 + 2, 0);
  Bus& bus = h.machine().bus();
  bus.out8(0x20, 0x13);
  bus.out8(0x21, 0x08);
  bus.out8(0x21, 0x09);
  bus.out8(0x21, 0xFE);  // IRQ 0 only
  Regs r;
  r.ip = 0x0800;
  r.sp = 0x7C00;
  h.set_regs(r);
  std::ostringstream log;
  d.trace_interrupts(log, {});
  d.add("int:08");
  EXPECT_EQ(d.run(h.seconds(0.01)).kind, Stop::Kind::kTimeLimit);  // nothing raised yet
  h.machine().pic().set_irq(0, true);
  const Stop s = d.run(h.seconds(0.01));
  EXPECT_EQ(s.kind, Stop::Kind::kBreakpoint);
  EXPECT_EQ(h.regs().ip, 0x0B00);
  EXPECT_EQ(d.run(h.seconds(0.01)).kind, Stop::Kind::kHalted);
  EXPECT_TRUE(std::regex_search(
      log.str(), std::regex(R"(INT 08 AH=00 hardware from 0000:0802 -> 0000:0B00 )")))
      << log.str();
  EXPECT_TRUE(std::regex_search(
      log.str(), std::regex(R"(RET 08 AH=00 to 0000:0802 after \d+ clocks .* SP=7C00)")))
      << log.str();
}

// An interrupt due before the first instruction of a run enters its handler
// first; a breakpoint on the handler's entry stops the run there, since that
// is not where the run started.
TEST(DebuggerBreakpoints, HandlerEntryTakenAtTheStartOfARunStillStops) {
  Harness h;
  Debugger d(h.machine());
  const uint8_t program[] = {0xFB, 0x90, 0xEB, 0xFD};        // sti / nop / jmp back to the nop
  const uint8_t handler[] = {0xB0, 0x20, 0xE6, 0x20, 0xCF};  // mov al,20h / out 20h,al / iret
  h.write_bytes(0, 0x0800, program);
  h.write_bytes(0, 0x0B00, handler);
  h.write16(0, 0x08 * 4, 0x0B00);
  h.write16(0, 0x08 * 4 + 2, 0);
  Bus& bus = h.machine().bus();
  bus.out8(0x20, 0x13);
  bus.out8(0x21, 0x08);
  bus.out8(0x21, 0x09);
  bus.out8(0x21, 0xFE);  // IRQ 0 only
  Regs r;
  r.ip = 0x0801;  // at the nop, interrupts enabled
  r.sp = 0x7C00;
  r.flags = Regs::kIF;
  h.set_regs(r);
  h.machine().pic().set_irq(0, true);
  const int id = d.add("0000:0B00");
  const Stop s = d.run(h.seconds(0.01));
  EXPECT_EQ(s.kind, Stop::Kind::kBreakpoint);
  EXPECT_EQ(s.breakpoint, id);
  EXPECT_EQ(h.regs().ip, 0x0B00);
  EXPECT_EQ(h.read16(0, 0x7C00 - 6), 0x0801);  // the interrupted nop is the return address
}

// The processor's own interrupts are named as such: a divide error returns
// to the instruction after the DIV on the 80186 (0000:0804 here).
TEST(DebuggerTrace, ExceptionsAreNamedAsSuch) {
  Harness h;
  Debugger d(h.machine());
  const uint8_t program[] = {0x31, 0xDB, 0xF7, 0xF3, 0xFA, 0xF4};  // xor bx,bx / div bx / cli / hlt
  h.write_bytes(0, 0x0800, program);
  h.write_bytes(0, 0x0A00, kInt22);  // iret
  h.write16(0, 0x00 * 4, 0x0A00);
  h.write16(0, 0x00 * 4 + 2, 0);
  Regs r;
  r.ip = 0x0800;
  r.sp = 0x7C00;
  h.set_regs(r);
  std::ostringstream log;
  d.trace_interrupts(log, {});
  EXPECT_EQ(d.run(h.seconds(0.01)).kind, Stop::Kind::kHalted);
  EXPECT_TRUE(std::regex_search(
      log.str(), std::regex(R"(INT 00 AH=00 exception from 0000:0804 -> 0000:0A00 )")))
      << log.str();
  EXPECT_TRUE(std::regex_search(log.str(), std::regex(R"(RET 00 AH=00 to 0000:0804 )")))
      << log.str();
}

TEST(DebuggerKeys, KeyTypedAtAVirtualTimeReachesTheKeyboardThen) {
  Harness h;
  Debugger d(h.machine());
  const uint8_t idle[] = {0xEB, 0xFE};  // jmp $
  h.write_bytes(0, 0x0800, idle);
  Regs r;
  r.ip = 0x0800;
  h.set_regs(r);
  const uint64_t at = h.machine().clock().now + h.seconds(0.2);
  d.type_key_at(at, Key::kA);
  Keyboard& k = h.machine().keyboard();
  d.run(h.seconds(0.1));
  EXPECT_FALSE(k.typing());
  const size_t before = k.buffered();
  d.run(h.seconds(0.2));
  // The press and release are on their way or in the keyboard's buffer (the
  // board holds the clock low, so nothing leaves it).
  EXPECT_TRUE(k.typing() || k.buffered() > before);
}

}  // namespace
}  // namespace rv785::debug
