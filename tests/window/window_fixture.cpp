#include "window_fixture.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "media/psf_font.h"
#include "support/rgbi_palette.h"

namespace rv785::test {

WindowOptions WindowRig::default_options() {
  WindowOptions o;
  o.real_time = false;
  o.audio = false;
  o.width = kWidth;
  o.height = kHeight;
  return o;
}

WindowRig::WindowRig(MachineConfig config, WindowOptions options,
                     const std::function<void(Machine&, WindowOptions&)>& attach,
                     std::function<void()> detach)
    : detach_(std::move(detach)) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Nothing else in a test program talks D-Bus: SDL may close its connection
  // when the window goes, so that no library state outlives the test.
  setenv("SDL_SHUTDOWN_DBUS_ON_QUIT", "1", 1);
  machine_ = std::make_unique<Machine>(std::move(config));
  park_cpu(*machine_);
  if (attach) attach(*machine_, options);
  window_ = std::make_unique<WindowFrontend>(*machine_, std::move(options));
}

WindowRig::~WindowRig() {
  window_.reset();
  if (detach_) detach_();
}

void WindowRig::frames(int n) {
  for (int i = 0; i < n; ++i) window_->frame();
}

ScreenImage WindowRig::capture() {
  return capture_x_window(x_.name(), window_->x11_window());
}

void WindowRig::push_key(SDL_Scancode scancode, SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  if (SDL_PushEvent(&e) < 0) throw std::runtime_error(SDL_GetError());
}

void WindowRig::push_text(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
  if (SDL_PushEvent(&e) < 0) throw std::runtime_error(SDL_GetError());
}

void park_cpu(Machine& m) {
  m.bus().write8(0x0800, 0xEB);  // JMP $
  m.bus().write8(0x0801, 0xFE);
  CpuRegisters& r = m.cpu().regs();
  r = {};
  r.ip = 0x0800;
  r.sp = 0x7C00;
  r.flags = cpu_flags::kFixedOnes;
}

DotPicture expected_text_picture(const TextCells& text) {
  // The colour adapter's character generator is the 8x8 console font.
  static const PsfFont font = PsfFont::load(std::string(kConsoleFontDir) + "/Uni2-VGA8.psf.gz");
  DotPicture dots(200, std::vector<Rgb>(640));
  for (unsigned row = 0; row < 25; ++row)
    for (unsigned column = 0; column < 80; ++column) {
      const auto [ch, attribute] = text.cells[row][column];
      const auto glyph = font.glyph(font.find(static_cast<char32_t>(ch)).value());
      const Rgb fg = kRgbiPalette[attribute & 0x0F], bg = kRgbiPalette[(attribute >> 4) & 0x07];
      for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
          dots[row * 8 + y][column * 8 + x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
  return dots;
}

size_t differing_dots(const ScreenImage& window, const DotPicture& dots, std::string& first,
                      unsigned picture_width, unsigned picture_height) {
  const size_t height = dots.size(), width = dots[0].size();
  const double sx = double(picture_width) / double(width),
               sy = double(picture_height) / double(height);
  size_t differ = 0;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const auto wx = static_cast<unsigned>(std::floor((double(x) + 0.5) * sx));
      const auto wy = static_cast<unsigned>(std::floor((double(y) + 0.5) * sy));
      const Rgb got = window.pixel(wx, wy), want = dots[y][x];
      if (got == want) continue;
      if (++differ <= 5) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "dot (%zu,%zu) at window (%u,%u): %02X%02X%02X, expected %02X%02X%02X\n", x,
                      y, wx, wy, got.r, got.g, got.b, want.r, want.g, want.b);
        first += line;
      }
    }
  return differ;
}

}  // namespace rv785::test
