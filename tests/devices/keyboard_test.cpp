#include "devices/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace rv785 {
namespace {

using Bytes = std::vector<uint8_t>;

// The system board's side, always ready unless told otherwise; it keeps what
// arrives with the virtual time of arrival.
class RecordingBoard final : public KeyboardInterface {
 public:
  explicit RecordingBoard(const Clock& clock) : clock_(clock) {}
  bool ready_to_receive() const override { return ready; }
  void receive(uint8_t code) override {
    bytes.push_back(code);
    times.push_back(clock_.now);
  }
  void clear() {
    bytes.clear();
    times.clear();
  }
  bool ready = true;
  Bytes bytes;
  std::vector<uint64_t> times;

 private:
  const Clock& clock_;
};

// A keyboard on its own clock and scheduler, cabled to a recording board,
// not yet powered on.
class KeyboardTest : public testing::Test {
 protected:
  KeyboardTest() { keyboard.connect(&board); }
  // Runs the events up to the absolute time `t`.
  void run_to(uint64_t t) {
    while (scheduler.next_time() <= t) {
      clock.now = std::max(clock.now, scheduler.next_time());
      scheduler.run_due();
    }
    clock.now = t;
  }
  void run_for_ms(double ms) {
    run_to(clock.now + static_cast<uint64_t>(ms * clock.cpu_hz / 1000));
  }
  static uint64_t us(uint64_t microseconds) { return microseconds * 8; }  // at 8 MHz
  double ms(uint64_t clocks) const { return 1000.0 * static_cast<double>(clocks) / clock.cpu_hz; }

  Clock clock;
  Scheduler scheduler{clock};
  Keyboard keyboard{clock, scheduler};
  RecordingBoard board{clock};
};

// The same after power-on, its AAh answer taken.
class KeyboardKeysTest : public KeyboardTest {
 protected:
  KeyboardKeysTest() {
    keyboard.power_on();
    run_for_ms(20);
    EXPECT_EQ(board.bytes, Bytes{0xAA});
    board.clear();
  }
};

// Power-on, serial timing, a busy board, the clock line and the buffer.

TEST_F(KeyboardTest, PowerOnAnswersAaAfterItsSelfTest) {
  keyboard.power_on();
  run_to(us(100'000));
  ASSERT_EQ(board.bytes.size(), 1u);
  EXPECT_EQ(board.bytes[0], 0xAA);
  EXPECT_EQ(board.times[0], us(Keyboard::kSelfTestMicroseconds + Keyboard::kByteMicroseconds));
}

TEST_F(KeyboardTest, CodesGoOneAtATimeWithTheSerialDelay) {
  keyboard.power_on();
  run_to(us(100'000));
  board.clear();
  const uint8_t typed[] = {0x1E, 0x9E, 0x30};
  keyboard.send_scan_codes(typed);
  run_to(us(200'000));
  ASSERT_EQ(board.bytes, (std::vector<uint8_t>{0x1E, 0x9E, 0x30}));
  EXPECT_EQ(board.times[0], us(100'000 + Keyboard::kByteMicroseconds));
  EXPECT_EQ(board.times[1] - board.times[0], us(Keyboard::kByteMicroseconds));
}

TEST_F(KeyboardTest, BusyBoardHoldsTheBytesBack) {
  keyboard.power_on();
  board.ready = false;
  const uint8_t typed[] = {0x10};
  keyboard.send_scan_codes(typed);
  run_to(us(100'000));
  EXPECT_TRUE(board.bytes.empty());
  EXPECT_EQ(keyboard.buffered(), 2u);
  board.ready = true;
  keyboard.board_ready_changed();
  run_to(us(200'000));
  EXPECT_EQ(board.bytes, (std::vector<uint8_t>{0xAA, 0x10}));
}

TEST_F(KeyboardTest, ClockHeldLowBuffersAndAShortHoldDoesNotReset) {
  keyboard.power_on();
  run_to(us(100'000));
  board.clear();
  keyboard.set_clock_line(false);
  const uint8_t typed[] = {0x1F, 0x9F};
  keyboard.send_scan_codes(typed);
  run_to(us(105'000));
  EXPECT_TRUE(board.bytes.empty());
  keyboard.set_clock_line(true);  // 5 ms: too short for a reset
  run_to(us(200'000));
  EXPECT_EQ(board.bytes, (std::vector<uint8_t>{0x1F, 0x9F}));
  EXPECT_EQ(keyboard.resets(), 1u);  // the power-on one
}

TEST_F(KeyboardTest, LongHoldResetsAndHeldKeysFollowTheAnswer) {
  keyboard.power_on();
  run_to(us(100'000));
  board.clear();
  // C as scan codes, right Ctrl by name (E0h 1Dh): the answer names the
  // keys still held by their make codes, extended or not.
  const uint8_t c_key_down[] = {0x2E};
  keyboard.send_scan_codes(c_key_down);
  keyboard.press(Key::kRightCtrl);
  keyboard.set_clock_line(false);  // before the bytes went out
  run_to(us(100'000 + Keyboard::kResetHoldMicroseconds));
  keyboard.set_clock_line(true);
  run_to(us(300'000));
  EXPECT_EQ(board.bytes, (std::vector<uint8_t>{0xAA, 0x1D, 0x2E}));
  EXPECT_EQ(keyboard.resets(), 2u);
  // After the keys are released, a reset answers AAh alone.
  const uint8_t c_key_up[] = {0xAE};
  keyboard.send_scan_codes(c_key_up);
  keyboard.release(Key::kRightCtrl);
  run_to(us(400'000));
  board.clear();
  keyboard.set_clock_line(false);
  run_to(us(450'000));
  keyboard.set_clock_line(true);
  run_to(us(600'000));
  EXPECT_EQ(board.bytes, (std::vector<uint8_t>{0xAA}));
}

TEST_F(KeyboardTest, FullBufferEndsWithOverrunCode) {
  keyboard.power_on();
  run_to(us(100'000));
  board.clear();
  board.ready = false;
  std::vector<uint8_t> many;
  for (uint8_t i = 0; i < 30; ++i) many.push_back(static_cast<uint8_t>(0x02 + (i % 10)));
  keyboard.send_scan_codes(many);
  EXPECT_EQ(keyboard.buffered(), Keyboard::kBufferSize);
  board.ready = true;
  keyboard.board_ready_changed();
  run_to(us(200'000));
  ASSERT_EQ(board.bytes.size(), Keyboard::kBufferSize);
  EXPECT_EQ(board.bytes.back(), Keyboard::kOverrun);
  EXPECT_EQ(board.bytes[Keyboard::kBufferSize - 2], many[Keyboard::kBufferSize - 2]);
}

TEST_F(KeyboardTest, SnapshotKeepsBufferAndHeldKeys) {
  keyboard.power_on();
  board.ready = false;
  const uint8_t typed[] = {0x2A, 0x1E};
  keyboard.send_scan_codes(typed);
  std::vector<uint8_t> bytes;
  StateWriter out(bytes);
  keyboard.save_state(out);
  Keyboard other{clock, scheduler};
  RecordingBoard other_board{clock};
  other.connect(&other_board);
  StateReader in(bytes);
  other.load_state(in);
  EXPECT_EQ(other.buffered(), 3u);
  EXPECT_TRUE(other.key_held(0x2A));
  EXPECT_TRUE(other.key_held(0x1E));
  EXPECT_FALSE(other.key_held(0x10));
}

// Keys by name, the repeat, paced typing and snapshots.

TEST_F(KeyboardKeysTest, PressAndReleaseByNameOnBothLayouts) {
  keyboard.press(Key::kLeftShift);
  keyboard.press(Key::kHome);
  keyboard.release(Key::kHome);
  keyboard.release(Key::kLeftShift);
  keyboard.press(Key::kLeftShift);  // pressed again while down: nothing
  keyboard.press(Key::kLeftShift);
  keyboard.release(Key::kLeftShift);
  keyboard.release(Key::kLeftShift);  // released while up: nothing
  run_for_ms(50);
  EXPECT_EQ(board.bytes,
            (Bytes{0x2A, 0xE0, 0xAA, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x2A, 0xAA, 0x2A, 0xAA}));
  EXPECT_FALSE(keyboard.key_held(0x2A)) << "the extra Shift codes move no key";

  board.bytes.clear();
  keyboard.set_layout(KeyboardLayout::kXt83);
  keyboard.press(Key::kHome);
  keyboard.release(Key::kHome);
  keyboard.press(Key::kF12);  // not on this keyboard
  run_for_ms(20);
  EXPECT_EQ(board.bytes, (Bytes{0x47, 0xC7}));
  EXPECT_FALSE(keyboard.is_down(Key::kF12));
}

TEST_F(KeyboardKeysTest, HeldKeyRepeatsAfterTheDelayAtTheRate) {
  keyboard.set_typematic({.delay_ms = 250, .repeats_per_second = 20});
  keyboard.press(Key::kA);
  run_for_ms(1000);
  keyboard.release(Key::kA);
  run_for_ms(100);
  // 1E at once, repeats at 250, 300, ... 1000 ms, then the break code.
  ASSERT_GE(board.bytes.size(), 3u);
  EXPECT_EQ(board.bytes.back(), 0x9E);
  const size_t repeats = board.bytes.size() - 2;
  EXPECT_EQ(repeats, 16u);
  const double first = ms(board.times[1] - board.times[0]);
  EXPECT_NEAR(first, 250.0, 1.5);
  EXPECT_NEAR(ms(board.times[2] - board.times[1]), 50.0, 0.5);
  for (size_t i = 0; i + 1 < board.bytes.size(); ++i) EXPECT_EQ(board.bytes[i], 0x1E);
}

TEST_F(KeyboardKeysTest, OnlyTheLastKeyRepeatsAndPauseNever) {
  keyboard.press(Key::kA);
  run_for_ms(100);
  keyboard.press(Key::kUp);
  run_for_ms(700);  // 500 ms delay, then repeats of Up only
  keyboard.release(Key::kUp);
  keyboard.release(Key::kA);
  keyboard.press(Key::kPause);
  run_for_ms(1500);
  keyboard.release(Key::kPause);
  run_for_ms(50);
  Bytes expected = {0x1E, 0xE0, 0x48};
  const size_t up_repeats = (board.bytes.size() - expected.size() - 9) / 2;
  EXPECT_GE(up_repeats, 2u);
  for (size_t i = 0; i < up_repeats; ++i) expected.insert(expected.end(), {0xE0, 0x48});
  expected.insert(expected.end(), {0xE0, 0xC8, 0x9E, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
  EXPECT_EQ(board.bytes, expected);
}

TEST_F(KeyboardKeysTest, TypingIsPacedAndAddsShift) {
  keyboard.type("aB");
  EXPECT_TRUE(keyboard.typing());
  run_for_ms(200);
  EXPECT_FALSE(keyboard.typing());
  EXPECT_EQ(board.bytes, (Bytes{0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA}));
  for (size_t i = 1; i < board.times.size(); ++i)
    EXPECT_GE(ms(board.times[i] - board.times[i - 1]), 4.9) << "one key action at a time";
  EXPECT_THROW(keyboard.type("\x01"), std::invalid_argument);
  board.bytes.clear();
  keyboard.stroke(Key::kDelete, false, true, true);
  run_for_ms(200);
  EXPECT_EQ(board.bytes, (Bytes{0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}));
}

TEST_F(KeyboardKeysTest, TypingWaitsWhileTheBoardHoldsTheKeyboard) {
  board.ready = false;
  keyboard.type("abcdefghijklmnopqrstuvwxyz");
  run_for_ms(2000);
  EXPECT_TRUE(board.bytes.empty());
  EXPECT_EQ(keyboard.buffered(), 2u) << "the typist waits for the first key's bytes to go";
  board.ready = true;
  keyboard.board_ready_changed();
  run_for_ms(2000);
  EXPECT_EQ(board.bytes.size(), 52u);
  EXPECT_EQ(std::count(board.bytes.begin(), board.bytes.end(), 0xFF), 0);
}

TEST_F(KeyboardKeysTest, HeldKeysOverrunTheBufferWhileTheClockIsLow) {
  keyboard.set_clock_line(false);
  for (Key key : {Key::kA, Key::kS, Key::kD, Key::kF, Key::kG, Key::kH, Key::kJ, Key::kK, Key::kL,
                  Key::kQ, Key::kW, Key::kE})
    keyboard.press(key), keyboard.release(key);
  run_for_ms(5);  // shorter than a reset
  keyboard.set_clock_line(true);
  run_for_ms(100);
  ASSERT_EQ(board.bytes.size(), Keyboard::kBufferSize);
  EXPECT_EQ(board.bytes.back(), 0xFF);
  EXPECT_EQ(board.bytes.front(), 0x1E);
}

TEST_F(KeyboardKeysTest, SnapshotWithADamagedCountIsRefused) {
  std::vector<uint8_t> state;
  StateWriter out(state);
  keyboard.save_state(out);  // no typing queued: the record ends with its count, 0
  ASSERT_GE(state.size(), sizeof(uint64_t));
  const uint64_t huge = uint64_t{1} << 60;
  std::memcpy(state.data() + state.size() - sizeof(huge), &huge, sizeof(huge));
  Keyboard other{clock, scheduler};
  StateReader in(state);
  EXPECT_THROW(other.load_state(in), SnapshotError);
}

TEST_F(KeyboardKeysTest, SnapshotCarriesHeldKeysRepeatAndTyping) {
  keyboard.set_layout(KeyboardLayout::kEnhanced101);
  keyboard.press(Key::kNumLock);
  keyboard.release(Key::kNumLock);
  keyboard.press(Key::kRightShift);
  keyboard.type("xy");
  keyboard.queue_press(Key::kB);  // then held: repeats
  run_for_ms(12);
  std::vector<uint8_t> state;
  StateWriter out(state);
  keyboard.save_state(out);
  scheduler.save_state(out);

  Clock other_clock = clock;
  Scheduler other_scheduler{other_clock};
  Keyboard other{other_clock, other_scheduler};
  RecordingBoard other_board{other_clock};
  other.connect(&other_board);
  StateReader in(state);
  other.load_state(in);
  other_scheduler.load_state(in);

  board.bytes.clear();
  auto run_both = [&](double ms) {
    run_for_ms(ms);
    const uint64_t end = other_clock.now + static_cast<uint64_t>(ms * other_clock.cpu_hz / 1000);
    for (uint64_t next; (next = other_scheduler.next_time()) <= end;) {
      other_clock.now = std::max(other_clock.now, next);
      other_scheduler.run_due();
    }
    other_clock.now = end;
  };
  run_both(800);
  keyboard.release(Key::kB);
  other.release(Key::kB);
  EXPECT_TRUE(other.is_down(Key::kRightShift));
  keyboard.release(Key::kRightShift);
  other.release(Key::kRightShift);
  keyboard.press(Key::kHome);  // Num Lock on as the keyboard counts it: E0h 2Ah E0h 47h
  other.press(Key::kHome);
  run_both(50);
  EXPECT_GT(board.bytes.size(), 8u);
  EXPECT_EQ(other_board.bytes, board.bytes);
  EXPECT_EQ(std::vector<uint8_t>(board.bytes.end() - 4, board.bytes.end()),
            (Bytes{0xE0, 0x2A, 0xE0, 0x47}));
  EXPECT_EQ(other.layout(), KeyboardLayout::kEnhanced101);
}

}  // namespace
}  // namespace rv785
