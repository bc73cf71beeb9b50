#pragma once
#include <cstdint>

#include "debug/trace_log.h"
#include "machine/machine.h"

namespace rv785 {

// --trace: one line per instruction executed ("<clock> CS:IP <instruction>"),
// read through Bus::peek so that tracing never changes what it looks at,
// into a trace log (debug/trace_log.h: its window, its bound, its file
// replaced whole at the end or a device written as the run goes).
class TraceWriter {
 public:
  // Hooks into the machine's CPU; `log` must outlive the writer.
  TraceWriter(Machine& machine, debug::TraceLog& log);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  // Unhooks, and finishes the log; throws HostFileError when it could not be
  // written.
  void finish();
  // The line of the instruction at CS:IP (the hook's call before each one).
  void record();

 private:
  Machine& machine_;
  debug::TraceLog& log_;
  bool recorded_ = false, hooked_ = true;
  uint64_t last_count_ = 0;
};

}  // namespace rv785
