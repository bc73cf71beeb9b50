// INT 17h printer services and INT 05h print screen, on a machine with a
// printer on the port at 3BCh whose paper is a file.
#include "devices/printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/keyboard.h"
#include "devices/parallel_port.h"
#include "firmware/core/core_machine.h"
#include "support/harness.h"
#include "support/register_checks.h"
#include "support/scratch_dir.h"
#include "support/video_calls.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kLpt1 = 0x3BC, kLpt1Data = kLpt1, kLpt1Status = kLpt1 + 1,
                   kLpt1Control = kLpt1 + 2;
constexpr uint8_t kTimeOut = 0x01, kIoError = 0x08, kSelected = 0x10, kNotBusy = 0x80;
constexpr uint16_t kColourSegment = 0xB800;

// A printer's status lines as the firmware's status byte reports them, for
// each condition of the model (docs/ports.md): bit 7 not busy, 5 out of
// paper, 4 selected, 3 I/O error.
struct ConditionStatus {
  PrinterCondition condition;
  uint8_t status;
};
constexpr ConditionStatus kConditionStatus[] = {
    {PrinterCondition::kReady, kNotBusy | kSelected},            // 90h
    {PrinterCondition::kBusy, kSelected},                        // 10h
    {PrinterCondition::kPaperOut, 0x20 | kSelected | kIoError},  // 38h
    {PrinterCondition::kOffline, kIoError},                      // 08h
    {PrinterCondition::kError, kSelected | kIoError},            // 18h
};

// The paper of the printer, kept in memory, which can also put the printer
// into another condition as a given byte arrives (paper running out mid-page).
struct Paper final : PrinterOutput {
  void write(uint8_t byte) override {
    bytes.push_back(byte);
    if (printer && bytes.size() == fail_after) printer->set_condition(fail_as);
  }
  std::vector<uint8_t> bytes;
  Printer* printer = nullptr;
  size_t fail_after = 0;
  PrinterCondition fail_as = PrinterCondition::kError;
};

// Stands between the port and the printer and counts status reads and strobes.
struct CountingCable final : ParallelPeripheral {
  explicit CountingCable(Printer& p) : printer(p) {}
  ParallelStatusLines status() const override {
    ++status_reads;
    return printer.status();
  }
  std::optional<AcknowledgePulse> drive(uint8_t data, ParallelControlLines lines) override {
    if (lines.strobe) ++strobes;
    return printer.drive(data, lines);
  }
  Printer& printer;
  mutable uint64_t status_reads = 0;
  uint64_t strobes = 0;
};

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rv785::test::scratch_dir("rv785-printer");
    paper_path_ = dir_ / "lpt1.prn";
    MachineConfig config = Harness::default_config();
    config.parallel_ports = {{ParallelEndpointKind::kPrinter, "file=" + paper_path_.string()}};
    h_ = std::make_unique<Harness>(config);
    h_->load_firmware();
    run_to_memory_sizing(*h_);  // chip set-up: the refresh count that times the init pulse
    h_->install_vectors();
    h_->write16(0, 0x05 * 4, h_->label("print_screen"));  // as the self test sets it
    h_->write16(0, 0x05 * 4 + 2, Harness::kFirmwareSegment);
    h_->write16(0, h_->label("printer_port_table"), kLpt1);
    for (uint16_t i = 0; i < 4; ++i)
      h_->write8(0, static_cast<uint16_t>(h_->label("printer_timeouts") + i), 0x14);
    h_->write8(0, h_->label("print_screen_status"), 0x00);
    printer_ = h_->machine().printer(0);
    ASSERT_NE(printer_, nullptr);
    h_->clear_port_log();
  }
  void TearDown() override {
    h_.reset();
    fs::remove_all(dir_);
  }

  Regs int17(uint8_t function, uint8_t al = 0, uint16_t dx = 0, uint64_t limit = 0) {
    Regs in;
    in.ax = static_cast<uint16_t>(function << 8 | al);
    in.dx = dx;
    in.bx = 0x1234, in.cx = 0x5678, in.si = 0x9ABC, in.di = 0xDEF0, in.bp = 0x1357;
    in.ds = 0x2468, in.es = 0x3579;
    in.flags = Regs::kIF;
    last_in_ = in;
    return h_->interrupt(0x17, in, limit);
  }
  void set_timeout_count(uint8_t count) { h_->write8(0, h_->label("printer_timeouts"), count); }
  // Paper in memory instead of the file, counted through the cable.
  Paper& paper_in_memory() {
    printer_->set_output(&paper_);
    paper_.printer = printer_;
    return paper_;
  }
  CountingCable& counting_cable() {
    cable_ = std::make_unique<CountingCable>(*printer_);
    h_->machine().parallel_port(0)->connect(cable_.get());
    return *cable_;
  }
  std::vector<uint8_t> paper_file() {
    std::ifstream in(paper_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<PortAccess> lpt1_accesses() const {
    std::vector<PortAccess> v;
    for (const auto& a : h_->port_log())
      if (a.port >= kLpt1 && a.port <= kLpt1Control) v.push_back(a);
    return v;
  }

  fs::path dir_, paper_path_;
  std::unique_ptr<Harness> h_;
  Printer* printer_ = nullptr;
  Paper paper_;
  std::unique_ptr<CountingCable> cable_;
  Regs last_in_;
};

// ---------------------------------------------------------------------------
// INT 17h

TEST_F(PrinterTest, ReadStatusReportsEachPrinterCondition) {
  for (const auto& c : kConditionStatus) {
    SCOPED_TRACE(printer_condition_name(c.condition));
    printer_->set_condition(c.condition);
    const Regs r = int17(0x02, 0x77);
    EXPECT_EQ(r.ah(), c.status);
    EXPECT_EQ(r.al(), 0x77);
    EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters & ~kAX));
  }
}

TEST_F(PrinterTest, PrintSendsDataThenStrobeOnAndOffAndReportsTheStatusAfterIt) {
  Paper& paper = paper_in_memory();
  printer_->set_busy_time(100'000);  // 100 us a byte: busy when the status is read
  const Regs r = int17(0x00, 'R');
  EXPECT_EQ(paper.bytes, std::vector<uint8_t>{'R'});
  EXPECT_EQ(r.al(), 'R');
  EXPECT_EQ(r.ah(), kSelected);  // busy with the byte, no time-out
  EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters & ~kAX));
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const auto& a : lpt1_accesses())
    if (a.is_write) writes.emplace_back(a.port, a.value);
  const std::vector<std::pair<uint16_t, uint8_t>> expected{
      {kLpt1Data, 'R'}, {kLpt1Control, 0x0D}, {kLpt1Control, 0x0C}};
  EXPECT_EQ(writes, expected);
}

TEST_F(PrinterTest, EachPrintWaitsForTheByteBeforeSoNoneIsLost) {
  Paper& paper = paper_in_memory();
  printer_->set_busy_time(250'000);
  const uint64_t t0 = h_->machine().clock().now;
  const std::string text = "Hello, printer\r\n";
  for (char ch : text) {
    const Regs r = int17(0x00, static_cast<uint8_t>(ch));
    EXPECT_EQ(r.ah() & (kTimeOut | kIoError), 0) << ch;
  }
  EXPECT_EQ(std::string(paper.bytes.begin(), paper.bytes.end()), text);
  // Every byte but the last was waited for: 250 us busy plus 5 us acknowledge.
  EXPECT_GE(h_->machine().clock().now - t0, (text.size() - 1) * 255 * 8u);
}

// The wait is count x 65,536 status reads (count 0: 256 x 65,536); the
// character is not sent and the status has the time-out bit, bits 2-1 clear.
TEST_F(PrinterTest, BusyPrinterTimesOutAfterCountTimes65536StatusReads) {
  printer_->set_condition(PrinterCondition::kBusy);
  CountingCable& cable = counting_cable();
  struct Case {
    uint8_t count;
    uint64_t reads;
  };
  for (const Case c : {Case{1, 65'536}, Case{3, 3 * 65'536}, Case{0, 256 * 65'536}}) {
    SCOPED_TRACE(testing::Message() << "count " << int(c.count));
    set_timeout_count(c.count);
    h_->machine().bus().set_port_log(c.count != 0);  // 16 M reads: not into the log
    h_->machine().bus().out8(kLpt1Data, 0x5A);
    h_->clear_port_log();
    cable.status_reads = 0;
    const Regs r = int17(0x00, 'X', 0, h_->seconds(120));
    EXPECT_EQ(cable.status_reads, c.reads);
    EXPECT_EQ(cable.strobes, 0u);
    EXPECT_EQ(h_->machine().parallel_port(0)->data(), 0x5A) << "data port written";
    for (const auto& a : lpt1_accesses()) EXPECT_FALSE(a.is_write) << std::hex << a.port;
    EXPECT_EQ(r.ah(), kSelected | kTimeOut);  // 11h
    EXPECT_EQ(r.ah() & 0x06, 0);
    EXPECT_EQ(r.al(), 'X');
    EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters & ~kAX));
  }
  EXPECT_TRUE(paper_file().empty());
}

// A printer out of paper, off line or in error holds BUSY: the print times
// out, and the status carries its error lines as well as the time-out.
TEST_F(PrinterTest, PrintToAFaultyPrinterTimesOutWithItsStatus) {
  set_timeout_count(1);
  for (const auto& c : kConditionStatus) {
    if (c.condition == PrinterCondition::kReady) continue;
    SCOPED_TRACE(printer_condition_name(c.condition));
    printer_->set_condition(c.condition);
    const Regs r = int17(0x00, 'E');
    EXPECT_EQ(r.ah(), c.status | kTimeOut);
    EXPECT_EQ(r.al(), 'E');
  }
  EXPECT_TRUE(paper_file().empty());
}

// Initialise: 08h, about half a second (0205h refresh periods of 64 x 18
// timer clocks), then 0Ch; the status of the ready printer after it.
TEST_F(PrinterTest, InitialiseHoldsTheLineForHalfASecondThenReportsStatus) {
  const Regs r = int17(0x01, 0x42);
  EXPECT_EQ(r.ah(), kNotBusy | kSelected);
  EXPECT_EQ(r.al(), 0x42);
  EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters & ~kAX));
  std::vector<PortAccess> writes;
  for (const auto& a : lpt1_accesses())
    if (a.is_write) writes.push_back(a);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].port, kLpt1Control);
  EXPECT_EQ(writes[0].value, 0x08);
  EXPECT_EQ(writes[1].port, kLpt1Control);
  EXPECT_EQ(writes[1].value, 0x0C);
  const Clock& clock = h_->machine().clock();
  const uint64_t ticks = clock.timer_ticks(writes[1].time) - clock.timer_ticks(writes[0].time);
  constexpr uint64_t kPeriod = 64 * 18;
  EXPECT_GE(ticks + 1, 0x0205 * kPeriod);
  EXPECT_LT(ticks, 0x0206 * kPeriod + 48);
  EXPECT_NEAR(double(writes[1].time - writes[0].time) / clock.cpu_hz, 0.5, 0.01);
}

TEST_F(PrinterTest, NoPortLeavesAxUnchangedAndTouchesNoPort) {
  struct Case {
    const char* what;
    uint16_t dx;
    bool table_empty;
  };
  const Case cases[] = {
      {"LPT2 without a port", 1, false},
      {"LPT1 without a port", 0, true},
      {"printer number 4 (past the tables)", 4, false},
      {"printer number FFFFh", 0xFFFF, false},
  };
  // Words after the printer table (the equipment word) must not count as ports.
  h_->set_data16("equipment_word", kLpt1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h_->write16(0, h_->label("printer_port_table"), c.table_empty ? 0 : kLpt1);
    for (const uint8_t function : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x03}}) {
      h_->clear_port_log();
      const Regs r = int17(function, 0x41, c.dx);
      EXPECT_EQ(r.ax, function << 8 | 0x41) << "function " << int(function);
      EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters));
      EXPECT_TRUE(lpt1_accesses().empty());
    }
  }
  EXPECT_TRUE(paper_file().empty());
}

TEST_F(PrinterTest, FunctionsAbove02hLowerAhByTwoAndTouchNothing) {
  struct Case {
    uint8_t ah, out;
  };
  for (const Case c : {Case{0x03, 0x01}, Case{0x04, 0x02}, Case{0x80, 0x7E}, Case{0xFF, 0xFD}}) {
    h_->clear_port_log();
    const Regs r = int17(c.ah, 0x99);
    EXPECT_EQ(r.ah(), c.out) << std::hex << int(c.ah);
    EXPECT_EQ(r.al(), 0x99);
    EXPECT_TRUE(lpt1_accesses().empty());
  }
}

// ---------------------------------------------------------------------------
// INT 05h

// A screen: a different printable character in every cell, and one row with
// the characters that print screen turns into blanks, next to others it keeps.
struct Cell {
  uint8_t column, character, attribute, printed;
};
constexpr uint8_t kBlankedRow = 3;
constexpr Cell kBlankedCells[] = {
    {0, 0x00, 0x07, ' '},   {1, 0x0A, 0x07, ' '},  {2, 0x0B, 0x07, ' '},   {3, 0x0B, 0x00, 0x0B},
    {4, 0x0C, 0x07, ' '},   {5, 0x0D, 0x07, ' '},  {6, 0x0D, 0x00, ' '},   {7, 0x0A, 0x00, ' '},
    {8, 0x09, 0x07, 0x09},  {9, 0x0E, 0x07, 0x0E}, {10, 0x1B, 0x07, 0x1B}, {11, 0x01, 0x07, 0x01},
    {12, 0xFF, 0x07, 0xFF}, {13, 0x0B, 0x70, ' '}, {14, 0x00, 0x00, ' '},
};

class PrintScreenTest : public PrinterTest {
 protected:
  // Fills a page of a text mode and returns what the printer must receive.
  std::vector<uint8_t> fill_screen(unsigned columns, uint16_t page_offset) {
    std::vector<uint8_t> expected{0x0D, 0x0A};
    for (unsigned row = 0; row < 25; ++row) {
      for (unsigned col = 0; col < columns; ++col) {
        uint8_t ch = static_cast<uint8_t>('!' + (row * 7 + col) % 90);
        uint8_t attr = static_cast<uint8_t>(0x10 + row);
        uint8_t printed = ch;
        if (row == kBlankedRow)
          for (const Cell& c : kBlankedCells)
            if (c.column == col) ch = c.character, attr = c.attribute, printed = c.printed;
        h_->write16(kColourSegment, static_cast<uint16_t>(page_offset + (row * columns + col) * 2),
                    static_cast<uint16_t>(attr << 8 | ch));
        expected.push_back(printed);
      }
      expected.push_back(0x0D);
      expected.push_back(0x0A);
    }
    return expected;
  }
  void set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    int10(*h_, 0x0200, static_cast<uint16_t>(page << 8), 0,
          static_cast<uint16_t>(row << 8 | column));
  }
  uint16_t cursor_of(uint8_t page) {
    return h_->read16(0, static_cast<uint16_t>(h_->data_area("cursor_positions") + 2 * page));
  }
  uint8_t status() { return h_->read8(0, h_->label("print_screen_status")); }
  Regs int05() {
    Regs in;
    in.ax = 0x1111, in.bx = 0x2222, in.cx = 0x3333, in.dx = 0x4444;
    in.si = 0x5555, in.di = 0x6666, in.bp = 0x7777, in.ds = 0x1800, in.es = 0x1900;
    last_in_ = in;
    return h_->interrupt(0x05, in, h_->seconds(30));
  }
};

TEST_F(PrintScreenTest, EightyColumnScreenGives25RowsAnd26LineEnds) {
  start_colour_text(*h_);
  const std::vector<uint8_t> expected = fill_screen(80, 0);
  set_cursor(0, 5, 7);
  const Regs r = int05();
  const std::vector<uint8_t> printed = paper_file();
  EXPECT_EQ(printed.size(), 25u * 80 + 26 * 2);
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(cursor_of(0), 0x0507);
  EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters));
}

TEST_F(PrintScreenTest, FortyColumnScreenPrintsTheActivePage) {
  start_colour_text(*h_);
  int10(*h_, 0x0001);  // 40 x 25 colour text, pages of 0800h bytes
  int10(*h_, 0x0501);  // page 1 active
  const std::vector<uint8_t> expected = fill_screen(40, 0x0800);
  set_cursor(1, 24, 39);
  set_cursor(0, 2, 2);
  const Regs r = int05();
  const std::vector<uint8_t> printed = paper_file();
  EXPECT_EQ(printed.size(), 25u * 40 + 26 * 2);
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(cursor_of(1), 0x1827);
  EXPECT_EQ(cursor_of(0), 0x0202);
  EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters));
}

TEST_F(PrintScreenTest, CallWhileAPrintRunsReturnsAtOnce) {
  start_colour_text(*h_);
  fill_screen(80, 0);
  h_->write8(0, h_->label("print_screen_status"), 0x01);
  h_->clear_port_log();
  const uint64_t t0 = h_->machine().clock().now;
  const Regs r = int05();
  EXPECT_EQ(status(), 0x01);
  EXPECT_TRUE(lpt1_accesses().empty());
  EXPECT_TRUE(paper_file().empty());
  EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters));
  EXPECT_LT(h_->machine().clock().now - t0, 1000u);  // a handful of instructions
}

// The first send that reports an I/O error or a time-out ends the print with
// status FFh; the cursor comes back all the same.
TEST_F(PrintScreenTest, PrinterErrorStopsThePrintWithStatusFfAndTheCursorRestored) {
  struct Case {
    const char* what;
    size_t fail_after;  // the byte at which the printer fails; 0: failed from the start
    PrinterCondition fail_as;
    size_t bytes_printed;
  };
  const Case cases[] = {
      {"error while printing row 0", 100, PrinterCondition::kError, 100},
      {"paper out in row 10", 2 + 10 * 82 + 33, PrinterCondition::kPaperOut, 2 + 10 * 82 + 33},
      {"paper out on the first line end", 1, PrinterCondition::kPaperOut, 1},
      {"off line from the start (time-out)", 0, PrinterCondition::kOffline, 0},
  };
  set_timeout_count(1);
  start_colour_text(*h_);
  const std::vector<uint8_t> screen = fill_screen(80, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Paper& paper = paper_in_memory();
    paper.bytes.clear();
    printer_->set_condition(c.fail_after == 0 ? c.fail_as : PrinterCondition::kReady);
    paper.fail_after = c.fail_after;
    paper.fail_as = c.fail_as;
    set_cursor(0, 12, 40);
    const Regs r = int05();
    EXPECT_EQ(paper.bytes.size(), c.bytes_printed);
    EXPECT_TRUE(std::equal(paper.bytes.begin(), paper.bytes.end(), screen.begin()));
    EXPECT_EQ(status(), 0xFF);
    EXPECT_EQ(cursor_of(0), 0x0C28);
    EXPECT_TRUE(registers_kept(last_in_, r, kAllRegisters));
    // The next print screen is not refused: the status is no longer 01h.
    printer_->set_condition(PrinterCondition::kReady);
    paper.bytes.clear();
    paper.fail_after = 0;
    int05();
    EXPECT_EQ(paper.bytes, screen);
    EXPECT_EQ(status(), 0x00);
  }
}

TEST_F(PrintScreenTest, WithoutLpt1ThePrintRunsThroughAndEndsWithStatus00) {
  start_colour_text(*h_);
  fill_screen(80, 0);
  h_->write16(0, h_->label("printer_port_table"), 0);
  h_->clear_port_log();
  int05();
  EXPECT_EQ(status(), 0x00);
  EXPECT_TRUE(lpt1_accesses().empty());
  EXPECT_TRUE(paper_file().empty());
}

// The Print Screen key: the keyboard interrupt ends its interrupt and calls
// INT 05h, which prints while the keyboard keeps working; the key pressed
// again during the print finds it running and prints nothing more.
TEST_F(PrintScreenTest, PrintScreenKeyPrintsOnceWhileTheKeyboardKeepsWorking) {
  start_colour_text(*h_);
  const std::vector<uint8_t> expected = fill_screen(80, 0);
  printer_->set_busy_time(400'000);  // 0.4 ms a byte: the print takes about 0.8 s
  // The data area, the 8259 and the 8255 as the self test leaves them for the
  // keyboard; a program counting with interrupts enabled.
  h_->write16(0, 0x480, 0x001E);
  h_->write16(0, 0x482, 0x003E);
  h_->write16(0, 0x41A, 0x001E);
  h_->write16(0, 0x41C, 0x001E);
  h_->write8(0, 0x496, 0x10);  // an enhanced keyboard, as the machine has
  Bus& bus = h_->machine().bus();
  bus.out8(0x20, 0x13);
  bus.out8(0x21, 0x08);
  bus.out8(0x21, 0x09);
  bus.out8(0x21, 0xFD);  // only IRQ 1
  bus.out8(0x63, 0x99);
  bus.out8(0x61, 0x48);
  const uint8_t program[] = {0xFB, 0xFF, 0x06, 0xF0, 0x06, 0xEB, 0xFA};  // sti; inc [06F0h]; jmp
  h_->write_bytes(0, 0x0600, program);
  Regs at;
  at.ip = 0x0600;
  at.sp = 0x7000;
  at.flags = Regs::kIF;
  h_->set_regs(at);
  h_->run_for(h_->seconds(0.1));  // the keyboard's power-on answer goes by
  Keyboard& keyboard = h_->machine().keyboard();
  keyboard.queue_press(Key::kPrintScreen);
  keyboard.queue_release(Key::kPrintScreen);
  h_->run_for(h_->seconds(0.2));
  ASSERT_EQ(status(), 0x01) << "the print is running";
  keyboard.queue_press(Key::kPrintScreen);
  keyboard.queue_release(Key::kPrintScreen);
  keyboard.type("a");
  h_->run_for(h_->seconds(0.2));
  EXPECT_EQ(status(), 0x01);
  EXPECT_EQ(h_->data16("key_buffer"), 0x1E61) << "'a' queued during the print";
  h_->run_until([&] { return status() != 0x01; }, h_->seconds(5));
  EXPECT_EQ(status(), 0x00);
  h_->run_for(h_->seconds(0.5));
  EXPECT_EQ(paper_file(), expected);
}

// ---------------------------------------------------------------------------
// The ports as the configuration fits them

TEST(ParallelPortWiring, SocketsAnswerAsConfiguredAndAbsentOnesReadFf) {
  MachineConfig config = Harness::default_config();
  config.parallel_ports = {{ParallelEndpointKind::kNone, ""},
                           {ParallelEndpointKind::kPrinter, "offline"},
                           {ParallelEndpointKind::kPrinter, ""}};
  Harness h(config);
  Bus& bus = h.machine().bus();
  // The self test's presence check: AAh then its complement read back.
  struct Case {
    uint16_t base;
    bool present;
  };
  for (const Case c : {Case{0x3BC, false}, Case{0x378, true}, Case{0x278, true}}) {
    bus.out8(c.base, 0xAA);
    const uint8_t first = bus.in8(c.base);
    bus.out8(c.base, static_cast<uint8_t>(~first));
    const uint8_t second = bus.in8(c.base);
    EXPECT_EQ(first == 0xAA && second == 0x55, c.present) << std::hex << c.base;
    if (!c.present) {
      EXPECT_EQ(bus.in8(static_cast<uint16_t>(c.base + 1)), 0xFF);
    }
  }
  EXPECT_EQ(h.machine().parallel_port(0), nullptr);
  EXPECT_EQ(bus.in8(0x379), 0x47);  // off line
  EXPECT_EQ(bus.in8(0x279), 0xDF);  // ready
}

// 3BCh and 378h raise IRQ 7, 278h IRQ 5, for the acknowledge of each byte.
TEST(ParallelPortWiring, AcknowledgeInterruptsReachThe8259) {
  MachineConfig config = Harness::default_config();
  config.parallel_ports = std::vector<ParallelPortConfig>(3, {ParallelEndpointKind::kPrinter, ""});
  struct Case {
    uint16_t base;
    uint8_t irq_bit;
  };
  for (const Case c : {Case{0x3BC, 0x80}, Case{0x378, 0x80}, Case{0x278, 0x20}}) {
    Harness h(config);
    const uint8_t spin[] = {0xEB, 0xFE};  // jmp $, interrupts off
    h.write_bytes(0, 0x0600, spin);
    Regs at;
    at.ip = 0x0600;
    h.set_regs(at);
    Bus& bus = h.machine().bus();
    const auto control = static_cast<uint16_t>(c.base + 2);
    bus.out8(control, 0x1C);
    bus.out8(c.base, 'i');
    h.run_for(8);  // the data a microsecond before the strobe, the strobe as long
    bus.out8(control, 0x1D);
    h.run_for(8);
    bus.out8(control, 0x1C);
    h.run_for(2 * 8);  // 2 us: within the acknowledge
    EXPECT_EQ(h.machine().pic().irr() & 0xA0, c.irq_bit) << std::hex << c.base;
  }
}

TEST(GamePortWiring, JoystickAnswersAt201hOnlyWhenAttached) {
  for (const bool attached : {false, true}) {
    MachineConfig config = Harness::default_config();
    config.game_port = attached;
    Harness h(config);
    EXPECT_EQ(h.machine().bus().in8(0x201), attached ? 0xF0 : 0xFF);
    EXPECT_EQ(h.machine().game_port() != nullptr, attached);
  }
}

}  // namespace
}  // namespace rv785::test
