#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

#include "frontend/render/display_render.h"
#include "support/xvfb_server.h"

namespace rv785::test {

// A virtual X server of its own for one test: Xvfb started on a display
// number it chooses itself (-displayfd), so that tests running side by side
// never share one, and stopped again with the object. DISPLAY is set to it.
class VirtualDisplay {
 public:
  // Whether Xvfb is installed at all (tests skip without it).
  static bool available();
  VirtualDisplay();  // throws std::runtime_error when the server does not start
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return server_.display(); }  // ":N"

 private:
  XvfbServer server_;
};

// The pixels of an X window as the X server holds them (XGetImage on the
// window), as RGB.
ScreenImage capture_x_window(const std::string& display, unsigned long window);

}  // namespace rv785::test
