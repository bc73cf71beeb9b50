#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "frontend/front_end.h"
#include "frontend/host_keys.h"
#include "frontend/hot_keys.h"
#include "frontend/run_control.h"
#include "machine/machine.h"

namespace rv785 {

struct TerminalOptions {
  // Virtual time follows the wall clock; off, the machine runs as fast as it can.
  bool real_time = true;
  // The run also ends after this many virtual seconds; 0: no limit.
  double time_limit = 0;
  HotKeySetup hot_keys{};
  MonitorCommandRunner monitor{};  // none: the monitor hot key says "no monitor"
  InterruptPoll interrupted{};     // none: only the leave key ends it from outside
  // The debugger and the monitor socket the machine runs through, and what
  // holds it (frontend/run_control.h); none: the machine runs by itself.
  RunControl* control = nullptr;
  // The monitor pane opens at each stop at a breakpoint (--monitor), and at
  // the start with the machine held.
  bool open_monitor = false;
};

// The curses key codes of the named keys as key strokes of the emulated
// keyboard: the cursor and editing keys, F1-F12 and the shifted function keys
// F13-F60 as xterm-like terminals number them, and the extended names ("kUP5":
// Ctrl+Up) that the terminal description set up at the time defines.
std::map<int, KeyStroke> curses_key_strokes();

// Runs a machine in a text terminal through curses: the monitor's text screen
// with its colours and the cursor, a status line below it when the terminal
// has room, and the host's keys typed on the emulated keyboard. Each host key
// becomes a key stroke of the configured layout (host_keys.h): the modifiers
// it needs go down, the key goes down and up, the modifiers come up. Escape
// followed by a character is that character with Alt. Ctrl+] (kLeaveKeyText)
// leaves; the run also ends when the machine halts for good or at the time
// limit. Ctrl+\ (kMenuKeyText) pauses the machine and shows the hot-key menu
// on the bottom line (hot_keys.h): a letter runs its action, any other key
// closes the menu. The monitor's pane takes the bottom lines: a command line
// with the output above it; Escape or an empty command closes it. A terminal
// too small for the screen and the status line says so on its bottom line.
// The run ends left, halted, at the time limit, powered off (a power cut
// that lasts) or interrupted.
class TerminalFrontend final : public FrontEnd {
 public:
  // Takes over the terminal behind `in` and `out` (stdin and stdout for the
  // process's own terminal) as terminal type `term` (null: $TERM). Throws
  // std::runtime_error with a one-line reason when it is no terminal.
  TerminalFrontend(Machine& machine, FILE* in, FILE* out, const char* term = nullptr,
                   TerminalOptions options = {});
  ~TerminalFrontend() override;  // gives the terminal back as it was
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  RunEnd run() override;

  HotKeyActions& actions() { return actions_; }
  // The monitor pane's model once it has been opened.
  const MonitorPane* monitor_pane() const { return pane_ ? &*pane_ : nullptr; }

 private:
  struct Curses;
  bool read_keys();                   // false: the leave key
  bool hot_action(HotAction action);  // false: leave
  void open_pane();
  bool pane_key(int c);  // false: the run is to end (q in the pane)
  int pane_rows() const;  // the pane's lines, the command line among them
  void draw();

  Machine& machine_;
  TerminalOptions options_;
  std::unique_ptr<Curses> curses_;
  HotKeyActions actions_;
  bool menu_ = false;
  std::optional<std::string> prompt_;  // the change hot key's answer being typed
  std::optional<MonitorPane> pane_;
  bool pane_open_ = false;
  std::string message_;
};

}  // namespace rv785
