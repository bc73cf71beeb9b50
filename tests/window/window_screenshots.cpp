// Takes the window's pictures for docs/screenshots through a virtual X
// server, as a user would see them: FreeDOS's prompt after VER, the 320x200
// four-colour pattern of the window tests, the hot-key menu and the monitor
// pane with the monitor engine answering about the running machine.
//   window_screenshots OUTPUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "debug/monitor.h"
#include "frontend/render/display_screenshot.h"
#include "frontend/window.h"
#include "machine/firmware_map.h"
#include "video_setup.h"
#include "window_fixture.h"

using namespace rv785;
using namespace rv785::test;

namespace {

bool shows(Machine& m, const std::string& text) {
  for (const auto& line : m.display().screen_text(true))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Frames until the screen shows `text` (at most `seconds` of virtual time).
bool frames_until(WindowFrontend& w, Machine& m, const std::string& text, double seconds) {
  for (int i = 0; i < seconds * 60; ++i) {
    w.frame();
    if (shows(m, text)) return true;
  }
  return false;
}

void press(SDL_Scancode scancode, SDL_Keycode sym) {
  for (bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
  }
}

void save(WindowFrontend& w, const VirtualDisplay& x, const std::filesystem::path& path) {
  write_png(capture_x_window(x.name(), w.x11_window()), path);
  std::cout << "wrote " << path.string() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: window_screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  VirtualDisplay x;
  WindowOptions options;
  options.real_time = false;
  options.audio = false;

  {
    // FreeDOS from the shared boot diskette, opened read-only.
    MachineConfig config;
    config.rom_image = RV785_FIRMWARE_IMAGE;
    DriveConfig drive;
    drive.image = std::string(RV785_SHARED_DIR) + "/freedos/freedos.boot.disk.1.4MB.img";
    drive.read_only = true;
    config.drives = {drive};
    Machine m(config);
    options.hot_keys.images = {drive.image, ""};
    const FirmwareMap map =
        FirmwareMap::load(std::filesystem::path(RV785_FIRMWARE_IMAGE).replace_extension(".map"));
    debug::Monitor monitor(m, &map);
    options.monitor = [&monitor](std::string_view line) { return monitor.execute(line); };
    WindowFrontend w(m, options);
    if (!frames_until(w, m, "A:\\>", 60)) {
      std::cerr << "FreeDOS did not reach its prompt\n";
      return 1;
    }
    m.keyboard().type("ver\r");
    frames_until(w, m, "version", 10);
    // The last second and a half in real time, so that the status line shows
    // the speed a user sees.
    w.set_real_time(true);
    for (int i = 0; i < 90; ++i) w.frame();
    save(w, x, out / "window-text.png");
    press(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION);
    w.frame();
    save(w, x, out / "window-menu.png");
    press(SDL_SCANCODE_M, SDLK_m);
    w.frame();
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "r");
    SDL_PushEvent(&e);
    press(SDL_SCANCODE_RETURN, SDLK_RETURN);
    w.frame();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "u cs:ip 4");
    SDL_PushEvent(&e);
    press(SDL_SCANCODE_RETURN, SDLK_RETURN);
    w.frame();
    save(w, x, out / "window-monitor.png");
  }
  {
    Machine m(MachineConfig{});
    park_cpu(m);
    // 320x200 in palette 1 (cyan, magenta, white) on a blue background: bands
    // of the four colours, as the window tests draw them.
    video_test::set_mode(m.bus(), 0x3D4, video_test::kGraphics, 0x0A, 0x21);
    for (unsigned y = 0; y < 200; ++y)
      for (unsigned byte = 0; byte < 80; ++byte) {
        uint8_t b = 0;
        for (unsigned p = 0; p < 4; ++p)
          b = static_cast<uint8_t>(b | (((byte * 4 + p) / 8 + y / 4) % 4) << (6 - 2 * p));
        m.bus().write8(0xB8000 + (y & 1) * 0x2000 + (y / 2) * 80 + byte, b);
      }
    WindowFrontend w(m, options);
    w.set_real_time(true);
    for (int i = 0; i < 90; ++i) w.frame();
    save(w, x, out / "window-graphics.png");
  }
  return 0;
}
