#include "frontend/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "frontend/render/display_render.h"
#include "frontend/sdl_keys.h"
#include "frontend/speaker_audio.h"
#include "core/scheduler.h"

namespace rv785 {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultWidth = 960, kDefaultPictureHeight = 720;
// Text lines (status, menu, monitor pane) are 8x8 glyphs drawn twice as
// tall: the 8x16 cell of a text screen.
constexpr int kCellWidth = 8, kCellHeight = 16;
constexpr auto kFrame = std::chrono::microseconds(16'667);  // 60 Hz
constexpr double kMaxSliceSeconds = 0.1;       // behind by more: the machine slows, no catching up
constexpr double kAudioCushionSeconds = 0.03;  // silence put ahead of the first samples
constexpr double kMaxAudioQueueSeconds = 0.25;

constexpr Rgb kStatusText{0xAA, 0xAA, 0xAA}, kStatusBack{0x00, 0x00, 0x00};
constexpr Rgb kMenuText{0x00, 0x00, 0x00}, kMenuBack{0xAA, 0xAA, 0xAA};
constexpr Rgb kPaneText{0xFF, 0xFF, 0xFF}, kPaneBack{0x00, 0x00, 0xAA};

// Rows of text in the 8x8 glyphs, `columns` cells wide, one dot per pixel.
ScreenImage text_picture(const std::vector<std::string>& rows, unsigned columns, Rgb fg, Rgb bg,
                         const Cp437Glyphs& font) {
  ScreenImage image(columns * 8, static_cast<unsigned>(rows.size()) * font.height);
  for (unsigned y = 0; y < image.height; ++y)
    for (unsigned x = 0; x < image.width; ++x) image.set(x, y, bg);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size() && c < columns; ++c) {
      const auto glyph = font.glyph(static_cast<uint8_t>(rows[r][c]));
      for (unsigned gy = 0; gy < font.height; ++gy)
        for (unsigned gx = 0; gx < 8; ++gx)
          if (glyph[gy] & (0x80 >> gx))
            image.set(static_cast<unsigned>(c * 8 + gx),
                      static_cast<unsigned>(r * font.height + gy), fg);
    }
  return image;
}

struct Texture {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  ~Texture() {
    if (texture) SDL_DestroyTexture(texture);
  }
};

// Makes `t` a texture of w x h (keeping it when it has that size already).
bool ensure_texture(SDL_Renderer* renderer, Texture& t, int w, int h, int access,
                    SDL_ScaleMode mode) {
  if (t.texture && t.w == w && t.h == h) return true;
  if (t.texture) SDL_DestroyTexture(t.texture);
  t.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, access, w, h);
  t.w = w;
  t.h = h;
  if (!t.texture) return false;
  SDL_SetTextureScaleMode(t.texture, mode);
  return true;
}

bool upload(SDL_Renderer* renderer, Texture& t, const ScreenImage& image, SDL_ScaleMode mode) {
  if (image.width == 0 || image.height == 0) return false;
  if (!ensure_texture(renderer, t, static_cast<int>(image.width), static_cast<int>(image.height),
                      SDL_TEXTUREACCESS_STREAMING, mode))
    return false;
  SDL_UpdateTexture(t.texture, nullptr, image.rgb.data(), static_cast<int>(image.width * 3));
  return true;
}

// The libraries below SDL (ALSA, the Wayland client) write their own lines to
// stderr when they find no device or display; while one of these is tried
// stderr goes nowhere, and the window says what it found in one line itself.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

std::string percent(double ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", ratio * 100.0);
  return text;
}

}  // namespace

struct WindowFrontend::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_AudioDeviceID audio = 0;
  bool audio_subsystem = false;
  Texture picture, prescaled, status_line, pane;
  std::map<SDL_Scancode, KeyStroke> keys;
  const CharacterGenerators* fonts = nullptr;

  std::optional<HotKeyActions> actions;
  bool menu = false;
  std::optional<std::string> prompt;  // the change hot key's answer being typed
  std::optional<MonitorPane> monitor;
  bool monitor_open = false;
  std::string message;
  std::string status;
  std::optional<RunEnd> exit;

  uint64_t ran_clocks = 0;  // virtual time run, for the time limit
  // GDB's session: under way, and the machine standing in it; virtual time
  // keeps pace with the host's from the anchor on while GDB runs it.
  bool gdb_session = false, gdb_holds = false;
  SteadyClock::time_point gdb_anchor{}, last_draw{};
  uint64_t gdb_anchor_clock = 0;
  SteadyClock::time_point last_frame{}, next_frame{};
  bool first_frame = true;
  // Speed: virtual against real time over the last second or so.
  SteadyClock::time_point measure_since{};
  uint64_t measured_clocks = 0;
  double speed = 1.0;
  // Audio: the next sample to render (speaker_audio.h numbering).
  uint64_t next_sample = 0;
  uint64_t samples_queued = 0, samples_rendered = 0;
  // Serial activity: the counters at the last frame.
  std::array<uint64_t, kSerialSockets> sent{}, received{};
  std::array<uint64_t, kSerialSockets> sent_delta{}, received_delta{};

  ~Sdl() {
    if (audio) SDL_CloseAudioDevice(audio);
    picture = {};
    prescaled = {};
    status_line = {};
    pane = {};
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (audio_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last SDL user of the process lets SDL go entirely (its event
    // queue, its hints, its D-Bus connection when SDL_SHUTDOWN_DBUS_ON_QUIT
    // allows it).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
};

WindowFrontend::WindowFrontend(Machine& machine, WindowOptions options)
    : machine_(machine), options_(std::move(options)) {
  // SIGINT and SIGTERM are the run's (frontend/run_signals.h), not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  bool video = false;
  {
    const QuietStderr quiet;
    video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  if (!video) throw std::runtime_error(std::string("--window needs a display: ") + SDL_GetError());
  // Without a display SDL falls back on drawing into memory; a window nobody
  // sees is refused unless that was asked for (SDL_VIDEODRIVER).
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("--window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)");
  }
  sdl_ = std::make_unique<Sdl>();
  Sdl& s = *sdl_;
  s.fonts = &CharacterGenerators::standard();
  const int width = options_.width > 0 ? options_.width : kDefaultWidth;
  const int height = options_.height > 0 ? options_.height : kDefaultPictureHeight + kCellHeight;
  s.window = SDL_CreateWindow("rv785", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                              height, SDL_WINDOW_RESIZABLE);
  if (!s.window) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_TARGETTEXTURE);
  if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (!s.renderer)
    throw std::runtime_error(std::string("cannot draw into the window: ") + SDL_GetError());
  SDL_StopTextInput();  // characters only while the monitor pane is open
  s.keys = sdl_key_strokes();
  s.actions.emplace(machine_, options_.hot_keys);
  if (options_.audio) {
    {
      const QuietStderr quiet;
      s.audio_subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      SDL_AudioSpec want{}, have{};
      want.freq = static_cast<int>(options_.sample_rate);
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      if (s.audio_subsystem) s.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (s.audio)
      SDL_PauseAudioDevice(s.audio, 0);
    else
      std::fprintf(stderr, "rv785: no audio device (%s): the window runs without sound\n",
                   SDL_GetError());
  }
  s.next_sample =
      speaker_sample_at(machine_.clock().now, machine_.clock().cpu_hz, options_.sample_rate);
  for (unsigned i = 0; i < kSerialSockets; ++i)
    if (const Uart* u = machine_.uart(i)) {
      s.sent[i] = u->characters_sent();
      s.received[i] = u->characters_received();
    }
  if (options_.control && options_.control->debug())
    options_.control->debug()->set_host_turn([this](bool running) { return gdb_turn(running); });
  if (options_.open_monitor) open_pane();
  s.status = make_status();
}

WindowFrontend::~WindowFrontend() {
  if (options_.control && options_.control->debug()) options_.control->debug()->set_host_turn({});
}

RunEnd WindowFrontend::run() {
  for (;;)
    if (auto end = frame()) return *end;
}

std::optional<RunEnd> WindowFrontend::frame() {
  Sdl& s = *sdl_;
  if (options_.interrupted && options_.interrupted()) return RunEnd::kInterrupted;
  SDL_Event event;
  while (!s.exit && SDL_PollEvent(&event)) handle_event(&event);
  if (s.exit) return s.exit;

  const auto now = SteadyClock::now();
  const uint64_t hz = machine_.clock().cpu_hz;
  uint64_t slice = hz / 60;
  if (options_.real_time && !s.first_frame) {
    const double seconds = std::chrono::duration<double>(now - s.last_frame).count();
    slice = static_cast<uint64_t>(std::min(seconds, kMaxSliceSeconds) * double(hz));
  }
  if (s.first_frame) s.measure_since = now;
  s.first_frame = false;
  s.last_frame = now;
  const uint64_t limit =
      options_.time_limit > 0 ? static_cast<uint64_t>(options_.time_limit * double(hz)) : 0;
  if (limit) slice = std::min(slice, limit - std::min(limit, s.ran_clocks));
  const bool may_run = !s.actions->paused() && !s.menu && !s.prompt && !s.monitor_open;
  const uint64_t clock_before = machine_.clock().now;
  bool powered_off = false;
  if (RunControl* control = options_.control) {
    // GDB's session runs for the rest of the time, the window drawing in its turns.
    if (control->gdb_next() && may_run)
      slice = limit ? limit - std::min(limit, s.ran_clocks) : Scheduler::kNever;
    const RunResult r = control->frame(slice, may_run);
    s.gdb_session = s.gdb_holds = false;
    s.ran_clocks += r.clocks;
    powered_off = r.reason == StopReason::kPoweredOff;
    if (s.exit) return s.exit;  // closed, left or interrupted during GDB's session
    if (control->quit() || (r.reason == StopReason::kStopped && control->gdb_killed()))
      return RunEnd::kStopped;
    if (control->stopped_at_breakpoint() && options_.open_monitor) open_pane();
  } else if (may_run && slice > 0) {
    const RunResult r = machine_.run_for(slice);
    s.ran_clocks += r.clocks;
    powered_off = r.reason == StopReason::kPoweredOff;
  }
  // Speed over about a second of real time; a power-on restarts the count.
  if (machine_.clock().now >= clock_before)
    s.measured_clocks += machine_.clock().now - clock_before;
  if (const double real = std::chrono::duration<double>(now - s.measure_since).count();
      real >= 1.0) {
    s.speed = double(s.measured_clocks) / (real * double(hz));
    s.measured_clocks = 0;
    s.measure_since = now;
  }
  for (unsigned i = 0; i < kSerialSockets; ++i)
    if (const Uart* u = machine_.uart(i)) {
      s.sent_delta[i] = u->characters_sent() - s.sent[i];
      s.received_delta[i] = u->characters_received() - s.received[i];
      s.sent[i] = u->characters_sent();
      s.received[i] = u->characters_received();
    }

  play_sound();
  s.status = make_status();
  draw();
  if (powered_off) return RunEnd::kPoweredOff;
  if (machine_.halted_for_good()) return RunEnd::kHalted;
  if (limit && s.ran_clocks >= limit) return RunEnd::kTimeLimit;
  if (options_.real_time) {
    s.next_frame += kFrame;
    const auto after = SteadyClock::now();
    if (s.next_frame > after)
      SDL_Delay(static_cast<Uint32>(
          std::chrono::duration_cast<std::chrono::milliseconds>(s.next_frame - after).count()));
    else
      s.next_frame = after;  // behind: do not try to catch up
  }
  return std::nullopt;
}

bool WindowFrontend::gdb_turn(bool running) {
  Sdl& s = *sdl_;
  if (options_.interrupted && options_.interrupted()) s.exit = RunEnd::kInterrupted;
  SDL_Event event;
  while (!s.exit && SDL_PollEvent(&event)) handle_event(&event);
  if (s.exit) return false;
  const auto now = SteadyClock::now();
  const Clock& clock = machine_.clock();
  // GDB lets the machine run: its virtual time counts from here.
  const bool changed = !s.gdb_session || s.gdb_holds == running;
  if (running && changed) {
    s.gdb_anchor = now;
    s.gdb_anchor_clock = clock.now;
  }
  s.gdb_session = true;
  s.gdb_holds = !running;
  if (running && options_.real_time) {
    const auto due = s.gdb_anchor + std::chrono::nanoseconds((clock.now - s.gdb_anchor_clock) *
                                                             1'000'000'000 / clock.cpu_hz);
    if (due > now)
      SDL_Delay(
          static_cast<Uint32>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
  }
  if (now - s.last_draw >= kFrame || !running || changed) {
    s.last_draw = now;
    play_sound();
    s.status = make_status();
    draw();
  }
  return true;
}

void WindowFrontend::play_sound() {
  Sdl& s = *sdl_;
  const uint64_t hz = machine_.clock().cpu_hz;
  if (s.audio) {
    const unsigned rate = options_.sample_rate;
    const uint64_t target = speaker_sample_at(machine_.clock().now, hz, rate);
    if (target < s.next_sample || target - s.next_sample > rate) s.next_sample = target;
    if (target > s.next_sample) {
      const auto samples =
          render_speaker_audio(machine_.speaker().timeline(), hz, rate, s.next_sample,
                               static_cast<size_t>(target - s.next_sample));
      s.samples_rendered += samples.size();
      const auto queued = static_cast<uint32_t>(SDL_GetQueuedAudioSize(s.audio) / sizeof(int16_t));
      if (queued == 0) {
        // Starting (or after running dry): a little silence ahead, so that
        // the next frame's samples arrive before these run out.
        const std::vector<int16_t> cushion(static_cast<size_t>(kAudioCushionSeconds * rate), 0);
        SDL_QueueAudio(s.audio, cushion.data(),
                       static_cast<Uint32>(cushion.size() * sizeof(int16_t)));
      }
      // Virtual time ahead of the host's playing (a fast run): drop rather
      // than let the sound lag ever further behind the picture.
      if (queued < kMaxAudioQueueSeconds * rate) {
        SDL_QueueAudio(s.audio, samples.data(),
                       static_cast<Uint32>(samples.size() * sizeof(int16_t)));
        s.samples_queued += samples.size();
      }
      s.next_sample = target;
    }
  }
}

void WindowFrontend::release_held_keys() {
  Keyboard& keyboard = machine_.keyboard();
  for (int k = 0; k < kKeyCount; ++k)
    if (keyboard.is_down(static_cast<Key>(k))) {
      if (options_.key_observer) options_.key_observer(static_cast<Key>(k), false);
      keyboard.release(static_cast<Key>(k));
    }
}

void WindowFrontend::hot_action(HotAction action) {
  Sdl& s = *sdl_;
  if (action == HotAction::kLeave) {
    s.exit = RunEnd::kLeft;
    return;
  }
  if ((action == HotAction::kMonitor || action == HotAction::kPause) && s.gdb_session) {
    s.message = "GDB has the machine (its monitor command runs the monitor's commands)";
    return;
  }
  if (action == HotAction::kMonitor) {
    open_pane();
    return;
  }
  if (action == HotAction::kChange) {
    s.prompt.emplace();
    s.message.clear();
    SDL_StartTextInput();
    return;
  }
  s.message = s.actions->perform(action);
  std::fprintf(stderr, "rv785: %s\n", s.message.c_str());
}

void WindowFrontend::open_pane() {
  Sdl& s = *sdl_;
  if (!options_.monitor) {
    s.message = std::string(kNoMonitor);
    return;
  }
  if (!s.monitor) s.monitor.emplace(options_.monitor);
  s.monitor_open = true;
  s.message.clear();
  SDL_StartTextInput();
}

// The pane closes and the machine runs on, whatever held it; q ends the run.
void WindowFrontend::close_pane(bool leave) {
  Sdl& s = *sdl_;
  s.monitor_open = false;
  SDL_StopTextInput();
  if (options_.control) options_.control->release();
  if (leave) s.exit = RunEnd::kLeft;
}

void WindowFrontend::handle_event(const void* raw) {
  Sdl& s = *sdl_;
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_QUIT:
      s.exit = RunEnd::kWindowClosed;
      return;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_held_keys();
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) s.exit = RunEnd::kWindowClosed;
      return;
    case SDL_TEXTINPUT:
      if (s.monitor_open)
        for (const char* c = e.text.text; *c; ++c) s.monitor->type(*c);
      if (s.prompt)
        for (const char* c = e.text.text; *c; ++c)
          if (*c >= 0x20 && *c <= 0x7E && s.prompt->size() < MonitorPane::kMaxInput) *s.prompt += *c;
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      break;
    default:
      return;
  }
  const bool down = e.type == SDL_KEYDOWN;
  const SDL_Scancode scancode = e.key.keysym.scancode;
  if (s.monitor_open) {
    if (!down) return;
    MonitorPane::Result result = MonitorPane::Result::kStay;
    if (scancode == SDL_SCANCODE_ESCAPE)
      result = MonitorPane::Result::kClose;
    else if (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER)
      result = s.monitor->enter();
    else if (scancode == SDL_SCANCODE_BACKSPACE)
      s.monitor->backspace();
    else if (scancode == SDL_SCANCODE_PAGEUP)
      s.monitor->page_up(pane_rows() - 1);
    else if (scancode == SDL_SCANCODE_PAGEDOWN)
      s.monitor->page_down(pane_rows() - 1);
    if (result != MonitorPane::Result::kStay) close_pane(result == MonitorPane::Result::kLeave);
    return;
  }
  if (s.prompt) {
    if (!down) return;
    if (scancode == SDL_SCANCODE_BACKSPACE && !s.prompt->empty()) s.prompt->pop_back();
    if (scancode == SDL_SCANCODE_ESCAPE || scancode == SDL_SCANCODE_RETURN ||
        scancode == SDL_SCANCODE_KP_ENTER) {
      if (scancode != SDL_SCANCODE_ESCAPE) {
        s.message = s.actions->change(*s.prompt);
        std::fprintf(stderr, "rv785: %s\n", s.message.c_str());
      }
      s.prompt.reset();
      SDL_StopTextInput();
    }
    return;
  }
  if (s.menu) {
    if (!down || e.key.repeat) return;
    s.menu = false;
    const SDL_Keycode sym = e.key.keysym.sym;
    if (sym >= SDLK_a && sym <= SDLK_z)
      if (auto action = hot_action_for_letter(static_cast<char>(sym))) hot_action(*action);
    return;
  }
  if (is_hot_key_menu_key(scancode)) {
    if (down && !e.key.repeat) {
      s.menu = true;
      release_held_keys();
    }
    return;
  }
  if (e.key.repeat) return;  // the emulated keyboard repeats by itself
  const auto stroke = s.keys.find(scancode);
  if (stroke == s.keys.end()) return;
  const Key key = stroke->second.key;
  if (machine_.keyboard().is_down(key) == down) return;
  if (options_.key_observer) options_.key_observer(key, down);
  if (down)
    machine_.keyboard().press(key);
  else
    machine_.keyboard().release(key);
}

std::pair<int, int> WindowFrontend::size() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(sdl_->renderer, &w, &h);
  return {w, h};
}

WindowFrontend::Area WindowFrontend::status_area() const {
  const auto [w, h] = size();
  return {0, std::max(0, h - kCellHeight), w, std::min(h, kCellHeight)};
}

size_t WindowFrontend::pane_rows() const {
  return static_cast<size_t>(std::max(2, picture_area().h / 2 / kCellHeight));
}

WindowFrontend::Area WindowFrontend::picture_area() const {
  const auto [w, h] = size();
  const int room = std::max(0, h - kCellHeight);
  // The largest 4:3 rectangle in the room above the status line, centred.
  int pw = w, ph = w * 3 / 4;
  if (ph > room) {
    ph = room;
    pw = room * 4 / 3;
  }
  return {(w - pw) / 2, (room - ph) / 2, pw, ph};
}

const std::string& WindowFrontend::status_text() const {
  return sdl_->status;
}

unsigned long WindowFrontend::x11_window() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_->window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(info.info.x11.window);
#endif
  return 0;
}

HotKeyActions& WindowFrontend::actions() {
  return *sdl_->actions;
}
bool WindowFrontend::menu_open() const {
  return sdl_->menu;
}
bool WindowFrontend::monitor_open() const {
  return sdl_->monitor_open;
}
const MonitorPane* WindowFrontend::monitor_pane() const {
  return sdl_->monitor ? &*sdl_->monitor : nullptr;
}
const std::string& WindowFrontend::message() const {
  return sdl_->message;
}
uint64_t WindowFrontend::audio_samples_rendered() const {
  return sdl_->samples_rendered;
}
uint64_t WindowFrontend::audio_samples_queued() const {
  return sdl_->samples_queued;
}
bool WindowFrontend::audio_open() const {
  return sdl_->audio != 0;
}

std::string WindowFrontend::make_status() const {
  const Sdl& s = *sdl_;
  if (s.menu) return "Hot keys: " + hot_key_menu_line() + "  Esc closes";
  if (s.prompt)
    return "Hot keys: " + std::string(kChangePrompt) + *s.prompt + "_  (Enter, Esc cancels)";
  if (s.monitor_open)
    return "stopped  Monitor: Enter runs the command, Esc or an empty line closes, "
           "Page Up/Down scroll";
  const RunControl* control = options_.control;
  std::string line = s.gdb_holds                    ? "stopped (GDB)"
                     : control && control->held()  ? control->held_by()
                     : s.actions->paused()         ? "paused"
                                                   : percent(s.speed);
  if (machine_.display().picture() == Display::Picture::kNone) line += "  no signal";
  line += machine_.mode_switch().state() ? "  switch on" : "  switch off";
  for (unsigned n = 0; n < 2; ++n) {
    const FloppyDrive& drive = machine_.floppy().drive(n);
    if (!drive.fitted()) continue;
    line += n == 0 ? "  A:" : "  B:";
    line += drive.motor_on() ? "motor" : drive.diskette() ? "idle" : "empty";
  }
  for (unsigned i = 0; i < kSerialSockets; ++i)
    if (machine_.uart(i))
      line += "  COM" + std::to_string(i + 1) + " in " + std::to_string(s.received_delta[i]) +
              " out " + std::to_string(s.sent_delta[i]);
  if (!s.message.empty()) line += "  " + s.message;
  line += "  Menu key: hot keys";
  return line;
}

void WindowFrontend::draw() {
  Sdl& s = *sdl_;
  SDL_Renderer* r = s.renderer;
  SDL_SetRenderTarget(r, nullptr);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);

  // The picture: whole multiples of the dots as they are; otherwise first
  // enlarged by whole multiples with each dot kept sharp, then smoothed down
  // to the size (the edges blur by at most one pixel, the dots stay even).
  const ScreenImage picture = screen_image(machine_.display(), {.blink_from_time = true});
  const Area pa = picture_area();
  const SDL_Rect dest{pa.x, pa.y, pa.w, pa.h};
  if (pa.w > 0 && pa.h > 0 && upload(r, s.picture, picture, SDL_ScaleModeNearest)) {
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    const bool whole = pa.w % w == 0 && pa.h % h == 0;
    const int kx = std::max(1, (pa.w + w - 1) / w), ky = std::max(1, (pa.h + h - 1) / h);
    if (!whole &&
        ensure_texture(r, s.prescaled, w * kx, h * ky, SDL_TEXTUREACCESS_TARGET,
                       SDL_ScaleModeLinear) &&
        SDL_SetRenderTarget(r, s.prescaled.texture) == 0) {
      SDL_RenderCopy(r, s.picture.texture, nullptr, nullptr);
      SDL_SetRenderTarget(r, nullptr);
      SDL_RenderCopy(r, s.prescaled.texture, nullptr, &dest);
    } else {
      SDL_SetRenderTarget(r, nullptr);
      SDL_RenderCopy(r, s.picture.texture, nullptr, &dest);
    }
  }

  const Cp437Glyphs& font = s.fonts->colour;
  if (s.monitor_open && pa.w >= kCellWidth) {
    // The pane covers the lower half of the picture: output lines, then the
    // command being edited.
    const int rows = static_cast<int>(pane_rows());
    const auto columns = static_cast<unsigned>(pa.w / kCellWidth);
    std::vector<std::string> text = s.monitor->shown_lines(static_cast<size_t>(rows - 1));
    text.insert(text.begin(), static_cast<size_t>(rows - 1) - text.size(), std::string());
    std::string input = "> " + s.monitor->input() + "_";
    if (input.size() > columns) input.erase(0, input.size() - columns);
    text.push_back(input);
    if (upload(r, s.pane, text_picture(text, columns, kPaneText, kPaneBack, font),
               SDL_ScaleModeNearest)) {
      const SDL_Rect pane{pa.x, pa.y + pa.h - rows * kCellHeight,
                          static_cast<int>(columns) * kCellWidth, rows * kCellHeight};
      SDL_RenderCopy(r, s.pane.texture, nullptr, &pane);
    }
  }

  const Area sa = status_area();
  const auto columns = static_cast<unsigned>(std::max(1, sa.w / kCellWidth));
  const bool menu = s.menu || s.prompt;
  if (sa.h > 0 &&
      upload(r, s.status_line,
             text_picture(std::vector<std::string>{s.status}, columns,
                          menu ? kMenuText : kStatusText, menu ? kMenuBack : kStatusBack, font),
             SDL_ScaleModeNearest)) {
    const SDL_Rect status{sa.x, sa.y, static_cast<int>(columns) * kCellWidth, kCellHeight};
    SDL_RenderCopy(r, s.status_line.texture, nullptr, &status);
  }
  SDL_RenderPresent(r);
}

}  // namespace rv785
