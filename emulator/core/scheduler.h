#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/state.h"

namespace rv785 {

// The machine's event queue. Each device registers its events once, when the
// machine is wired, and then arms and cancels them as its state changes: at
// most one pending occurrence per event, so the queue is a short fixed table.
// Arming an event earlier than the clock's deadline lowers the deadline, which
// makes the CPU leave its run loop in time. Events due at the same clock fire
// in the order they were registered, so runs are deterministic.
class Scheduler final : public Stateful {
 public:
  using EventId = size_t;
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  explicit Scheduler(Clock& clock) : clock_(clock) {}

  EventId add_event(std::string name, std::function<void()> fire) {
    events_.push_back({std::move(name), std::move(fire)});
    when_.push_back(kNever);
    return events_.size() - 1;
  }

  void schedule(EventId id, uint64_t when) {
    when_[id] = when;
    if (!stale_) {
      if (when < next_when_ || (when == next_when_ && id <= next_id_)) {
        next_when_ = when;
        next_id_ = id;
      } else if (id == next_id_) {
        stale_ = true;  // the earliest moved later: another may be earlier now
      }
    }
    if (when < clock_.deadline) clock_.deadline = when;
  }
  void cancel(EventId id) {
    when_[id] = kNever;
    if (id == next_id_) stale_ = true;
  }
  void cancel_all() {
    for (auto& w : when_) w = kNever;
    next_when_ = kNever;
    next_id_ = 0;
    stale_ = false;
  }
  bool pending(EventId id) const { return when_[id] != kNever; }
  uint64_t when(EventId id) const { return when_[id]; }
  const std::string& name(EventId id) const { return events_[id].name; }
  size_t events() const { return events_.size(); }

  // The earliest pending time (kNever: none). The earliest event is kept, not
  // searched for: the table is scanned only after that event fired, was
  // cancelled or moved later.
  uint64_t next_time() const {
    if (stale_) find_next();
    return next_when_;
  }

  // Fires every event due at or before the current time, earliest first (at
  // the same time, in the order of registration); an event may arm itself or
  // others again, and those fire too if already due.
  void run_due() {
    while (next_time() <= clock_.now) {
      const EventId id = next_id_;
      when_[id] = kNever;
      stale_ = true;
      events_[id].fire();
    }
  }

  void save_state(StateWriter& out) const override {
    out.tag("SCHD");
    out.put<uint64_t>(events_.size());
    for (const uint64_t w : when_) out.put(w);
  }
  void load_state(StateReader& in) override {
    in.tag("SCHD");
    if (in.get<uint64_t>() != events_.size())
      throw SnapshotError("snapshot was taken on a machine with other devices");
    for (auto& w : when_) in.get(w);
    stale_ = true;
  }

 private:
  struct Event {
    std::string name;
    std::function<void()> fire;
  };
  // Finds the earliest pending event (the first registered among equals).
  void find_next() const {
    next_when_ = kNever;
    next_id_ = 0;
    for (size_t i = 0; i < when_.size(); ++i) {
      if (when_[i] < next_when_) {
        next_when_ = when_[i];
        next_id_ = i;
      }
    }
    stale_ = false;
  }

  Clock& clock_;
  std::vector<Event> events_;
  std::vector<uint64_t> when_;  // kNever: not armed; apart from events_ for a short scan
  // The earliest pending event, valid unless stale_ (kNever: none).
  mutable uint64_t next_when_ = kNever;
  mutable EventId next_id_ = 0;
  mutable bool stale_ = false;
};

}  // namespace rv785
