#include "frontend/run_end.h"

#include <array>

#include "core/text.h"

namespace rv785 {

namespace {

constexpr std::array<RunEndFacts, 11> kRunEnds{{
    {RunEnd::kUntilMet, "until", "the final step was met", 0},
    {RunEnd::kTimeLimit, "time_limit", "time limit reached", 0},
    {RunEnd::kLeft, "left", "left", 0},
    {RunEnd::kWindowClosed, "closed", "window closed", 0},
    {RunEnd::kProgramExited, "exited", "the program exited", 0},
    {RunEnd::kHalted, "halted", "halted (HLT with interrupts disabled)", 4},
    {RunEnd::kStopped, "stopped", "stopped by the debugger", 5},
    {RunEnd::kPoweredOff, "powered_off", "the power is off", 6},
    {RunEnd::kInterrupted, "interrupted", "interrupted by a signal", 7},
    {RunEnd::kStepFailed, "step_failed", "a step could not be done", kStatusBadInput},
    {RunEnd::kHardwareRule, "hardware_rule", "stopped at a broken hardware rule", 8},
}};

}  // namespace

std::span<const RunEndFacts> run_ends() {
  return kRunEnds;
}

const RunEndFacts& facts_of(RunEnd end) {
  return kRunEnds[static_cast<size_t>(end)];
}

int exit_status(RunEnd end, bool steps_left) {
  const int status = facts_of(end).status;
  return status == 0 && steps_left ? kStatusStepsLeft : status;
}

std::vector<ExitStatusRow> exit_status_rows() {
  std::string ends_well;  // the words of the ends with status 0
  for (const RunEndFacts& f : kRunEnds)
    if (f.status == 0) ends_well += (ends_well.empty() ? "" : ", ") + std::string(f.word);
  std::vector<ExitStatusRow> rows{
      {0, format("the run met its final --until step; or, with none, ran to its time limit, was "
                 "left or its --exec program exited (%s)",
                 ends_well.c_str())},
      {kStatusFailed, "the emulator itself failed"},
      {kStatusBadInput,
       "bad usage or input: an option, the configuration, a file or a step refused "
       "(step_failed)"},
      {kStatusStepsLeft, "steps left undone: the time limit came first, keys stayed untyped"}};
  for (const RunEndFacts& f : kRunEnds)
    if (f.status > kStatusStepsLeft)
      rows.push_back({f.status, format("%s (%s)", std::string(f.description).c_str(),
                                       std::string(f.word).c_str())});
  return rows;
}

std::string exit_status_table() {
  std::string table;
  for (const ExitStatusRow& row : exit_status_rows())
    table += format("  %d  %s\n", row.status, row.meaning.c_str());
  return table;
}

}  // namespace rv785
