#include "frontend/run_control.h"

namespace rv785 {

RunControl::RunControl(Machine& machine, debug::DebugRun* debug, debug::MonitorServer* server)
    : machine_(machine), debug_(debug), server_(server) {
  if (server_) socket_monitor_ = std::make_unique<debug::Monitor>(debug_->debugger());
}

bool RunControl::held() const {
  return !hold_.empty() || (server_ && server_->held());
}

std::string RunControl::held_by() const {
  if (!hold_.empty()) return hold_;
  return held() ? "stopped by a monitor client" : "";
}

void RunControl::hold(std::string why) {
  hold_ = std::move(why);
}

void RunControl::release() {
  hold_.clear();
  if (server_) server_->release();
}

RunResult RunControl::frame(uint64_t clocks, bool may_run) {
  just_stopped_ = false;
  if (server_) server_->serve(*socket_monitor_, 0);
  if (!may_run || held() || quit() || clocks == 0) return {StopReason::kTimeLimit, 0};
  if (!debug_) return machine_.run_for(clocks);
  const RunResult r = debug_->run(std::nullopt, clocks);
  if (r.reason == StopReason::kStopped && !debug_->gdb_killed()) {
    just_stopped_ = true;
    hold_ = "stopped at " + debug_->last_stop();
    if (server_) server_->stopped(hold_);
  }
  // Another watch's stop (none the front ends set) is no end of the run.
  if (r.reason == StopReason::kCondition) return {StopReason::kTimeLimit, r.clocks};
  return r;
}

}  // namespace rv785
