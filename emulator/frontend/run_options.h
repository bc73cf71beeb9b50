#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "debug/command_line.h"
#include "machine/config.h"

namespace CLI {
class App;
}

namespace rv785 {

// A step option as given, in command-line order: --expect, --type, --until
// or --script with its argument.
struct StepOption {
  std::string option;
  std::string argument;
};

// What `rv785 run` is asked to do: one value, filled from the command line
// (add_run_options) or by a test.
struct RunOptions {
  // The system ROM: a built-in ROM's name (machine/builtin_roms.h) or an
  // image file; empty: the configuration's, else the default built-in ROM.
  std::string rom;
  bool demo = false;                  // the built-in demonstration ROM instead
  std::string config_file;            // machine configuration (JSON), applied first
  std::vector<std::string> settings;  // FIELD=VALUE, applied after the file
  // Virtual seconds, more than 0 and at most 86400; unset: kHeadlessTimeLimit
  // for a headless run, none for the terminal and the window.
  std::optional<double> time_limit;
  std::string trace_path;  // every instruction executed goes to this file
  // The traces' window: WHEN texts of the fault grammar (empty: the start,
  // the end), and the bound of each trace's bytes (unset: 1 GB).
  std::string trace_from, trace_until;
  std::optional<uint64_t> trace_max_bytes;
  bool terminal = false;   // interactive in this terminal
  bool window = false;     // interactive in a window (SDL2)
  std::string exec_path;   // a DOS program started in place of DOS
  // The steps, in command-line order (frontend/run_steps.h).
  std::vector<StepOption> steps;
  std::string report_path;      // the JSON report of the run goes to this file
  std::string screenshot_path;  // a PNG of the monitor's picture at the end
  std::string screenshot_dir;   // the hot-key screenshots go here (empty: the working folder)
  std::string fda, fdb;         // diskette images for drives A: and B:
  // Ports, over the configuration's: the printer sockets at 3BCh, 378h and
  // 278h, the game port, the UART sockets at 3F8h, 2F8h, 1F8h and 0F8h (empty:
  // as configured), and whether a serial listener may bind beyond loopback.
  std::array<std::string, 3> lpt;
  bool game_port = false;
  std::array<std::string, kSerialSockets> com;
  bool serial_allow_remote = false;
  // The machine starts from this savestate instead of power-on, and the run
  // ends by saving its state here (docs/savestates.md).
  std::string load_state, save_state;
  // Every key stroke fed to the keyboard is written here with its virtual
  // clock; the strokes of a recording are fed back at their clocks.
  std::string record_path, replay_path;
  debug::DebugOptions debug;  // interrupt trace, breakpoints, keys at times, GDB
  // Faults injected at run time, WHAT[:ARGS][@WHEN] (docs/faults.md).
  std::vector<std::string> faults;
  // The hardware-rules checker, over the configuration's hardware_rules:
  // "off", "report" or "strict" (docs/hardware-rules.md); empty: as configured.
  std::string hardware_rules;
  // Monitor commands read from the console at a --break stop, else at the
  // end. The terminal's and the window's monitor panes run the same engine;
  // with them the pane opens at the start, the machine held.
  bool monitor = false;
  // The monitor on a TCP socket at HOST:PORT (loopback unless allowed) while
  // the machine runs (docs/debugging.md).
  std::string monitor_listen;
  bool monitor_allow_remote = false;
  // Every diskette write goes to a scratch copy (the configuration's snapshot).
  bool snapshot = false;
};

// How long a headless run goes when no --time-limit is given: long enough for
// the self test and a DOS boot (FreeDOS reaches its prompt in about 25 s);
// a run whose final step is met stops at once anyway.
inline constexpr double kHeadlessTimeLimit = 120.0;
// The time limits a run takes (not NaN, not infinite), and how its messages say so.
inline bool valid_time_limit(double seconds) {
  return seconds > 0 && seconds <= 86400;
}
inline constexpr const char* kTimeLimitRange = "takes more than 0 and at most 86400 seconds";

// Declares every option of `rv785 run` on `run`, filling `options`: their
// values, what each excludes or needs and the checks of their values, all
// in this one place; the exit statuses go into the help's footer.
void add_run_options(CLI::App& run, RunOptions& options);

// The options of an `rv785 run` command line (the words after "run"), parsed
// as the command parses them; throws CLI::ParseError (CLI::Error) as it does.
RunOptions parse_run_options(std::vector<std::string> words);

}  // namespace rv785
