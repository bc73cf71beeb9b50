#include "frontend/step_runner.h"

#include "frontend/render/display_screenshot.h"

namespace rv785 {

namespace {

// The video functions that only read or move the cursor: after them the
// screen stands as before (set and read the cursor, read a character, read
// the mode).
bool video_function_writes(uint8_t ah) {
  return ah != 0x02 && ah != 0x03 && ah != 0x08 && ah != 0x0F;
}

}  // namespace

StepRunner::StepRunner(Machine& machine, std::vector<RunStep> steps, const FirmwareMap* map)
    : machine_(machine), steps_(std::move(steps)), map_(map), progress_(steps_.size()) {
  machine_.set_interrupt_watch([this](const Cpu& cpu, uint8_t vector, InterruptSource source) {
    if (source == InterruptSource::kSoftware)
      on_interrupt(vector, static_cast<uint8_t>(cpu.regs().ax >> 8));
  });
  if (!steps_.empty()) begin(0);
}

StepRunner::~StepRunner() {
  machine_.set_interrupt_watch(nullptr);
}

// Only the watch, inside a run, needs the machine stopped: between runs the
// run calls act() before it goes on anyway.
void StepRunner::want_stop() {
  if (!in_run_ || stop_wanted_) return;
  stop_wanted_ = true;
  machine_.request_stop();
}

bool StepRunner::take_stop() {
  const bool wanted = stop_wanted_;
  stop_wanted_ = false;
  return wanted;
}

// Called at the INT instruction, before the handler runs: the screen stands
// as the calls before this one left it.
void StepRunner::on_interrupt(uint8_t vector, uint8_t ah) {
  in_run_ = true;
  if (vector == 0x10 || vector == 0x13) key_wait_.work();
  if (vector == 0x10 || vector == 0x16) {
    if (video_written_ && looking()) look();
    if (vector == 0x10) video_written_ = video_function_writes(ah);
  }
  if (vector == 0x16 && current(RunStep::Kind::kType) && !key_due_ &&
      key_wait_.waiting(machine_, ah)) {
    key_due_ = true;
    want_stop();
  }
  in_run_ = false;
}

void StepRunner::look() {
  video_written_ = false;
  if (!output_.look(machine_.display().screen())) return;
  if (looking() && output_.shows_new(*steps_[next_].text)) done(next_);
}

void StepRunner::slice_ended() {
  if (looking()) look();
}

uint64_t StepRunner::next_moment() const {
  return current(RunStep::Kind::kWait) || current(RunStep::Kind::kKeyAt) ? moment_ : ~uint64_t{0};
}

void StepRunner::begin(size_t index) {
  next_ = index;
  if (index >= steps_.size()) return;
  const RunStep& step = steps_[index];
  const uint64_t now = machine_.clock().now;
  progress_[index].began = now;
  switch (step.kind) {
    case RunStep::Kind::kExpect:
    case RunStep::Kind::kUntil:
      output_.start(machine_.display().screen());
      video_written_ = false;
      break;
    case RunStep::Kind::kType:
      if (step.keys.empty()) done(index);
      break;
    case RunStep::Kind::kWait:
    case RunStep::Kind::kKeyAt:
      moment_ = static_cast<uint64_t>(step.seconds * machine_.clock().cpu_hz) +
                (step.kind == RunStep::Kind::kWait ? now : 0);
      want_stop();  // the run's slices end at the moment from now on
      break;
    case RunStep::Kind::kFault:
    case RunStep::Kind::kScreenshot:
      want_stop();  // they act on the machine: between two runs
      break;
  }
}

void StepRunner::done(size_t index) {
  progress_[index].done = machine_.clock().now;
  if (steps_[index].kind == RunStep::Kind::kUntil) {
    goal_met_ = true;
    next_ = index + 1;
    want_stop();
    return;
  }
  begin(index + 1);
}

void StepRunner::act() {
  if (key_due_ && current(RunStep::Kind::kType)) {
    key_due_ = false;
    StepProgress& p = progress_[next_];
    const KeyStroke& k = steps_[next_].keys[p.keys_typed++].stroke;
    machine_.keyboard().stroke(k.key, k.modifiers.shift, k.modifiers.ctrl, k.modifiers.alt);
    key_wait_.typed();
    if (p.keys_typed == steps_[next_].keys.size()) done(next_);
  }
  key_due_ = false;
  const uint64_t now = machine_.clock().now;
  while (steps_left() && !failed()) {
    const RunStep& step = steps_[next_];
    if (step.kind == RunStep::Kind::kFault) {
      try {
        machine_.faults().arm(parse_fault(step.argument, map_));
      } catch (const std::exception& e) {
        progress_[next_].failure = e.what();
        failure_ = step.origin + ": " + e.what();
        return;
      }
    } else if (step.kind == RunStep::Kind::kScreenshot) {
      try {
        save_monitor_screenshot(machine_.display(), step.argument);
      } catch (const std::exception& e) {
        progress_[next_].failure = e.what();
        failure_ = step.origin + ": " + e.what();
        return;
      }
    } else if (step.kind == RunStep::Kind::kKeyAt && now >= moment_) {
      machine_.keyboard().stroke(step.key);
    } else if (!(step.kind == RunStep::Kind::kWait && now >= moment_)) {
      return;  // it waits for the screen, the program or the time
    }
    done(next_);
  }
}

std::string StepRunner::untyped_keys() const {
  std::string text;
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].kind != RunStep::Kind::kType || progress_[i].done) continue;
    std::string keys;
    for (size_t k = progress_[i].keys_typed; k < steps_[i].keys.size(); ++k)
      keys += steps_[i].keys[k].text;
    if (!text.empty()) text += ", ";
    text += "\"" + keys + "\" (" + steps_[i].origin + ")";
  }
  return text;
}

}  // namespace rv785
