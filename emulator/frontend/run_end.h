#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rv785 {

// How a run of `rv785 run` ended. Each way has one word (the report's
// "exit"), one description (the line a front end prints at the end) and one
// exit status of the command; run_ends() lists them all, for the report, the
// front ends, --help and the user guide alike. A new way of ending is one
// more value here and one more row of the table in run_end.cpp.
enum class RunEnd : uint8_t {
  kUntilMet,       // the final --until step was met
  kTimeLimit,      // the time limit ran out
  kLeft,           // the user left the terminal or the window (the leave key or hot key)
  kWindowClosed,   // the user closed the window
  kProgramExited,  // the --exec program exited: the DOS stand-in halts after it
  kHalted,         // HLT with interrupts disabled: nothing but an NMI wakes the CPU
  kStopped,        // a --break, the debugger or GDB stopped the run
  kPoweredOff,     // a power cut that does not end: the power stayed off
  kInterrupted,    // SIGINT or SIGTERM, at the next instruction boundary
  kStepFailed,     // a step could not be done (a fault the machine cannot take)
  kHardwareRule,   // --hardware-rules strict: the running code broke a chip's rule
};

struct RunEndFacts {
  RunEnd end;
  std::string_view word;         // the report's "exit"
  std::string_view description;  // for people
  int status;                    // the exit status of rv785 run
};

// Every way a run ends, in the order of the enum.
std::span<const RunEndFacts> run_ends();
const RunEndFacts& facts_of(RunEnd end);

// The statuses that belong to no single way of ending: steps left undone when
// the run ended otherwise well (a time limit before the last step, keys still
// untyped), options or input refused (before the machine exists, or a file
// the run cannot write), and a failure of the emulator itself.
inline constexpr int kStatusStepsLeft = 3;
inline constexpr int kStatusBadInput = 2;
inline constexpr int kStatusFailed = 1;

// The exit status of a run that ended as `end` with steps left undone or not.
int exit_status(RunEnd end, bool steps_left);

// The exit statuses for people, one row a status in rising order: for
// rv785 run --help and the user guide (exit_status_table(), "  N  what" a
// line) and the manual page.
struct ExitStatusRow {
  int status;
  std::string meaning;
};
std::vector<ExitStatusRow> exit_status_rows();
std::string exit_status_table();

}  // namespace rv785
