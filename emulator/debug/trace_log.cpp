#include "debug/trace_log.h"

namespace rv785::debug {

TraceWindow::TraceWindow(Machine& machine, const std::optional<FaultTrigger>& from,
                         const std::optional<FaultTrigger>& until) {
  state_->started = !from;
  if (until) machine.faults().watch(*until, [state = state_] { state->ended = true; });
  if (from) machine.faults().watch(*from, [state = state_] { state->started = true; });
}

TraceLog::TraceLog(const std::filesystem::path& path, const std::string& what,
                   const TraceWindow* window, uint64_t max_bytes, Notice notice)
    : file_(std::make_unique<OutputFile>(path, what)),
      name_(file_->name()),
      window_(window),
      max_bytes_(max_bytes),
      notice_(std::move(notice)) {}

TraceLog::TraceLog(std::ostream& out, const std::string& what, const TraceWindow* window,
                   uint64_t max_bytes, Notice notice)
    : stream_(&out),
      name_(what),
      window_(window),
      max_bytes_(max_bytes),
      notice_(std::move(notice)) {}

void TraceLog::write(std::string_view line) {
  if (!recording()) return;
  if (line.size() > max_bytes_ - written_) {
    stopped_ = true;
    if (notice_)
      notice_(name_ + " reached --trace-max-bytes (" + std::to_string(max_bytes_) +
              " bytes): the trace stops there; the run goes on");
    return;
  }
  if (file_) {
    try {
      file_->write(line);
    } catch (const HostFileError& e) {
      // Kept for finish(), which fails the run's end with it; the trace
      // stops, the run goes on.
      stopped_ = true;
      failure_ = e.what();
      return;
    }
  } else {
    *stream_ << line;
  }
  written_ += line.size();
}

void TraceLog::finish() {
  if (!failure_.empty()) throw HostFileError(failure_);
  if (file_) {
    file_->commit();
  } else if (!stream_->flush()) {
    throw HostFileError("cannot write the " + name_);
  }
}

}  // namespace rv785::debug
