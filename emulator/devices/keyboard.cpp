#include "devices/keyboard.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace rv785 {

Keyboard::Keyboard(const Clock& clock, Scheduler& scheduler)
    : clock_(clock), scheduler_(scheduler) {
  send_event_ = scheduler_.add_event("keyboard byte", [this] { deliver(); });
  repeat_event_ = scheduler_.add_event("keyboard repeat", [this] { repeat(); });
  typing_event_ = scheduler_.add_event("keyboard typing", [this] { next_action(); });
}

void Keyboard::power_on() {
  clock_high_ = true;
  reset();
}

void Keyboard::reset() {
  ++resets_;
  buffer_.clear();
  buffer_.push_back(kSelfTestPassed);
  for (unsigned code = 1; code < 128; ++code)
    if (held_[code]) queue(static_cast<uint8_t>(code));
  busy_until_ = clock_.now + clocks(kSelfTestMicroseconds);
  after_e0_ = false;
  num_lock_ = false;
  scheduler_.cancel(send_event_);
  scheduler_.cancel(repeat_event_);
  plan();
}

void Keyboard::queue(uint8_t code) {
  if (buffer_.size() >= kBufferSize) return;
  buffer_.push_back(buffer_.size() == kBufferSize - 1 ? kOverrun : code);
}

void Keyboard::send_scan_codes(std::span<const uint8_t> codes) {
  for (uint8_t code : codes) {
    // Prefixed codes name the same key positions as far as holding goes,
    // except the extra Shift codes, which move no Shift key.
    const bool extra_shift = after_e0_ && ((code & 0x7F) == 0x2A || (code & 0x7F) == 0x36);
    if (code != 0xE0 && code != 0xE1 && !extra_shift) {
      if (code & 0x80)
        held_[code & 0x7F] = false;
      else if (code != 0)
        held_[code] = true;
    }
    after_e0_ = code == 0xE0;
    queue(code);
  }
  plan();
}

void Keyboard::set_clock_line(bool high) {
  if (high == clock_high_) return;
  clock_high_ = high;
  if (!high) {
    clock_low_since_ = clock_.now;
    scheduler_.cancel(send_event_);
    return;
  }
  if (clock_.now - clock_low_since_ >= clocks(kResetHoldMicroseconds))
    reset();
  else
    plan();
}

void Keyboard::plan() {
  const bool can_send = clock_high_ && !buffer_.empty() && board_ && board_->ready_to_receive();
  if (!can_send) {
    scheduler_.cancel(send_event_);
    return;
  }
  if (scheduler_.pending(send_event_)) return;
  scheduler_.schedule(send_event_, std::max(clock_.now, busy_until_) + clocks(kByteMicroseconds));
}

void Keyboard::deliver() {
  if (!clock_high_ || buffer_.empty() || !board_ || !board_->ready_to_receive()) return;
  const uint8_t code = buffer_.front();
  buffer_.pop_front();
  board_->receive(code);
  plan();
}

void Keyboard::set_typematic(const TypematicConfig& typematic) {
  if (typematic.delay_ms < 1 || typematic.delay_ms > 10000)
    throw std::invalid_argument("typematic delay must be 1-10000 ms, not " +
                                std::to_string(typematic.delay_ms));
  if (!(typematic.repeats_per_second >= 0.5 && typematic.repeats_per_second <= 50.0))
    throw std::invalid_argument("typematic rate must be 0.5-50 repeats a second, not " +
                                std::to_string(typematic.repeats_per_second));
  typematic_ = typematic;
}

HeldModifiers Keyboard::held_modifiers() const {
  return HeldModifiers{.left_shift = is_down(Key::kLeftShift),
                       .right_shift = is_down(Key::kRightShift),
                       .ctrl = is_down(Key::kLeftCtrl) || is_down(Key::kRightCtrl),
                       .alt = is_down(Key::kLeftAlt) || is_down(Key::kRightAlt),
                       .num_lock = num_lock_};
}

void Keyboard::press(Key key) {
  if (is_down(key) || !key_exists(key, layout_)) return;
  send_scan_codes(make_sequence(key, layout_, held_modifiers()));
  down_[static_cast<size_t>(key)] = true;
  if (key == Key::kNumLock) num_lock_ = !num_lock_;
  // The key pressed last repeats; the Pause key never does.
  scheduler_.cancel(repeat_event_);
  if (key != Key::kPause) {
    repeating_ = key;
    scheduler_.schedule(repeat_event_, clock_.now + clocks(uint64_t{typematic_.delay_ms} * 1000));
  }
}

void Keyboard::release(Key key) {
  if (!is_down(key)) return;
  down_[static_cast<size_t>(key)] = false;
  if (repeating_ == key) scheduler_.cancel(repeat_event_);
  send_scan_codes(break_sequence(key, layout_, held_modifiers()));
}

void Keyboard::repeat() {
  if (!is_down(repeating_)) return;
  send_scan_codes(repeat_sequence(repeating_, layout_, held_modifiers()));
  const auto period = static_cast<uint64_t>(clock_.cpu_hz / typematic_.repeats_per_second);
  scheduler_.schedule(repeat_event_, clock_.now + std::max<uint64_t>(period, 1));
}

void Keyboard::stroke(Key key, bool shift, bool ctrl, bool alt) {
  if (stroke_observer_) stroke_observer_(key, shift, ctrl, alt);
  const Key modifiers[] = {Key::kLeftCtrl, Key::kLeftAlt, Key::kLeftShift};
  const bool wanted[] = {ctrl, alt, shift};
  for (int i = 0; i < 3; ++i)
    if (wanted[i]) actions_.push_back({modifiers[i], true});
  actions_.push_back({key, true});
  actions_.push_back({key, false});
  for (int i = 2; i >= 0; --i)
    if (wanted[i]) actions_.push_back({modifiers[i], false});
  plan_typing();
}

void Keyboard::type(std::string_view text) {
  for (char c : text)
    if (!key_for_character(c))
      throw std::invalid_argument("no key types the character " +
                                  std::to_string(static_cast<unsigned char>(c)));
  for (char c : text) {
    const CharacterKey k = *key_for_character(c);
    stroke(k.key, k.shift);
  }
}

void Keyboard::plan_typing() {
  if (actions_.empty() || scheduler_.pending(typing_event_)) return;
  scheduler_.schedule(typing_event_, clock_.now + clocks(kTypingGapMicroseconds));
}

void Keyboard::next_action() {
  if (actions_.empty()) return;
  // A typist's next key waits until the keyboard has sent what it holds; a
  // key comes up again without waiting, so that it does not start to repeat.
  const Action& next = actions_.front();
  if (buffer_.empty() || !next.down) {
    const Action action = actions_.front();
    actions_.pop_front();
    if (action.down)
      press(action.key);
    else
      release(action.key);
  }
  plan_typing();
}

void Keyboard::save_state(StateWriter& out) const {
  out.tag("KBD ");
  std::vector<uint8_t> bytes(buffer_.begin(), buffer_.end());
  out.put_bytes(bytes);
  for (unsigned i = 0; i < 128; ++i) out.put<bool>(held_[i]);
  out.put(clock_high_), out.put(clock_low_since_), out.put(busy_until_);
  out.put(resets_);
  out.put(after_e0_), out.put(layout_);
  out.put(typematic_.delay_ms), out.put(typematic_.repeats_per_second);
  out.put<size_t>(down_.size());
  for (size_t i = 0; i < down_.size(); ++i) out.put<bool>(down_[i]);
  out.put(num_lock_), out.put(repeating_);
  out.put<uint64_t>(actions_.size());
  for (const Action& a : actions_) out.put(a.key), out.put(a.down);
}

void Keyboard::load_state(StateReader& in) {
  in.tag("KBD ");
  auto bytes = in.get_vector();
  buffer_.assign(bytes.begin(), bytes.end());
  for (unsigned i = 0; i < 128; ++i) held_[i] = in.get<bool>();
  in.get(clock_high_), in.get(clock_low_since_), in.get(busy_until_);
  in.get(resets_);
  in.get(after_e0_), in.get(layout_);
  in.get(typematic_.delay_ms), in.get(typematic_.repeats_per_second);
  if (in.get<size_t>() != down_.size())
    throw SnapshotError("snapshot was taken with another set of keyboard keys");
  for (size_t i = 0; i < down_.size(); ++i) down_[i] = in.get<bool>();
  in.get(num_lock_), in.get(repeating_);
  actions_.resize(in.get_count(sizeof(Key) + sizeof(bool)));
  for (Action& a : actions_) in.get(a.key), in.get(a.down);
}

}  // namespace rv785
