#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace rv785 {

// The engine behind a front end's monitor pane: runs one command line and
// gives back its output text (lines separated by '\n').
using MonitorCommandRunner = std::function<std::string(std::string_view line)>;

// What a front end's hot-key menu offers. Both front ends show the same
// actions under the same letters.
enum class HotAction : uint8_t {
  kDriveA,      // eject the diskette in A:, or insert the start image again
  kDriveB,      // the same for B:
  kChange,      // asks for "A: PATH" and puts that diskette in the drive
  kCommit,      // writes the diskettes' changes back (snapshot mode, folders)
  kReset,       // the reset line (Machine::hardware_reset)
  kPowerCycle,  // off and on again (Machine::power_on)
  kScreenshot,  // the monitor's picture as a PNG file
  kPause,       // stop or resume virtual time
  kSaveState,   // the machine to a savestate file
  kMonitor,     // pause and open the monitor pane
  kLeave,       // end the run
};

struct HotKey {
  HotAction action;
  char letter;            // lower-case letter that picks it in the menu
  std::string_view name;  // as the menu shows it
};

// The menu, in the order it is shown.
std::span<const HotKey> hot_keys();
// The action of a letter (either case); none for other characters.
std::optional<HotAction> hot_action_for_letter(char c);
// The menu as one line: "a A:  b B:  c change  w commit  r reset ...".
std::string hot_key_menu_line();
// The menu after `prefix` in lines of at most `width` characters, broken
// between its entries (the terminal's bottom lines).
std::vector<std::string> hot_key_menu_lines(const std::string& prefix, size_t width);
// What the change hot key asks.
inline constexpr std::string_view kChangePrompt = "change A: or B: to (an image or folder:DIR): ";

// What the actions need beyond the machine.
struct HotKeySetup {
  // The images given at start for A: and B: (empty: none) and whether they
  // were opened read-only; an insert puts the same image back.
  std::array<std::string, 2> images;
  std::array<bool, 2> read_only{};
  // Where save state writes (empty: kDefaultSaveState in the working folder)
  // and the identity written into the file (frontend/savestate.h).
  std::string save_state_path;
  std::string identity;
  // Screenshots go here as rv785-screenshot-NNN.png, NNN the first number
  // not taken yet.
  std::filesystem::path screenshot_dir = ".";
};

inline constexpr const char* kDefaultSaveState = "rv785.sav";

// The actions on a machine, shared by the front ends. Each returns the
// one-line outcome for the front end to show ("A: ejected", "screenshot
// rv785-screenshot-001.png", ...); a failure is such a line too, never an
// exception. monitor and leave are the front end's own and return "".
class HotKeyActions {
 public:
  HotKeyActions(Machine& machine, HotKeySetup setup);

  std::string perform(HotAction action);
  // The change hot key's answer: "A: PATH" (the drive, blanks, the path),
  // the diskette ejected and PATH inserted as the monitor's change does.
  std::string change(std::string_view answer);
  bool paused() const { return paused_; }
  void set_paused(bool paused) { paused_ = paused; }
  const HotKeySetup& setup() const { return setup_; }

  // The file the next screenshot goes to.
  std::filesystem::path next_screenshot_path() const;

 private:
  std::string drive(unsigned n);

  Machine& machine_;
  HotKeySetup setup_;
  bool paused_ = false;
};

// The monitor pane's model, the same in both front ends: a line being edited,
// and the commands run with their output above it, the oldest dropped past
// kMaxLines. Escape, Enter on an empty line, or c (continue) closes the pane
// and the machine runs on; q (quit) ends the run. Page Up and Page Down
// scroll the output a page back and forward through all kept lines; a
// command run shows the end again.
class MonitorPane {
 public:
  static constexpr size_t kMaxLines = 1000;
  static constexpr size_t kMaxInput = 200;

  // No runner: every command answers "no monitor".
  explicit MonitorPane(MonitorCommandRunner runner);

  enum class Result { kStay, kClose, kLeave };
  // A printable character (20h-7Eh) typed; others are ignored.
  void type(char c);
  void backspace();
  // Runs the line: "> line" and the output lines go above; an empty line or
  // c closes, q leaves.
  Result enter();
  Result escape() { return Result::kClose; }

  // A page of `rows` lines back (Page Up) or forward (Page Down).
  void page_up(size_t rows);
  void page_down(size_t rows);

  const std::string& input() const { return input_; }
  const std::deque<std::string>& lines() const { return lines_; }
  // The `rows` lines of the output shown: the last ones, or those as far
  // back as the pane is scrolled (fewer when there are not so many).
  std::vector<std::string> shown_lines(size_t rows) const;
  // How many lines from the end the shown ones end (0: at the end).
  size_t scrolled_back() const { return back_; }

 private:
  void add(std::string line);

  MonitorCommandRunner runner_;
  std::string input_;
  std::deque<std::string> lines_;
  size_t back_ = 0;
};

inline constexpr std::string_view kNoMonitor = "no monitor";

}  // namespace rv785
