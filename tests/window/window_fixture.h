#pragma once
#include <SDL.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/render/display_render.h"
#include "frontend/window.h"
#include "machine/machine.h"
#include "x_display.h"

namespace rv785::test {

// The colour text screen a test writes: 25 rows of 80 cells.
struct TextCells {
  std::array<std::array<std::pair<char, uint8_t>, 80>, 25> cells{};
  TextCells() {
    for (auto& row : cells) row.fill({' ', 0x07});
  }
  void put(unsigned row, unsigned column, const std::string& text, uint8_t attribute) {
    for (size_t i = 0; i < text.size(); ++i) cells[row][column + i] = {text[i], attribute};
  }
};

// A machine whose CPU loops on a JMP $ in RAM with interrupts disabled, so
// that nothing but the test changes the display, and a window on a virtual X
// server of its own showing it.
class WindowRig {
 public:
  // 1280 x 976: the 4:3 picture exactly 1280 x 960 (two window pixels per
  // colour dot across, 4.8 down), the status line of 16 below it.
  static constexpr int kWidth = 1280, kHeight = 976;

  // `attach` (when given) sees the machine and the options before the window
  // opens: a test puts the debugger and what holds the machine there;
  // `detach` takes it down again after the window closed and before the
  // machine goes.
  explicit WindowRig(MachineConfig config = {}, WindowOptions options = default_options(),
                     const std::function<void(Machine&, WindowOptions&)>& attach = {},
                     std::function<void()> detach = {});
  ~WindowRig();
  static WindowOptions default_options();

  Machine& machine() { return *machine_; }
  WindowFrontend& window() { return *window_; }
  // Frames, each 1/60 s of virtual time.
  void frames(int n);
  ScreenImage capture();
  void push_key(SDL_Scancode scancode, SDL_Keycode sym, bool down);
  void push_text(const std::string& text);

 private:
  VirtualDisplay x_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<WindowFrontend> window_;
  std::function<void()> detach_;
};

void park_cpu(Machine& m);

// The picture as it must look: the expected colour of each dot of a 640 x
// 200 colour picture.
using DotPicture = std::vector<std::vector<Rgb>>;  // [y][x]
DotPicture expected_text_picture(const TextCells& text);

// Compares the window's picture area (width x height at the top left) with
// the expected dots, one sample at the middle of each dot; returns the number
// of dots that differ and describes the first few in `first`. The pixel at
// each dot's middle must lie wholly inside the dot, clear of the blended
// border pixels: a dot two pixels across and down or more, or 1.5 across
// (640 dots in 960 pixels), whose middles fall inside whole pixels.
size_t differing_dots(const ScreenImage& window, const DotPicture& dots, std::string& first,
                      unsigned width = 1280, unsigned height = 960);

}  // namespace rv785::test
