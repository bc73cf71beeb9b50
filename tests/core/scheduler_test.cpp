#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rv785 {
namespace {

TEST(Scheduler, ArmingLowersTheDeadlineAndEventsFireInTimeThenRegistrationOrder) {
  Clock clock;
  Scheduler s(clock);
  std::vector<std::string> fired;
  const auto a = s.add_event("a", [&] { fired.push_back("a"); });
  const auto b = s.add_event("b", [&] { fired.push_back("b"); });
  const auto c = s.add_event("c", [&] { fired.push_back("c"); });
  clock.deadline = 1000;
  s.schedule(c, 500);
  EXPECT_EQ(clock.deadline, 500u);
  s.schedule(b, 300);
  s.schedule(a, 300);
  EXPECT_EQ(clock.deadline, 300u);
  s.schedule(a, 900);  // re-arming moves it; the deadline is not raised
  EXPECT_EQ(clock.deadline, 300u);
  EXPECT_EQ(s.next_time(), 300u);
  clock.now = 299;
  s.run_due();
  EXPECT_TRUE(fired.empty());
  clock.now = 950;
  s.run_due();
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(s.next_time(), Scheduler::kNever);
}

TEST(Scheduler, AnEventThatArmsAnotherAlreadyDueRunsItTooAndCancelWorks) {
  Clock clock;
  Scheduler s(clock);
  std::vector<int> fired;
  Scheduler::EventId second = 0;
  const auto first = s.add_event("first", [&] {
    fired.push_back(1);
    s.schedule(second, clock.now);
  });
  second = s.add_event("second", [&] { fired.push_back(2); });
  const auto third = s.add_event("third", [&] { fired.push_back(3); });
  s.schedule(first, 10);
  s.schedule(third, 10);
  s.cancel(third);
  EXPECT_FALSE(s.pending(third));
  clock.now = 10;
  s.run_due();
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

// The earliest event is kept rather than searched for: moving it later,
// cancelling it or firing it must hand the place to the next one, and an
// event armed at the same time as the earliest one goes before it only if it
// was registered first.
TEST(Scheduler, TheEarliestEventFollowsEveryChange) {
  Clock clock;
  Scheduler s(clock);
  const auto a = s.add_event("a", [] {});
  const auto b = s.add_event("b", [] {});
  const auto c = s.add_event("c", [] {});
  struct Step {
    enum { kSchedule, kCancel } what;
    Scheduler::EventId id;
    uint64_t when;
    uint64_t next;  // next_time() afterwards, worked out by hand
  };
  const Step steps[] = {
      {Step::kSchedule, b, 50, 50},   {Step::kSchedule, c, 40, 40},
      {Step::kSchedule, c, 70, 50},   // the earliest moved later: b is first again
      {Step::kCancel, b, 0, 70},      // the earliest cancelled: c remains
      {Step::kSchedule, a, 70, 70},   {Step::kCancel, c, 0, 70},
      {Step::kCancel, a, 0, Scheduler::kNever},
      {Step::kSchedule, a, 20, 20},   {Step::kSchedule, a, 10, 10},
  };
  for (const Step& step : steps) {
    if (step.what == Step::kSchedule)
      s.schedule(step.id, step.when);
    else
      s.cancel(step.id);
    EXPECT_EQ(s.next_time(), step.next) << "after the step for event " << step.id;
  }
  // b and c at a's time: c fires after a, b (registered between them) too.
  std::vector<std::string> fired;
  Scheduler order(clock);
  const auto x = order.add_event("x", [&] { fired.push_back("x"); });
  const auto y = order.add_event("y", [&] { fired.push_back("y"); });
  const auto z = order.add_event("z", [&] { fired.push_back("z"); });
  order.schedule(z, 5);
  order.schedule(y, 5);
  order.schedule(x, 5);
  clock.now = 5;
  order.run_due();
  EXPECT_EQ(fired, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(order.next_time(), Scheduler::kNever);
}

TEST(Scheduler, SnapshotKeepsPendingTimes) {
  Clock clock;
  Scheduler s(clock);
  const auto a = s.add_event("a", [] {});
  s.add_event("b", [] {});
  s.schedule(a, 1234);
  std::vector<uint8_t> bytes;
  StateWriter out(bytes);
  s.save_state(out);
  Scheduler other(clock);
  other.add_event("a", [] {});
  other.add_event("b", [] {});
  StateReader in(bytes);
  other.load_state(in);
  EXPECT_EQ(other.when(a), 1234u);
  EXPECT_EQ(other.next_time(), 1234u);
  EXPECT_EQ(other.name(a), "a");
  Scheduler fewer(clock);
  fewer.add_event("a", [] {});
  StateReader again(bytes);
  EXPECT_THROW(fewer.load_state(again), SnapshotError);
}

}  // namespace
}  // namespace rv785
