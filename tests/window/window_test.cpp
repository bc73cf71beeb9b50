// The window front end on a virtual X server: the pictures read back from the
// X server, blanking, keys, hot keys, the monitor pane and the sound queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontend/render/display_screenshot.h"
#include "media/psf_font.h"
#include "frontend/run_session.h"
#include "support/session_run.h"
#include "frontend/savestate.h"
#include "support/rgbi_palette.h"
#include "video_setup.h"
#include "window_fixture.h"

namespace rv785::test {
namespace {

using namespace video_test;

#define SKIP_WITHOUT_XVFB() \
  if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed"

constexpr uint16_t kColourIndex = 0x3D4, kMonoIndex = 0x3B4;

// 80x25 colour text with blinking off (mode control 09h) and the cursor
// switched off (R10 bits 6-5 = 01b), then the cells.
void show_text(Machine& m, const TextCells& text) {
  set_mode(m.bus(), kColourIndex, kText80, 0x09);
  write_crtc(m.bus(), kColourIndex, 10, 0x20);
  for (unsigned r = 0; r < 25; ++r)
    for (unsigned c = 0; c < 80; ++c) {
      const auto [ch, attribute] = text.cells[r][c];
      m.bus().write8(0xB8000 + (r * 80 + c) * 2, static_cast<uint8_t>(ch));
      m.bus().write8(0xB8000 + (r * 80 + c) * 2 + 1, attribute);
    }
}

TextCells sample_text() {
  TextCells t;
  t.put(0, 0, "RV785 window test", 0x1E);  // yellow on blue
  t.put(1, 2, "Red on white", 0x74);
  t.put(2, 10, "Light green on black", 0x0A);
  t.put(24, 60, "bottom right corner!", 0x5F);  // white on magenta
  for (unsigned c = 0; c < 16; ++c) t.put(5, c * 2, "#", static_cast<uint8_t>(c | (c & 7) << 4));
  return t;
}

TEST(WindowPicture, ColourTextShowsTheFontsGlyphsInTheSixteenColours) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  const TextCells text = sample_text();
  show_text(rig.machine(), text);
  rig.frames(2);
  const ScreenImage shot = rig.capture();
  ASSERT_EQ(shot.width, 1280u);
  ASSERT_EQ(shot.height, 976u);
  std::string first;
  EXPECT_EQ(differing_dots(shot, expected_text_picture(text), first), 0u) << first;
}

TEST(WindowPicture, FourColourGraphicsShowTheWrittenPattern) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  // 320x200, palette 0 (green, red, brown), background colour 1 (blue).
  set_mode(m.bus(), kColourIndex, kGraphics, 0x0A, 0x01);
  auto value = [](unsigned x, unsigned y) { return ((x / 8) + (y / 4)) % 4; };
  for (unsigned y = 0; y < 200; ++y)
    for (unsigned byte = 0; byte < 80; ++byte) {
      uint8_t b = 0;
      for (unsigned p = 0; p < 4; ++p)
        b = static_cast<uint8_t>(b | value(byte * 4 + p, y) << (6 - 2 * p));
      m.bus().write8(0xB8000 + (y & 1) * 0x2000 + (y / 2) * 80 + byte, b);
    }
  rig.frames(2);
  const Rgb colours[4] = {kRgbiPalette[1], kRgbiPalette[2], kRgbiPalette[4], kRgbiPalette[6]};
  DotPicture dots(200, std::vector<Rgb>(640));
  for (unsigned y = 0; y < 200; ++y)
    for (unsigned x = 0; x < 640; ++x) dots[y][x] = colours[value(x / 2, y)];
  std::string first;
  EXPECT_EQ(differing_dots(rig.capture(), dots, first), 0u) << first;
}

TEST(WindowPicture, FortyColumnTextDoublesEachDot) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  set_mode(m.bus(), kColourIndex, kText40, 0x08);
  write_crtc(m.bus(), kColourIndex, 10, 0x20);
  const std::string line = "FORTY columns";
  for (unsigned c = 0; c < 1000; ++c) {
    m.bus().write8(0xB8000 + c * 2, c < line.size() ? static_cast<uint8_t>(line[c]) : ' ');
    m.bus().write8(0xB8000 + c * 2 + 1, 0x2F);  // white on green
  }
  rig.frames(2);
  static const PsfFont font = PsfFont::load(std::string(kConsoleFontDir) + "/Uni2-VGA8.psf.gz");
  DotPicture dots(200, std::vector<Rgb>(640, kRgbiPalette[2]));
  for (unsigned c = 0; c < line.size(); ++c) {
    const auto glyph = font.glyph(font.find(static_cast<char32_t>(line[c])).value());
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 16; ++x)
        if (glyph[y] & (0x80 >> (x / 2))) dots[y][c * 16 + x] = kRgbiPalette[15];
  }
  std::string first;
  EXPECT_EQ(differing_dots(rig.capture(), dots, first), 0u) << first;
}

// The monochrome adapter's 80x25 text: 9x14 cells of the 8x14 console font
// (the ninth dot blank for letters), in the monochrome monitor's levels:
// 07h normal green on black, 0Fh bright, 70h black on green.
TEST(WindowPicture, MonochromeMonitorShowsTheMonochromeAdapterInGreen) {
  SKIP_WITHOUT_XVFB();
  MachineConfig config;
  config.monitor = MonitorKind::kMonochrome;
  // A 1440 x 1080 picture: each of the 720 dots across two pixels wide,
  // each of the 350 lines 3.09 pixels tall.
  WindowOptions options = WindowRig::default_options();
  options.width = 1440;
  options.height = 1096;
  WindowRig rig(config, options);
  Machine& m = rig.machine();
  m.bus().out8(0x35B, 0x40);  // route the monochrome adapter
  set_mode(m.bus(), kMonoIndex, kMonoText, 0x08);
  write_crtc(m.bus(), kMonoIndex, 10, 0x20);
  struct Line {
    const char* text;
    uint8_t attribute;
    Rgb fg, bg;
  };
  const Rgb off{0, 0, 0}, normal{0x00, 0xAA, 0x00}, bright{0x55, 0xFF, 0x55};
  const Line lines[] = {{"Monochrome normal", 0x07, normal, off},
                        {"Bright intensity", 0x0F, bright, off},
                        {"Reverse video", 0x70, off, normal}};
  for (unsigned c = 0; c < 2000; ++c) {
    m.bus().write8(0xB0000 + c * 2, ' ');
    m.bus().write8(0xB0000 + c * 2 + 1, 0x07);
  }
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; lines[r].text[c]; ++c) {
      m.bus().write8(0xB0000 + (r * 80 + c) * 2, static_cast<uint8_t>(lines[r].text[c]));
      m.bus().write8(0xB0000 + (r * 80 + c) * 2 + 1, lines[r].attribute);
    }
  rig.frames(2);
  static const PsfFont font = PsfFont::load(std::string(kConsoleFontDir) + "/Uni2-VGA14.psf.gz");
  DotPicture dots(350, std::vector<Rgb>(720, off));
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 80; ++c) {
      const bool in_text = c < std::string(lines[r].text).size();
      const char ch = in_text ? lines[r].text[c] : ' ';
      const auto glyph = font.glyph(font.find(static_cast<char32_t>(ch)).value());
      const Rgb fg = in_text ? lines[r].fg : normal, bg = in_text ? lines[r].bg : off;
      for (unsigned y = 0; y < 14; ++y)
        for (unsigned x = 0; x < 9; ++x)
          dots[r * 14 + y][c * 9 + x] = x < 8 && (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
  std::string first;
  EXPECT_EQ(differing_dots(rig.capture(), dots, first, 1440, 1080), 0u) << first;
}

TEST(WindowPicture, TwoColourGraphicsShowLitDotsInTheColourSelectColour) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  // 640x200, lit dots in colour 14 (yellow).
  set_mode(m.bus(), kColourIndex, kGraphics, 0x1A, 0x0E);
  auto lit = [](unsigned x, unsigned y) { return (x / 3 + y) % 5 == 0; };
  for (unsigned y = 0; y < 200; ++y)
    for (unsigned byte = 0; byte < 80; ++byte) {
      uint8_t b = 0;
      for (unsigned p = 0; p < 8; ++p)
        if (lit(byte * 8 + p, y)) b = static_cast<uint8_t>(b | 0x80 >> p);
      m.bus().write8(0xB8000 + (y & 1) * 0x2000 + (y / 2) * 80 + byte, b);
    }
  rig.frames(2);
  DotPicture dots(200, std::vector<Rgb>(640));
  for (unsigned y = 0; y < 200; ++y)
    for (unsigned x = 0; x < 640; ++x) dots[y][x] = lit(x, y) ? kRgbiPalette[14] : kRgbiPalette[0];
  std::string first;
  EXPECT_EQ(differing_dots(rig.capture(), dots, first), 0u) << first;
}

bool picture_black(const ScreenImage& shot) {
  for (unsigned y = 0; y < 960; ++y)
    for (unsigned x = 0; x < 1280; ++x)
      if (!(shot.pixel(x, y) == Rgb{})) return false;
  return true;
}

// The same lit text screen, and what the monitor shows of it.
TEST(WindowPicture, TheMonitorIsDarkWhenItsAdapterIsNotRoutedOrTheOutputIsHeld) {
  SKIP_WITHOUT_XVFB();
  struct Case {
    const char* name;
    MonitorKind monitor;
    uint8_t select, control;
    bool lit;
  };
  const Case cases[] = {
      {"colour adapter on the colour monitor", MonitorKind::kColour, 0x00, 0x00, true},
      {"colour adapter on a monochrome monitor", MonitorKind::kMonochrome, 0x00, 0x00, false},
      {"monochrome adapter routed to the colour monitor", MonitorKind::kColour, 0x40, 0x00, false},
      {"output stage held (35Ah bit 7)", MonitorKind::kColour, 0x00, 0x80, false},
      {"35Ah's other bits show nothing", MonitorKind::kColour, 0x00, 0x7F, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig config;
    config.monitor = c.monitor;
    WindowRig rig(config);
    TextCells text;
    for (unsigned r = 0; r < 25; ++r) text.put(r, 0, std::string(80, '\xDB'), 0x0F);
    show_text(rig.machine(), text);
    rig.machine().bus().out8(0x35B, c.select);
    rig.machine().bus().out8(0x35A, c.control);
    rig.frames(2);
    EXPECT_EQ(picture_black(rig.capture()), !c.lit);
    EXPECT_EQ(rig.window().status_text().find("no signal") != std::string::npos, !c.lit)
        << rig.window().status_text();
  }
}

TEST(WindowPicture, AnyWindowShapeKeepsTheFourToThreePictureCentred) {
  SKIP_WITHOUT_XVFB();
  struct Case {
    int width, height;
    WindowFrontend::Area picture;
  };
  // Room above the 16-pixel status line; black bars at the sides or above
  // and below.
  const Case cases[] = {
      {1280, 976, {0, 0, 1280, 960}},
      {1000, 496, {180, 0, 640, 480}},
      {640, 916, {0, 210, 640, 480}},
  };
  for (const Case& c : cases) {
    WindowOptions options = WindowRig::default_options();
    options.width = c.width;
    options.height = c.height;
    WindowRig rig({}, options);
    TextCells text;
    for (unsigned r = 0; r < 25; ++r) text.put(r, 0, std::string(80, '\xDB'), 0x0F);
    show_text(rig.machine(), text);
    rig.frames(2);
    const auto area = rig.window().picture_area();
    EXPECT_EQ(area.x, c.picture.x);
    EXPECT_EQ(area.y, c.picture.y);
    EXPECT_EQ(area.w, c.picture.w);
    EXPECT_EQ(area.h, c.picture.h);
    const ScreenImage shot = rig.capture();
    const Rgb white{0xFF, 0xFF, 0xFF};
    EXPECT_EQ(shot.pixel(static_cast<unsigned>(area.x + area.w / 2),
                         static_cast<unsigned>(area.y + area.h / 2)),
              white);
    EXPECT_EQ(shot.pixel(static_cast<unsigned>(area.x + 1), static_cast<unsigned>(area.y + 1)),
              white);
    EXPECT_EQ(shot.pixel(static_cast<unsigned>(area.x + area.w - 2),
                         static_cast<unsigned>(area.y + area.h - 2)),
              white);
    if (area.x > 0) {
      EXPECT_EQ(shot.pixel(static_cast<unsigned>(area.x - 1), 10), Rgb{});
    }
    if (area.y > 0) {
      EXPECT_EQ(shot.pixel(10, static_cast<unsigned>(area.y - 1)), Rgb{});
    }
  }
}

// What the keyboard has sent to the system board: each byte read from the
// 8255's port A, then the shift register cleared for the next (port B bit 7
// pulsed, the keyboard clock kept high).
// slices: runs of 2 ms, a byte taken after each; 0: only the byte waiting now.
std::vector<uint8_t> take_codes(Machine& m, int slices = 20) {
  std::vector<uint8_t> codes;
  for (int i = 0; i < std::max(slices, 1); ++i) {
    if (slices > 0) m.run_for(m.clock().cpu_hz / 500);
    if (!m.ppi().keyboard_ready()) {
      codes.push_back(m.bus().in8(0x60));
      m.bus().out8(0x61, 0xC0);
      m.bus().out8(0x61, 0x40);
    }
  }
  return codes;
}

void enable_keyboard(Machine& m) {
  m.bus().out8(0x61, 0x40);
  take_codes(m);  // whatever the keyboard said on its own
}

TEST(WindowKeys, HostKeysGoDownAndUpAsTheLayoutsMakeAndBreakCodes) {
  SKIP_WITHOUT_XVFB();
  struct Case {
    SDL_Scancode scancode;
    KeyboardLayout layout;
    std::vector<uint8_t> codes;  // make, then break
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, KeyboardLayout::kEnhanced101, {0x1E, 0x9E}},
      {SDL_SCANCODE_A, KeyboardLayout::kXt83, {0x1E, 0x9E}},
      {SDL_SCANCODE_RETURN, KeyboardLayout::kXt83, {0x1C, 0x9C}},
      {SDL_SCANCODE_UP, KeyboardLayout::kEnhanced101, {0xE0, 0x48, 0xE0, 0xC8}},
      {SDL_SCANCODE_UP, KeyboardLayout::kXt83, {0x48, 0xC8}},
      {SDL_SCANCODE_RCTRL, KeyboardLayout::kEnhanced101, {0xE0, 0x1D, 0xE0, 0x9D}},
      {SDL_SCANCODE_RCTRL, KeyboardLayout::kXt83, {0x1D, 0x9D}},
      {SDL_SCANCODE_KP_ENTER, KeyboardLayout::kEnhanced101, {0xE0, 0x1C, 0xE0, 0x9C}},
      {SDL_SCANCODE_F11, KeyboardLayout::kEnhanced101, {0x57, 0xD7}},
      {SDL_SCANCODE_F11, KeyboardLayout::kXt83, {}},
      {SDL_SCANCODE_F1, KeyboardLayout::kXt83, {0x3B, 0xBB}},
      {SDL_SCANCODE_KP_7, KeyboardLayout::kXt83, {0x47, 0xC7}},
      {SDL_SCANCODE_LSHIFT, KeyboardLayout::kEnhanced101, {0x2A, 0xAA}},
      {SDL_SCANCODE_RSHIFT, KeyboardLayout::kXt83, {0x36, 0xB6}},
      {SDL_SCANCODE_GRAVE, KeyboardLayout::kEnhanced101, {0x29, 0xA9}},
      {SDL_SCANCODE_SLASH, KeyboardLayout::kEnhanced101, {0x35, 0xB5}},
      {SDL_SCANCODE_KP_DIVIDE, KeyboardLayout::kEnhanced101, {0xE0, 0x35, 0xE0, 0xB5}},
      {SDL_SCANCODE_NONUSBACKSLASH, KeyboardLayout::kEnhanced101, {0x56, 0xD6}},
      {SDL_SCANCODE_SPACE, KeyboardLayout::kXt83, {0x39, 0xB9}},
  };
  WindowRig rig;
  Machine& m = rig.machine();
  enable_keyboard(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SDL_GetScancodeName(c.scancode)) + " on " +
                 std::string(keyboard_layout_name(c.layout)));
    m.keyboard().set_layout(c.layout);
    rig.push_key(c.scancode, SDLK_UNKNOWN, true);
    rig.frames(1);
    std::vector<uint8_t> codes = take_codes(m);
    rig.push_key(c.scancode, SDLK_UNKNOWN, false);
    rig.frames(1);
    const std::vector<uint8_t> up = take_codes(m);
    codes.insert(codes.end(), up.begin(), up.end());
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(WindowKeys, EachPressAndReleaseIsToldToTheObserverOnce) {
  SKIP_WITHOUT_XVFB();
  std::vector<std::pair<Key, bool>> told;
  WindowOptions options = WindowRig::default_options();
  options.key_observer = [&](Key key, bool down) { told.emplace_back(key, down); };
  WindowRig rig({}, options);
  rig.push_key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
  rig.push_key(SDL_SCANCODE_A, SDLK_a, true);
  rig.push_key(SDL_SCANCODE_A, SDLK_a, false);
  rig.push_key(SDL_SCANCODE_A, SDLK_a, false);  // up again: nothing
  rig.frames(1);
  EXPECT_TRUE(rig.machine().keyboard().is_down(Key::kLeftShift));
  // The menu takes the keyboard: keys still down come up first.
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true);
  rig.frames(1);
  EXPECT_FALSE(rig.machine().keyboard().is_down(Key::kLeftShift));
  EXPECT_EQ(
      told,
      (std::vector<std::pair<Key, bool>>{
          {Key::kLeftShift, true}, {Key::kA, true}, {Key::kA, false}, {Key::kLeftShift, false}}));
}

TEST(WindowKeys, AKeyHeldDownRepeatsUntilItComesUp) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  enable_keyboard(m);
  m.keyboard().set_typematic({.delay_ms = 500, .repeats_per_second = 10});
  rig.push_key(SDL_SCANCODE_B, SDLK_b, true);
  std::vector<uint8_t> codes;
  // 45 frames (0.75 s): the make code, and from 0.5 s on a repeat every 0.1 s.
  for (int i = 0; i < 45; ++i) {
    rig.frames(1);
    const auto more = take_codes(m, 0);
    codes.insert(codes.end(), more.begin(), more.end());
  }
  rig.push_key(SDL_SCANCODE_B, SDLK_b, false);
  rig.frames(1);
  const auto up = take_codes(m);
  codes.insert(codes.end(), up.begin(), up.end());
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x30, 0x30, 0x30, 0x30, 0xB0}));
}

// Opens the menu with the Menu key and picks an action by its letter.
void hot_key(WindowRig& rig, SDL_Keycode letter, SDL_Scancode scancode) {
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true);
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, false);
  rig.frames(1);
  ASSERT_TRUE(rig.window().menu_open());
  rig.push_key(scancode, letter, true);
  rig.push_key(scancode, letter, false);
  rig.frames(1);
  ASSERT_FALSE(rig.window().menu_open());
}

TEST(WindowHotKeys, TheMenuKeyReachesNoKeyOfTheMachineAndPausesIt) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  enable_keyboard(m);
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true);
  rig.frames(1);
  EXPECT_TRUE(rig.window().menu_open());
  EXPECT_NE(rig.window().status_text().find("p pause"), std::string::npos)
      << rig.window().status_text();
  const uint64_t at = m.clock().now;
  rig.frames(3);
  EXPECT_EQ(m.clock().now, at) << "the machine waits while the menu is open";
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, false);
  rig.push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);  // closes, reaches nothing
  rig.push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false);
  rig.frames(1);
  EXPECT_FALSE(rig.window().menu_open());
  EXPECT_TRUE(take_codes(m).empty());
}

TEST(WindowHotKeys, PauseStopsTheVirtualClockAndTheStatusLineSaysSo) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  Machine& m = rig.machine();
  rig.frames(2);
  hot_key(rig, SDLK_p, SDL_SCANCODE_P);
  const uint64_t at = m.clock().now;
  rig.frames(5);
  EXPECT_EQ(m.clock().now, at);
  EXPECT_EQ(rig.window().status_text().rfind("paused", 0), 0u) << rig.window().status_text();
  // The status line is drawn in the 8x8 font, each glyph row twice: its first
  // cell is the glyph of "p", light grey on black.
  static const PsfFont font = PsfFont::load(std::string(kConsoleFontDir) + "/Uni2-VGA8.psf.gz");
  const auto glyph = font.glyph(font.find(U'p').value());
  const ScreenImage shot = rig.capture();
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 8; ++x)
      EXPECT_EQ(shot.pixel(x, 960 + y),
                (glyph[y / 2] & (0x80 >> x)) ? kRgbiPalette[7] : kRgbiPalette[0])
          << x << "," << y;
  hot_key(rig, SDLK_p, SDL_SCANCODE_P);
  EXPECT_EQ(rig.window().status_text().find("paused"), std::string::npos);
  const uint64_t resumed = m.clock().now;
  EXPECT_GT(resumed, at);
  rig.frames(6);
  EXPECT_GE(m.clock().now, resumed + 6 * (m.clock().cpu_hz / 60));
}

// The status line follows the machine: the mode switch, drive A:'s motor
// and diskette, and COM1's characters of the last frame.
TEST(WindowStatus, TheStatusLineShowsSwitchDrivesAndSerialActivity) {
  SKIP_WITHOUT_XVFB();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-window-status-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "a.img").string();
  std::ofstream(image, std::ios::binary) << std::string(1'474'560, '\0');
  MachineConfig config;
  DriveConfig drive;
  drive.kind = DriveKind::k1440K;
  drive.image = image;
  config.drives = {drive};
  config.serial_ports = {PortBackendConfig{}};  // COM1 with nothing on its cable
  config.mode_switch = false;
  WindowRig rig(config);
  Machine& m = rig.machine();
  auto status = [&] { return rig.window().status_text(); };
  auto has = [&](const std::string& part) { return status().find(part) != std::string::npos; };
  rig.frames(1);
  EXPECT_TRUE(has("switch off  A:idle  COM1 in 0 out 0")) << status();
  m.bus().out8(0xC0, 0x80);  // flip the mode switch
  m.bus().out8(0x3F2, 0x1C);  // DOR: drive A:'s motor, DMA, out of reset
  // COM1 at 115200 bit/s (divisor 1), 8N1, in loopback; two characters.
  m.bus().out8(0x3FB, 0x80);
  m.bus().out8(0x3F8, 0x01);
  m.bus().out8(0x3F9, 0x00);
  m.bus().out8(0x3FB, 0x03);
  m.bus().out8(0x3FC, 0x10);
  m.bus().out8(0x3F8, 'O');
  m.bus().out8(0x3F8, 'K');
  rig.frames(1);
  EXPECT_TRUE(has("switch on  A:motor  COM1 in 2 out 2")) << status();
  rig.frames(1);
  EXPECT_TRUE(has("COM1 in 0 out 0")) << status();
  m.bus().out8(0x3F2, 0x0C);  // motor off
  m.eject_diskette(0);
  rig.frames(1);
  EXPECT_TRUE(has("A:empty")) << status();
  std::filesystem::remove_all(dir);
}

TEST(WindowHotKeys, ScreenshotWritesThePictureAsPng) {
  SKIP_WITHOUT_XVFB();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-window-shot-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WindowOptions options = WindowRig::default_options();
  options.hot_keys.screenshot_dir = dir;
  WindowRig rig({}, options);
  const TextCells text = sample_text();
  show_text(rig.machine(), text);
  rig.frames(1);
  hot_key(rig, SDLK_s, SDL_SCANCODE_S);
  EXPECT_EQ(rig.window().message(), "screenshot " + (dir / "rv785-screenshot-001.png").string());
  // At the monitor's 4:3 as the window draws it, 960 x 720: every dot of the
  // 640 x 200 picture 1.5 pixels wide and 3.6 tall, its middle its colour.
  const ScreenImage png = read_png(dir / "rv785-screenshot-001.png");
  ASSERT_EQ(png.width, 960u);
  ASSERT_EQ(png.height, 720u);
  std::string first;
  EXPECT_EQ(differing_dots(png, expected_text_picture(text), first, 960, 720), 0u) << first;
  hot_key(rig, SDLK_s, SDL_SCANCODE_S);
  EXPECT_TRUE(std::filesystem::exists(dir / "rv785-screenshot-002.png"));
  std::filesystem::remove_all(dir);
}

TEST(WindowHotKeys, LeaveEndsTheRun) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true);
  rig.push_key(SDL_SCANCODE_Q, SDLK_q, true);
  EXPECT_EQ(rig.window().frame(), RunEnd::kLeft);
}

TEST(WindowHotKeys, TheMonitorPaneRunsCommandsWhileTheMachineWaits) {
  SKIP_WITHOUT_XVFB();
  WindowOptions options = WindowRig::default_options();
  std::vector<std::string> asked;
  options.monitor = [&](std::string_view line) {
    asked.emplace_back(line);
    return "echo: " + std::string(line) + "\nsecond line";
  };
  WindowRig rig({}, options);
  Machine& m = rig.machine();
  rig.frames(1);
  hot_key(rig, SDLK_m, SDL_SCANCODE_M);
  ASSERT_TRUE(rig.window().monitor_open());
  const uint64_t at = m.clock().now;
  rig.push_text("regs");
  rig.push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
  rig.frames(2);
  EXPECT_EQ(m.clock().now, at);
  EXPECT_EQ(asked, (std::vector<std::string>{"regs"}));
  ASSERT_NE(rig.window().monitor_pane(), nullptr);
  EXPECT_EQ(rig.window().monitor_pane()->shown_lines(3),
            (std::vector<std::string>{"> regs", "echo: regs", "second line"}));
  // The pane covers the lower half of the picture in white on blue.
  const ScreenImage shot = rig.capture();
  EXPECT_EQ(shot.pixel(1270, 950), kRgbiPalette[1]);
  EXPECT_EQ(shot.pixel(1270, 100), Rgb{});
  rig.push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
  rig.frames(1);
  EXPECT_FALSE(rig.window().monitor_open());
  EXPECT_GT(m.clock().now, at);
}

// The change hot key asks in the status line; the answer typed there puts
// that diskette into the drive (the machine waits meanwhile), Escape asks
// nothing more. The monitor pane's Page Up and Page Down page its lines.
TEST(WindowHotKeys, ChangeAsksForADriveAndAPathAndThePanePagesItsLines) {
  SKIP_WITHOUT_XVFB();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-window-change-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "b.img").string();
  std::ofstream(image, std::ios::binary) << std::string(737'280, '\0');  // 720K
  MachineConfig config;
  config.drives.resize(1);
  config.drives[0].kind = DriveKind::k1440K;
  WindowOptions options = WindowRig::default_options();
  unsigned answered = 0;
  options.monitor = [&](std::string_view) { return "answer " + std::to_string(++answered); };
  WindowRig rig(config, options);
  Machine& m = rig.machine();
  hot_key(rig, SDLK_c, SDL_SCANCODE_C);
  EXPECT_NE(rig.window().status_text().find("change A: or B: to (an image or folder:DIR): _"),
            std::string::npos)
      << rig.window().status_text();
  const uint64_t at = m.clock().now;
  rig.frames(2);
  EXPECT_EQ(m.clock().now, at) << "the machine waits while the question is open";
  const std::string answer = "a: " + image;
  for (size_t from = 0; from < answer.size(); from += 16) rig.push_text(answer.substr(from, 16));
  rig.push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
  rig.frames(1);
  EXPECT_EQ(rig.window().message(), "A: " + image + " inserted");
  ASSERT_NE(m.floppy().drive(0).diskette(), nullptr);
  EXPECT_EQ(m.floppy().drive(0).diskette()->format(), DisketteFormat::k720K);
  EXPECT_GT(m.clock().now, at) << "answered, the machine runs on";

  hot_key(rig, SDLK_m, SDL_SCANCODE_M);
  for (int i = 0; i < 40; ++i) {
    rig.push_text("r");
    rig.push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
  }
  rig.frames(1);
  const MonitorPane& pane = *rig.window().monitor_pane();
  const size_t page = rig.window().pane_rows() - 1;
  EXPECT_EQ(pane.shown_lines(1), std::vector<std::string>{"answer 40"});
  rig.push_key(SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, true);
  rig.frames(1);
  EXPECT_EQ(pane.scrolled_back(), page);
  rig.push_key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, true);
  rig.frames(1);
  EXPECT_EQ(pane.scrolled_back(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(WindowHotKeys, WithoutAMonitorTheHotKeySaysSo) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  hot_key(rig, SDLK_m, SDL_SCANCODE_M);
  EXPECT_FALSE(rig.window().monitor_open());
  EXPECT_EQ(rig.window().message(), "no monitor");
  EXPECT_NE(rig.window().status_text().find("no monitor"), std::string::npos);
}

TEST(WindowRun, TheTimeLimitEndsTheRunAndTheSoundKeepsStepWithVirtualTime) {
  SKIP_WITHOUT_XVFB();
  WindowOptions options = WindowRig::default_options();
  options.time_limit = 0.5;
  options.audio = true;
  WindowRig rig({}, options);
  if (!rig.window().audio_open()) GTEST_SKIP() << "no audio device, not even SDL's dummy one";
  EXPECT_EQ(rig.window().run(), RunEnd::kTimeLimit);
  const uint64_t half = rig.machine().clock().cpu_hz / 2;
  EXPECT_GE(rig.machine().clock().now, half);
  EXPECT_LT(rig.machine().clock().now, half + 100) << "at most the last instruction beyond";
  // One sample every 1/44100 s of the virtual time run (half a second and the
  // few clocks of the last instruction), whatever the host played of it.
  const double seconds = double(rig.machine().clock().now) / double(rig.machine().clock().cpu_hz);
  const auto expected = static_cast<uint64_t>(std::ceil(seconds * 44100.0));
  EXPECT_EQ(rig.window().audio_samples_rendered(), expected);
  EXPECT_LE(rig.window().audio_samples_queued(), expected);
}

TEST(WindowRun, AMachineHaltedForGoodEndsTheRun) {
  SKIP_WITHOUT_XVFB();
  WindowRig rig;
  rig.machine().bus().write8(0x0800, 0xF4);  // HLT with interrupts disabled
  EXPECT_EQ(rig.window().run(), RunEnd::kHalted);
}

// rv785 run --window as the command runs it: to the time limit given, the
// recording of the keys and the savestate at the end.
TEST(WindowRun, TheRunCommandsWindowEndsAtAnExplicitTimeLimitAndSavesWhatItWasAskedTo) {
  SKIP_WITHOUT_XVFB();
  VirtualDisplay x;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-window-run-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  RunOptions o;
  o.demo = true;
  o.window = true;
  o.time_limit = 0.2;
  o.save_state = (dir / "end.sav").string();
  o.record_path = (dir / "keys.txt").string();
  const SessionRun run = run_session_with(o);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("time limit reached; 0.200 s of virtual time"), std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "keys.txt"));
  Machine m(MachineConfig{});
  EXPECT_NO_THROW(load_state_file(m, machine_identity(MachineConfig{}, true), o.save_state));
  std::filesystem::remove_all(dir);
}

TEST(WindowRun, WithoutADisplayTheRunIsRefusedInOneLine) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  RunOptions o;
  o.demo = true;
  o.window = true;
  try {
    run_session_with(o);
    ADD_FAILURE() << "ran";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              "--window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)");
  }
}

}  // namespace
}  // namespace rv785::test
