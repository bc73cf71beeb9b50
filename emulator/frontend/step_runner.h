#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/key_wait.h"
#include "frontend/run_steps.h"
#include "frontend/screen_output.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785 {

// Where a step stands: the clock it began at, the clock it was done at (met,
// its last key typed, waited), and for a type step how many keys are typed.
struct StepProgress {
  std::optional<uint64_t> began, done;
  size_t keys_typed = 0;
  std::string failure;  // why the step could not be done
};

// Runs the steps of a scripted run on a machine, one after the other. It
// looks at the machine only when the screen, the keyboard or the program's
// waiting can change: it watches the interrupt entries (a video call may have
// written the screen, a keyboard call may wait for a key, a disk call is
// work), and the run looks once more after each slice of it (slice_ended(),
// for programs that write display memory themselves). Nothing of it runs
// between those moments, so a scripted run goes as fast as a plain one.
//
// When a step needs the machine stopped (a key to type, a step that acts),
// its watch asks for a stop at the next instruction boundary; the run then
// calls act(), which does it.
class StepRunner {
 public:
  // Watches `machine` from now until it is destroyed. `map` names the
  // firmware's labels for fault steps (null: none).
  StepRunner(Machine& machine, std::vector<RunStep> steps, const FirmwareMap* map);
  ~StepRunner();
  StepRunner(const StepRunner&) = delete;
  StepRunner& operator=(const StepRunner&) = delete;

  // Between two runs: the key due, the steps that act at once, the timed
  // steps whose moment has come.
  void act();
  // Whether the last stop of the run was asked for by this runner (once).
  bool take_stop();
  // After each slice of the run: a look at the screen.
  void slice_ended();
  // The clock the next run must stop at for a timed step (~0: none).
  uint64_t next_moment() const;

  bool goal_met() const { return goal_met_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // Whether a step is not done.
  bool steps_left() const { return next_ < steps_.size(); }
  const std::vector<RunStep>& steps() const { return steps_; }
  const std::vector<StepProgress>& progress() const { return progress_; }
  // The keys not typed yet, as written ("RAMPATCH\r"), each type step's with
  // its origin; empty when every key was typed.
  std::string untyped_keys() const;

 private:
  void on_interrupt(uint8_t vector, uint8_t ah);
  void look();
  void begin(size_t index);
  void done(size_t index);
  void want_stop();
  bool current(RunStep::Kind kind) const {
    return next_ < steps_.size() && steps_[next_].kind == kind;
  }
  bool looking() const { return current(RunStep::Kind::kExpect) || current(RunStep::Kind::kUntil); }

  Machine& machine_;
  std::vector<RunStep> steps_;
  const FirmwareMap* map_;
  std::vector<StepProgress> progress_;
  size_t next_ = 0;      // the step under way
  uint64_t moment_ = 0;  // a wait's or key-at's clock
  ScreenOutput output_;
  KeyWait key_wait_;
  bool key_due_ = false;  // the program waits: type the next key
  bool stop_wanted_ = false;
  bool in_run_ = false;        // the watch is under way, inside a run of the machine
  bool video_written_ = true;  // a video call that may write came since the last look
  bool goal_met_ = false;
  std::string failure_;
};

}  // namespace rv785
