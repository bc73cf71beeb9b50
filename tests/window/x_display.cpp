#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace rv785::test {

namespace {

std::optional<std::string> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= folders.size()) {
    size_t end = folders.find(':', from);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(from, end - from)) / "Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = end + 1;
  }
  return std::nullopt;
}

// The channel value of a pixel under a colour mask of the visual.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<uint8_t>(value * 255 / max);
}

}  // namespace

bool VirtualDisplay::available() {
  return find_xvfb().has_value();
}

VirtualDisplay::VirtualDisplay() {
  const auto xvfb = find_xvfb();
  if (!xvfb) throw std::runtime_error("Xvfb is not installed");
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe for Xvfb");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // Quiet: Xvfb's notes on fonts and extensions are no test output.
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
    execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

ScreenImage capture_x_window(const std::string& display, unsigned long window) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) throw std::runtime_error("cannot open X display " + display);
  XSync(x, False);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x, window, &attributes)) {
    XCloseDisplay(x);
    throw std::runtime_error("no such X window");
  }
  XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(x);
    throw std::runtime_error("XGetImage failed");
  }
  ScreenImage out(static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height));
  for (unsigned y = 0; y < out.height; ++y)
    for (unsigned x_ = 0; x_ < out.width; ++x_) {
      const unsigned long p = XGetPixel(image, static_cast<int>(x_), static_cast<int>(y));
      out.set(x_, y,
              {channel(p, image->red_mask), channel(p, image->green_mask),
               channel(p, image->blue_mask)});
    }
  XDestroyImage(image);
  XCloseDisplay(x);
  return out;
}

}  // namespace rv785::test

// Under the sanitizers: the libraries behind SDL and X (D-Bus, the GL
// drivers SDL loads and unloads again) keep allocations for the life of the
// process that the leak checker cannot attribute once they are unloaded.
// Leak checking is off for the programs that open windows; the address and
// undefined-behaviour checks stay on, and the window's parts without a
// display (window_parts_tests) keep the leak check.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}
