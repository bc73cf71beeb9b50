#include "frontend/run_steps.h"

#include "core/host_file.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/text.h"
#include "debug/command_line.h"

namespace rv785 {

namespace {

constexpr std::array<std::pair<RunStep::Kind, std::string_view>, 7> kWords{{
    {RunStep::Kind::kExpect, "expect"},
    {RunStep::Kind::kType, "type"},
    {RunStep::Kind::kUntil, "until"},
    {RunStep::Kind::kKeyAt, "key-at"},
    {RunStep::Kind::kFault, "fault"},
    {RunStep::Kind::kScreenshot, "screenshot"},
    {RunStep::Kind::kWait, "wait"},
}};

// The longest script the run reads: a step file, not a data file.
constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;

}  // namespace

std::string_view step_word(RunStep::Kind kind) {
  for (const auto& [k, word] : kWords)
    if (k == kind) return word;
  return "?";
}

std::string step_name(const RunStep& step) {
  const std::string quoted = "\"" + step.argument + "\"";
  if (step.origin.starts_with("--")) return step.origin + " " + quoted;
  return step.origin + ": " + std::string(step_word(step.kind)) + " " + quoted;
}

RunStep parse_step(RunStep::Kind kind, std::string argument, std::string origin) {
  RunStep step;
  step.kind = kind;
  step.argument = std::move(argument);
  step.origin = std::move(origin);
  const std::string& a = step.argument;
  const std::string word(step_word(kind));
  if (a.empty()) throw RunStepError(step.origin + ": " + word + " needs an argument");
  try {
    switch (kind) {
      case RunStep::Kind::kExpect:
      case RunStep::Kind::kUntil:
        step.text.emplace(a);
        break;
      case RunStep::Kind::kType:
        step.keys = parse_typed_key_texts(a);
        break;
      case RunStep::Kind::kKeyAt: {
        const auto [seconds, key] = debug::parse_key_at(a);
        step.seconds = seconds;
        step.key = key;
        break;
      }
      case RunStep::Kind::kWait: {
        const auto seconds = parse_seconds(a);
        if (!seconds) throw RunStepError("wait takes 0-86400 seconds, not \"" + a + "\"");
        step.seconds = *seconds;
        break;
      }
      case RunStep::Kind::kFault:
      case RunStep::Kind::kScreenshot:
        break;
    }
  } catch (const std::exception& e) {
    throw RunStepError(step.origin + ": " + e.what());
  }
  return step;
}

std::vector<RunStep> parse_step_script(std::string_view text, const std::string& name) {
  std::vector<RunStep> steps;
  unsigned number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string origin = name + ":" + std::to_string(number);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    const size_t gap = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, gap);
    std::string argument;
    if (gap != std::string_view::npos) {
      const size_t from = line.find_first_not_of(" \t", gap);
      if (from != std::string_view::npos) argument = std::string(line.substr(from));
    }
    const auto known =
        std::find_if(kWords.begin(), kWords.end(), [&](const auto& w) { return w.second == word; });
    if (known == kWords.end())
      throw RunStepError(origin + ": no step \"" + std::string(word) +
                         "\" (expect, type, until, key-at, fault, screenshot, wait)");
    steps.push_back(parse_step(known->first, std::move(argument), origin));
  }
  check_step_order(steps);
  return steps;
}

std::vector<RunStep> read_step_script(const std::filesystem::path& file) {
  std::string text;
  try {
    text = read_input_text(
        file, {.what = "script", .max_bytes = kMaxScriptBytes, .stream = true});
  } catch (const HostFileError& e) {
    throw RunStepError(std::string("--script: ") + e.what());
  }
  return parse_step_script(text, file.string());
}

void check_step_order(const std::vector<RunStep>& steps) {
  for (size_t i = 0; i + 1 < steps.size(); ++i)
    if (steps[i].kind == RunStep::Kind::kUntil)
      throw RunStepError(steps[i + 1].origin + ": " + std::string(step_word(steps[i + 1].kind)) +
                         " after until (" + steps[i].origin + "), which ends the run");
}

}  // namespace rv785
