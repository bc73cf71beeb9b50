#pragma once
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/scheduler.h"
#include "core/state.h"
#include "devices/keyboard_layout.h"

namespace rv785 {

// The system board's end of the keyboard cable.
class KeyboardInterface {
 public:
  virtual ~KeyboardInterface() = default;
  // True while the board can take a byte: clock line released, shift register
  // empty and not held clear.
  virtual bool ready_to_receive() const = 0;
  virtual void receive(uint8_t code) = 0;
};

// An XT keyboard (scan code set 1). The host hands it scan codes; it keeps them
// in its own buffer and sends them one at a time, each taking a serial
// transmission time, whenever the board is ready. While the board holds the
// clock line low it sends nothing and keeps buffering; when the board releases
// a clock line it held low for at least kResetHoldMicroseconds, the keyboard
// resets: it empties its buffer, runs its self test and answers AAh, followed by
// the make codes of keys still held down. A full buffer ends with the overrun
// code FFh and further codes are lost.
//
// Keys are pressed and released by name (Key, keyboard_layout.h) on one of the
// two layouts; the keyboard turns them into the layout's make and break bytes,
// with the extra Shift codes the enhanced layout sends. The key pressed last
// repeats while it is held (typematic: its make bytes again after a delay,
// then at a rate). Typing a text or a key stroke with modifiers is paced like
// a typist: one key action every kTypingGapMicroseconds, and no key goes down
// while the keyboard still has bytes to send, so typing never overruns the
// buffer.
struct TypematicConfig {
  uint32_t delay_ms = 500;           // held this long before the first repeat
  double repeats_per_second = 10.9;  // then this many repeats a second
};

class Keyboard final : public Stateful {
 public:
  static constexpr size_t kBufferSize = 20;
  static constexpr uint8_t kSelfTestPassed = 0xAA, kOverrun = 0xFF;
  static constexpr uint64_t kByteMicroseconds = 1000;        // start bit, 8 data bits, at ~10 kHz
  static constexpr uint64_t kSelfTestMicroseconds = 5000;    // reset to the AAh answer
  static constexpr uint64_t kResetHoldMicroseconds = 10000;  // clock held low this long resets
  static constexpr uint64_t kTypingGapMicroseconds = 5000;   // between two paced key actions

  Keyboard(const Clock& clock, Scheduler& scheduler);
  void connect(KeyboardInterface* board) { board_ = board; }
  void power_on();  // self test, then AAh

  // Keys pressed and released on the host side, as set 1 make and break codes.
  void send_scan_codes(std::span<const uint8_t> codes);

  void set_layout(KeyboardLayout layout) { layout_ = layout; }
  KeyboardLayout layout() const { return layout_; }
  // Throws std::invalid_argument for a delay outside 1-10000 ms or a rate
  // outside 0.5-50 per second.
  void set_typematic(const TypematicConfig& typematic);
  const TypematicConfig& typematic() const { return typematic_; }

  // A key goes down or comes up at once. A key the layout lacks, a press of a
  // key already down and a release of a key that is up send nothing.
  void press(Key key);
  void release(Key key);
  bool is_down(Key key) const { return down_[static_cast<size_t>(key)]; }

  // Paced key actions, done one after the other (see above).
  // stroke: the modifiers go down, the key goes down and up, the modifiers up.
  void stroke(Key key, bool shift = false, bool ctrl = false, bool alt = false);
  // Told of each stroke as it is asked for, whoever asks (a recorder of the
  // run's input); not part of the keyboard's state.
  using StrokeObserver = std::function<void(Key key, bool shift, bool ctrl, bool alt)>;
  void set_stroke_observer(StrokeObserver observer) { stroke_observer_ = std::move(observer); }
  // type: each character as a stroke of its US key, with Shift where needed;
  // throws std::invalid_argument naming a character no key gives.
  void type(std::string_view text);
  void queue_press(Key key) {
    actions_.push_back({key, true});
    plan_typing();
  }
  void queue_release(Key key) {
    actions_.push_back({key, false});
    plan_typing();
  }
  bool typing() const { return !actions_.empty(); }

  // From the board: the clock line (false = held low) and readiness changes.
  void set_clock_line(bool high);
  void board_ready_changed() { plan(); }

  size_t buffered() const { return buffer_.size(); }
  bool key_held(uint8_t make_code) const { return held_[make_code & 0x7F]; }
  uint64_t resets() const { return resets_; }

  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  void reset();
  void queue(uint8_t code);
  void plan();
  void deliver();
  uint64_t clocks(uint64_t microseconds) const { return microseconds * clock_.cpu_hz / 1'000'000; }
  HeldModifiers held_modifiers() const;
  void repeat();
  void plan_typing();
  void next_action();

  struct Action {
    Key key;
    bool down;
  };

  const Clock& clock_;
  Scheduler& scheduler_;
  Scheduler::EventId send_event_;
  KeyboardInterface* board_ = nullptr;
  std::deque<uint8_t> buffer_;
  std::bitset<128> held_;
  bool clock_high_ = true;
  uint64_t clock_low_since_ = 0;
  uint64_t busy_until_ = 0;  // self test running until then
  uint64_t resets_ = 0;
  bool after_e0_ = false;  // the last byte queued was E0h

  KeyboardLayout layout_ = KeyboardLayout::kEnhanced101;
  TypematicConfig typematic_;
  std::bitset<kKeyCount> down_;
  bool num_lock_ = false;  // the keyboard's own count of Num Lock presses
  Scheduler::EventId repeat_event_;
  Key repeating_ = Key::kEscape;  // the key the repeat event is for
  Scheduler::EventId typing_event_;
  std::deque<Action> actions_;
  StrokeObserver stroke_observer_;
};

}  // namespace rv785
