// Running a host program from a test: its exit code and what it printed.
#pragma once

#include <string>
#include <string_view>

namespace rv785::test {

struct CommandResult {
  int exit_code = -1;  // -1: the command did not exit normally
  std::string out;     // standard output, with standard error in it when merged
  std::string err;     // standard error when kept apart
};

enum class StandardError { kMerged, kApart };

// Runs a command line through the shell and waits for it to end.
CommandResult run_command(const std::string& command_line,
                          StandardError standard_error = StandardError::kMerged);

// The word in single quotes for a shell command line; throws std::invalid_argument
// if it holds a single quote itself.
std::string shell_quoted(std::string_view word);

}  // namespace rv785::test
