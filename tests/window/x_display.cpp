#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>

namespace rv785::test {

namespace {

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

VirtualDisplay::VirtualDisplay() : server_("1600x1200x24") {
  if (!available()) throw std::runtime_error("Xvfb is not installed");
  if (server_.display().empty()) throw std::runtime_error("Xvfb did not start");
  setenv("DISPLAY", server_.display().c_str(), 1);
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
