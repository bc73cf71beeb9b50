// Command lines of this build's rv785 command, for the test programs that are
// given its path (RV785_COMMAND) and the firmware image (RV785_FIRMWARE_IMAGE).
#pragma once
#include <string>
#include <vector>

#include "support/host_command.h"

namespace rv785::test {

// "rv785 run --rom <firmware image> <args>", for run_command: `args` as given,
// quoted by the caller where they need it.
inline std::string rv785_run(const std::string& args) {
  return shell_quoted(RV785_COMMAND) + " run --rom " + shell_quoted(RV785_FIRMWARE_IMAGE) + " " +
         args;
}

// rv785 with these arguments, each quoted, run to its end with its standard
// error kept apart.
inline CommandResult run_rv785(const std::vector<std::string>& args) {
  std::string command = shell_quoted(RV785_COMMAND);
  for (const std::string& a : args) command += ' ' + shell_quoted(a);
  return run_command(command, StandardError::kApart);
}

}  // namespace rv785::test
