#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/front_end.h"
#include "frontend/hot_keys.h"
#include "frontend/run_control.h"
#include "machine/machine.h"

namespace rv785 {

struct WindowOptions {
  // Virtual time follows the wall clock; off, each frame runs 1/60 s of
  // virtual time as fast as the host can (tests, screenshots).
  bool real_time = true;
  // The run also ends after this many virtual seconds from the start; 0: no
  // limit (the window closes, the leave hot key, the machine halts for good).
  double time_limit = 0;
  HotKeySetup hot_keys{};
  MonitorCommandRunner monitor{};  // none: the monitor hot key says "no monitor"
  // The window's inside at the start (0: 960 x 720 for the picture and the
  // status line below it). The window may be resized.
  int width = 0, height = 0;
  bool audio = true;  // the speaker through SDL audio, when a device opens
  // Told of each host key pressed (down) or released on the emulated keyboard.
  std::function<void(Key key, bool down)> key_observer{};
  unsigned sample_rate = 44100;
  InterruptPoll interrupted{};  // none: only the window's own ways end it
  // The debugger and the monitor socket the machine runs through, and what
  // holds it (frontend/run_control.h); none: the machine runs by itself.
  RunControl* control = nullptr;
  // The monitor pane opens at each stop at a breakpoint (--monitor), and at
  // the start with the machine held.
  bool open_monitor = false;
};

// Runs a machine in an SDL2 window: the monitor's picture scaled to 4:3
// whatever the window's shape (black bars at the sides or above and below),
// a status line below it in the machine's 8x8 font, the speaker through the
// host's audio, and the host's keys pressed and released on the emulated
// keyboard as they go (typematic repeat is the emulated keyboard's). The
// Menu key (or a Windows key) opens the hot-key menu (hot_keys.h); Escape
// closes it. The run ends when the window is closed or left, the machine
// halts for good or stays powered off, at the time limit, or interrupted.
// While the debugger, GDB or a monitor client holds the machine, the window
// goes on drawing (its keys, hot keys and the close button work) and the
// status line says "stopped"; under GDB virtual time keeps pace with the
// host's while GDB lets the machine run.
class WindowFrontend final : public FrontEnd {
 public:
  // Opens the window; throws std::runtime_error with a one-line reason when
  // there is no display to open it on.
  WindowFrontend(Machine& machine, WindowOptions options);
  ~WindowFrontend() override;
  WindowFrontend(const WindowFrontend&) = delete;
  WindowFrontend& operator=(const WindowFrontend&) = delete;

  // Frame after frame until the run ends.
  RunEnd run() override;
  // One frame: the window's events, a slice of the machine, its sound, the
  // picture. How the run ended when it ends with it.
  std::optional<RunEnd> frame();

  // Where the picture and the status line lie inside the window (pixels).
  struct Area {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Area picture_area() const;
  // The monitor pane's text rows (its output above the command line).
  size_t pane_rows() const;
  Area status_area() const;
  // The status line's text as drawn in the last frame.
  const std::string& status_text() const;
  // The X11 window the picture is drawn into (0 when the display is no X11).
  unsigned long x11_window() const;
  // The size of the window's inside.
  std::pair<int, int> size() const;

  // Virtual time follows the wall clock from now on (or not).
  void set_real_time(bool real_time) { options_.real_time = real_time; }

  HotKeyActions& actions();
  bool menu_open() const;
  bool monitor_open() const;
  const MonitorPane* monitor_pane() const;
  // The last hot key's outcome ("A: ejected", ...), shown in the status line.
  const std::string& message() const;
  // Samples of the speaker rendered so far, one per 1/sample_rate s of virtual
  // time, and those of them handed to the audio device (the rest were dropped
  // while the machine ran ahead of the host's playing); 0 without a device.
  uint64_t audio_samples_rendered() const;
  uint64_t audio_samples_queued() const;
  bool audio_open() const;

 private:
  struct Sdl;
  void handle_event(const void* event);
  void draw();
  std::string make_status() const;
  void hot_action(HotAction action);
  void release_held_keys();
  // GDB's session: the window's turn while it waits (the machine stands) or
  // runs the machine (gdb_server.h HostTurn).
  bool gdb_turn(bool running);
  void open_pane();
  void close_pane(bool leave);
  void play_sound();

  Machine& machine_;
  WindowOptions options_;
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace rv785
