// The run's traces (every instruction, --trace; the interrupt log,
// --trace-ints) and their bounds: when they record, and how much.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/host_file.h"
#include "machine/fault_injection.h"
#include "machine/machine.h"

namespace rv785::debug {

// The stretch of the run the traces record: from the moment `from` names
// (none: the start) to the moment `until` names (none: the end), each a
// fault trigger watched by the machine's fault injector, a time counting
// from when the window is made. The trace records the instruction at the
// start and stops before the one at the end; an end reached first closes the
// window for good, whenever the start comes.
class TraceWindow {
 public:
  TraceWindow(Machine& machine, const std::optional<FaultTrigger>& from,
              const std::optional<FaultTrigger>& until);
  bool open() const { return state_->started && !state_->ended; }

 private:
  // Shared with the injector's watches, which may outlive the window.
  struct State {
    bool started = false, ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The biggest trace file a run writes unless told otherwise: 1 GB (2^30
// bytes), some 40 virtual seconds of an instruction trace.
inline constexpr uint64_t kDefaultTraceBytes = uint64_t{1} << 30;

// One trace's output: whole lines, kept while its window is open and until
// `max_bytes` are written; the line that would pass the bound is not
// written, and the trace stops there with one notice (the run goes on). Into
// a file (OutputFile: a regular file is replaced whole by finish(), a device
// or pipe written as the run goes) or into a stream of the run (stderr).
class TraceLog {
 public:
  // The notice's text: "trace file PATH reached --trace-max-bytes (N bytes):
  // the trace stops there; the run goes on".
  using Notice = std::function<void(const std::string&)>;

  // `what` names the output in messages ("trace file"); throws HostFileError
  // when the file cannot be written.
  TraceLog(const std::filesystem::path& path, const std::string& what, const TraceWindow* window,
           uint64_t max_bytes, Notice notice);
  TraceLog(std::ostream& out, const std::string& what, const TraceWindow* window,
           uint64_t max_bytes, Notice notice);

  // Whether a line written now is kept: the window open, the bound not
  // reached, no write failed.
  bool recording() const { return !stopped_ && (!window_ || window_->open()); }
  void write(std::string_view line);
  // The trace is complete: the file closed and in place. Throws HostFileError
  // naming the file when it, or a write before, failed (the previous file is
  // then kept and no temporary file left).
  void finish();
  uint64_t bytes_written() const { return written_; }

 private:
  std::unique_ptr<OutputFile> file_;
  std::ostream* stream_ = nullptr;
  std::string name_;
  const TraceWindow* window_;
  uint64_t max_bytes_;
  Notice notice_;
  uint64_t written_ = 0;
  bool stopped_ = false;
  std::string failure_;
};

}  // namespace rv785::debug
