// The steps of a scripted run as a --script file gives them: each line's
// step, the lines skipped, and malformed lines refused in one line naming
// the file and the line's number.
#include "frontend/run_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rv785 {
namespace {

TEST(StepScript, EachLineIsAStepWithItsArgumentAsWritten) {
  const std::vector<RunStep> steps = parse_step_script(
      "# the update\n"
      "expect A:\\>\n"
      "  type RAMPATCH\\r\r\n"
      "\n"
      "wait 2.5\n"
      "key-at 30:enter\n"
      "fault power-cut@2\n"
      "screenshot shot.png\n"
      "expect  two  spaces \n"
      "until bytes free",
      "ci.steps");
  ASSERT_EQ(steps.size(), 8u);
  struct Expected {
    RunStep::Kind kind;
    const char* argument;
    const char* origin;
  };
  const Expected expected[] = {
      {RunStep::Kind::kExpect, "A:\\>", "ci.steps:2"},
      {RunStep::Kind::kType, "RAMPATCH\\r", "ci.steps:3"},
      {RunStep::Kind::kWait, "2.5", "ci.steps:5"},
      {RunStep::Kind::kKeyAt, "30:enter", "ci.steps:6"},
      {RunStep::Kind::kFault, "power-cut@2", "ci.steps:7"},
      {RunStep::Kind::kScreenshot, "shot.png", "ci.steps:8"},
      {RunStep::Kind::kExpect, "two  spaces ", "ci.steps:9"},
      {RunStep::Kind::kUntil, "bytes free", "ci.steps:10"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].kind, expected[i].kind);
    EXPECT_EQ(steps[i].argument, expected[i].argument);
    EXPECT_EQ(steps[i].origin, expected[i].origin);
  }
  EXPECT_EQ(steps[1].keys.size(), 9u);  // R A M P A T C H Enter
  EXPECT_EQ(steps[1].keys.back().text, "\\r");
  EXPECT_EQ(steps[2].seconds, 2.5);
  EXPECT_EQ(steps[3].seconds, 30.0);
  EXPECT_EQ(steps[3].key, Key::kEnter);
}

TEST(StepScript, AMalformedLineIsRefusedNamingItsNumber) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"expect A\nwiat 2\n",
       "s:2: no step \"wiat\" (expect, type, until, key-at, fault, screenshot, wait)"},
      {"expect\n", "s:1: expect needs an argument"},
      {"\n\ntype {F99}\n", "s:3: {F99}: no key named \"F99\""},
      {"wait -1\n", "s:1: wait takes 0-86400 seconds, not \"-1\""},
      {"wait nan\n", "s:1: wait takes 0-86400 seconds, not \"nan\""},
      {"key-at soon:enter\n", "s:1: --key-at \"soon:enter\": the time must be 0-86400 s"},
      {"until    \n", "s:1: until needs an argument"},
      {"until A\nexpect B\n", "s:2: expect after until (s:1), which ends the run"},
      {"expect \xE2\x82\xAC\n", "s:1: \"\xE2\x82\xAC\" has a character the screen cannot show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      parse_step_script(c.script, "s");
      ADD_FAILURE() << "taken";
    } catch (const RunStepError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace rv785
