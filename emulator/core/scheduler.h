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
    events_.push_back({std::move(name), std::move(fire), kNever});
    return events_.size() - 1;
  }

  void schedule(EventId id, uint64_t when) {
    events_[id].when = when;
    if (when < clock_.deadline) clock_.deadline = when;
  }
  void cancel(EventId id) { events_[id].when = kNever; }
  void cancel_all() {
    for (auto& e : events_) e.when = kNever;
  }
  bool pending(EventId id) const { return events_[id].when != kNever; }
  uint64_t when(EventId id) const { return events_[id].when; }
  const std::string& name(EventId id) const { return events_[id].name; }
  size_t events() const { return events_.size(); }

  uint64_t next_time() const {
    uint64_t t = kNever;
    for (const auto& e : events_) t = std::min(t, e.when);
    return t;
  }

  // Fires every event due at or before the current time, earliest first; an
  // event may arm itself or others again, and those fire too if already due.
  void run_due() {
    for (;;) {
      size_t best = events_.size();
      for (size_t i = 0; i < events_.size(); ++i)
        if (events_[i].when <= clock_.now &&
            (best == events_.size() || events_[i].when < events_[best].when))
          best = i;
      if (best == events_.size()) return;
      events_[best].when = kNever;
      events_[best].fire();
    }
  }

  void save_state(StateWriter& out) const override {
    out.tag("SCHD");
    out.put<uint64_t>(events_.size());
    for (const auto& e : events_) out.put(e.when);
  }
  void load_state(StateReader& in) override {
    in.tag("SCHD");
    if (in.get<uint64_t>() != events_.size())
      throw SnapshotError("snapshot was taken on a machine with other devices");
    for (auto& e : events_) in.get(e.when);
  }

 private:
  struct Event {
    std::string name;
    std::function<void()> fire;
    uint64_t when;
  };
  Clock& clock_;
  std::vector<Event> events_;
};

}  // namespace rv785
