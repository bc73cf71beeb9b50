#include "frontend/instruction_trace.h"

#include <string>

#include "core/text.h"
#include "cpu/cpu.h"
#include "machine/inspect.h"

namespace rv785 {

TraceWriter::TraceWriter(Machine& machine, debug::TraceLog& log) : machine_(machine), log_(log) {
  machine_.cpu().set_trace([this](const Cpu&) { record(); });
}

TraceWriter::~TraceWriter() {
  if (hooked_) machine_.cpu().set_trace(nullptr);
}

void TraceWriter::record() {
  if (!log_.recording()) return;
  // A repeated string instruction resumed after an interrupt or a stop of the
  // run is the same instruction: one line.
  const uint64_t count = machine_.cpu().instructions();
  if (recorded_ && count == last_count_) return;
  recorded_ = true;
  last_count_ = count;
  const CpuRegisters& r = machine_.cpu().regs();
  int length = 0;
  std::string line = std::to_string(machine_.clock().now);
  line += format(" %04X:%04X ", r.cs, r.ip);
  line += disassemble_at(machine_.bus(), r, &length);
  line += '\n';
  log_.write(line);
}

void TraceWriter::finish() {
  machine_.cpu().set_trace(nullptr);
  hooked_ = false;
  log_.finish();
}

}  // namespace rv785
