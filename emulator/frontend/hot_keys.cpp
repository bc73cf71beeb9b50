#include "frontend/hot_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "debug/monitor.h"
#include "frontend/render/display_screenshot.h"
#include "frontend/savestate.h"

namespace rv785 {

namespace {

constexpr HotKey kHotKeys[] = {
    {HotAction::kDriveA, 'a', "A:"},       {HotAction::kDriveB, 'b', "B:"},
    {HotAction::kChange, 'c', "change"},   {HotAction::kCommit, 'w', "commit"},
    {HotAction::kReset, 'r', "reset"},     {HotAction::kPowerCycle, 'o', "power"},
    {HotAction::kScreenshot, 's', "shot"}, {HotAction::kPause, 'p', "pause"},
    {HotAction::kSaveState, 'v', "save"},  {HotAction::kMonitor, 'm', "monitor"},
    {HotAction::kLeave, 'q', "leave"},
};

}  // namespace

std::span<const HotKey> hot_keys() {
  return kHotKeys;
}

std::optional<HotAction> hot_action_for_letter(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const HotKey& k : kHotKeys)
    if (k.letter == c) return k.action;
  return std::nullopt;
}

std::string hot_key_menu_line() {
  std::string line;
  for (const HotKey& k : kHotKeys) {
    if (!line.empty()) line += "  ";
    line += k.letter;
    line += ' ';
    line += k.name;
  }
  return line;
}

std::vector<std::string> hot_key_menu_lines(const std::string& prefix, size_t width) {
  std::vector<std::string> lines{prefix};
  const std::string indent(prefix.size(), ' ');
  for (const HotKey& k : kHotKeys) {
    const std::string entry = std::string(1, k.letter) + " " + std::string(k.name);
    std::string& line = lines.back();
    const bool first = line.size() == prefix.size();
    if (!first && line.size() + 2 + entry.size() > width) lines.push_back(indent + entry);
    else line += (first ? "" : "  ") + entry;
  }
  return lines;
}

HotKeyActions::HotKeyActions(Machine& machine, HotKeySetup setup)
    : machine_(machine), setup_(std::move(setup)) {}

std::filesystem::path HotKeyActions::next_screenshot_path() const {
  std::error_code ec;
  for (unsigned n = 1;; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "rv785-screenshot-%03u.png", n);
    const std::filesystem::path path = setup_.screenshot_dir / name;
    if (!std::filesystem::exists(path, ec)) return path;
  }
}

std::string HotKeyActions::drive(unsigned n) {
  const std::string name = n == 0 ? "A:" : "B:";
  if (!machine_.floppy().drive(n).fitted()) return "no drive " + name;
  if (machine_.floppy().drive(n).diskette() != nullptr) {
    std::string line = name + " ejected";
    for (const std::string& note : machine_.eject_diskette(n)) line += "; " + note;
    return line;
  }
  const std::string& image = setup_.images[n];
  if (image.empty()) return "no image for " + name + " was given at start";
  try {
    machine_.insert_diskette(n, image, setup_.read_only[n]);
  } catch (const std::exception& e) {
    return name + " " + e.what();
  }
  return name + " " + image + " inserted";
}

std::string HotKeyActions::change(std::string_view answer) {
  const size_t first = answer.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "change: no drive and path given";
  answer.remove_prefix(first);
  const size_t blank = answer.find_first_of(" \t");
  std::string drive(answer.substr(0, blank));
  for (char& c : drive) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (drive.size() == 1) drive += ':';
  if (drive != "A:" && drive != "B:") return "change: \"" + drive + "\" is no drive (A: or B:)";
  std::string path(blank == std::string_view::npos ? "" : answer.substr(blank));
  path.erase(0, path.find_first_not_of(" \t"));
  path.erase(path.find_last_not_of(" \t") + 1);
  if (path.empty()) return "change " + drive + " needs a path";
  const unsigned n = drive == "A:" ? 0 : 1;
  if (!machine_.floppy().drive(n).fitted()) return "no drive " + drive;
  std::string line = drive + " " + path + " inserted";
  try {
    for (const std::string& note : machine_.change_diskette(n, path, false)) line += "; " + note;
  } catch (const std::exception& e) {
    return drive + " " + e.what();
  }
  return line;
}

std::string HotKeyActions::perform(HotAction action) {
  try {
    switch (action) {
      case HotAction::kDriveA:
        return drive(0);
      case HotAction::kDriveB:
        return drive(1);
      case HotAction::kCommit: {
        std::string line;
        for (const std::string& l : machine_.commit_diskettes(std::nullopt))
          line += (line.empty() ? "" : "; ") + l;
        return line;
      }
      case HotAction::kReset:
        machine_.hardware_reset();
        return "reset";
      case HotAction::kPowerCycle:
        machine_.power_on();
        return "power cycled";
      case HotAction::kScreenshot: {
        const std::filesystem::path path = next_screenshot_path();
        save_monitor_screenshot(machine_.display(), path);
        return "screenshot " + path.string();
      }
      case HotAction::kPause:
        paused_ = !paused_;
        return paused_ ? "paused" : "resumed";
      case HotAction::kSaveState: {
        const std::string path =
            setup_.save_state_path.empty() ? kDefaultSaveState : setup_.save_state_path;
        save_state_file(machine_, setup_.identity, path);
        return "state saved to " + path;
      }
      case HotAction::kChange:  // the front end asks, then calls change()
      case HotAction::kMonitor:
      case HotAction::kLeave:
        return "";
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

MonitorPane::MonitorPane(MonitorCommandRunner runner) : runner_(std::move(runner)) {}

void MonitorPane::type(char c) {
  if (c >= 0x20 && c <= 0x7E && input_.size() < kMaxInput) input_ += c;
}

void MonitorPane::backspace() {
  if (!input_.empty()) input_.pop_back();
}

void MonitorPane::add(std::string line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

MonitorPane::Result MonitorPane::enter() {
  if (input_.empty()) return Result::kClose;
  const std::string line = std::move(input_);
  input_.clear();
  back_ = 0;
  add("> " + line);
  switch (debug::Monitor::ending(line)) {
    case debug::Monitor::Ending::kContinue:
      return Result::kClose;
    case debug::Monitor::Ending::kQuit:
      return Result::kLeave;
    case debug::Monitor::Ending::kNone:
      break;
  }
  std::string output;
  try {
    output = runner_ ? runner_(line) : std::string(kNoMonitor);
  } catch (const std::exception& e) {
    output = e.what();
  }
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string part = output.substr(from, end - from);
    if (!part.empty() && part.back() == '\r') part.pop_back();
    add(std::move(part));
    from = end + 1;
  }
  return Result::kStay;
}

void MonitorPane::page_up(size_t rows) {
  // Back no further than to a page that starts at the first line.
  const size_t furthest = lines_.size() > rows ? lines_.size() - rows : 0;
  back_ = std::min(furthest, back_ + std::max<size_t>(rows, 1));
}

void MonitorPane::page_down(size_t rows) {
  back_ -= std::min(back_, std::max<size_t>(rows, 1));
}

std::vector<std::string> MonitorPane::shown_lines(size_t rows) const {
  const auto end = lines_.end() - static_cast<std::ptrdiff_t>(back_);
  const size_t n = std::min(rows, lines_.size() - back_);
  return {end - static_cast<std::ptrdiff_t>(n), end};
}

}  // namespace rv785
