#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devices/keyboard_layout.h"
#include "frontend/screen_output.h"
#include "frontend/typed_keys.h"

namespace rv785 {

// One step of a scripted run, from the command line (--expect, --type,
// --until) or a line of a --script file. Steps run one after the other, each
// once the one before it is done:
//   expect TEXT      until TEXT appears in output written since the step began
//   type KEYS        each key typed when the program waits for one
//   until TEXT       as expect, and the run ends there: the final step
//   key-at S:KEY     a tap of KEY at S seconds of virtual time (at once when past)
//   fault TEXT       a fault armed (docs/faults.md); times count from this step
//   screenshot FILE  a PNG of the monitor's picture
//   wait SECONDS     that much virtual time
struct RunStep {
  enum class Kind { kExpect, kType, kUntil, kKeyAt, kFault, kScreenshot, kWait };
  Kind kind = Kind::kExpect;
  std::string argument;            // as written
  std::string origin;              // where it was given, for messages: "--type", "ci.steps:4"
  std::optional<ScreenText> text;  // expect, until
  std::vector<TypedKey> keys;      // type
  double seconds = 0;              // wait: how long; key-at: when
  Key key = Key::kEnter;           // key-at
};

// A step, a script line or the steps' order refused, with the one-line reason.
class RunStepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The word of a step kind as a script writes it ("key-at").
std::string_view step_word(RunStep::Kind kind);
// The step as its messages name it: --until "bytes free", ci.steps:4: type "dir\r".
std::string step_name(const RunStep& step);

// The step of a kind with its argument; `origin` leads the message of a
// RunStepError. A fault's text is checked where the run arms it (its labels
// need the firmware's map).
RunStep parse_step(RunStep::Kind kind, std::string argument, std::string origin);

// The steps of a script, one a line: a step word, blanks, the argument to the
// end of the line, taken as it stands (a CR before the line end aside). Empty
// lines and lines whose first non-blank is '#' are skipped. A malformed line
// throws RunStepError "FILE:N: reason".
std::vector<RunStep> read_step_script(const std::filesystem::path& file);
std::vector<RunStep> parse_step_script(std::string_view text, const std::string& name);

// Refuses steps after an until step: it ends the run.
void check_step_order(const std::vector<RunStep>& steps);

}  // namespace rv785
