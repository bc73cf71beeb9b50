// The window over the run's debugger (frontend/run_control.h) on a virtual X
// server: a breakpoint holds the machine while the window goes on drawing
// and says "stopped", the monitor pane lets it go on; keys typed at virtual
// times and the interrupt trace; and a GDB session over a real connection,
// the window drawing and saying "stopped" while GDB holds the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "debug/command_line.h"
#include "debug/monitor.h"
#include "frontend/run_control.h"
#include "support/tcp_client.h"
#include "window_fixture.h"

namespace rv785::test {
namespace {

#define SKIP_WITHOUT_XVFB() \
  if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed"

// The run's debugger as the session sets it up for a window: DebugRun, the
// control over it and the monitor pane's engine on its debugger.
struct Debugging {
  debug::DebugOptions options;
  std::ostringstream log;
  std::unique_ptr<debug::DebugRun> run;
  std::unique_ptr<RunControl> control;
  std::unique_ptr<debug::Monitor> monitor;

  // For WindowRig's attach: built on the rig's machine, put into the options.
  std::function<void(Machine&, WindowOptions&)> attach() {
    return [this](Machine& m, WindowOptions& o) {
      run = std::make_unique<debug::DebugRun>(m, options, std::nullopt, log);
      control = std::make_unique<RunControl>(m, run.get(), nullptr);
      monitor = std::make_unique<debug::Monitor>(run->debugger());
      o.control = control.get();
      o.monitor = [this](std::string_view line) { return monitor->execute(line); };
    };
  }
  // For WindowRig's detach: what holds the machine goes before the machine.
  std::function<void()> detach() {
    return [this] {
      monitor.reset();
      control.reset();
      run.reset();
    };
  }
};

// 0000:0800 nop / nop / jmp 0800h, interrupts off.
void loop_program(Machine& m) {
  const uint8_t code[] = {0x90, 0x90, 0xEB, 0xFC};
  for (uint32_t i = 0; i < sizeof code; ++i) m.bus().write8(0x0800 + i, code[i]);
}

void hot_key(WindowRig& rig, SDL_Keycode letter, SDL_Scancode scancode) {
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true);
  rig.push_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, false);
  rig.frames(1);
  rig.push_key(scancode, letter, true);
  rig.push_key(scancode, letter, false);
  rig.frames(1);
}

TEST(WindowDebug, ABreakpointHoldsTheMachineTheStatusSaysStoppedAndThePaneLetsItGoOn) {
  SKIP_WITHOUT_XVFB();
  Debugging d;
  d.options.breaks = {"0000:0801"};
  WindowRig rig({}, WindowRig::default_options(), d.attach(), d.detach());
  Machine& m = rig.machine();
  loop_program(m);
  rig.frames(1);
  const uint64_t stopped_at = m.clock().now;
  EXPECT_EQ(m.cpu().regs().ip, 0x0801);
  const std::string stop = "stopped at breakpoint 1 (0000:0801), at 0000:0801";
  EXPECT_EQ(rig.window().status_text().substr(0, stop.size()), stop)
      << rig.window().status_text();
  EXPECT_NE(d.log.str().find("rv785: " + stop), std::string::npos) << d.log.str();
  rig.frames(5);
  EXPECT_EQ(m.clock().now, stopped_at) << "held: the machine stands";
  EXPECT_FALSE(rig.window().monitor_open()) << "without --monitor the pane waits for its hot key";

  hot_key(rig, SDLK_m, SDL_SCANCODE_M);
  ASSERT_TRUE(rig.window().monitor_open());
  EXPECT_EQ(rig.window().status_text().substr(0, 9), "stopped  ");
  rig.push_text("s");
  rig.push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
  rig.frames(1);
  // The pane's step goes through the run's debugger.
  EXPECT_EQ(rig.window().monitor_pane()->shown_lines(7).front(), "> s");
  EXPECT_EQ(m.cpu().regs().ip, 0x0802);
  rig.push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
  rig.frames(1);
  EXPECT_FALSE(rig.window().monitor_open());
  // Let go, the loop comes round to the breakpoint again and is held there.
  EXPECT_GT(m.clock().now, stopped_at);
  EXPECT_EQ(m.cpu().regs().ip, 0x0801);
  EXPECT_EQ(rig.window().status_text().substr(0, stop.size()), stop);
}

// --monitor: the pane is open from the start, the machine held, and opens
// again at each stop.
TEST(WindowDebug, WithTheMonitorThePaneOpensAtTheStartAndAtEachStop) {
  SKIP_WITHOUT_XVFB();
  Debugging d;
  d.options.breaks = {"0000:0801"};
  WindowOptions options = WindowRig::default_options();
  options.open_monitor = true;
  WindowRig rig({}, options, d.attach(), d.detach());
  loop_program(rig.machine());
  rig.frames(3);
  EXPECT_TRUE(rig.window().monitor_open());
  EXPECT_EQ(rig.machine().clock().now, 0u);
  EXPECT_EQ(rig.window().status_text().substr(0, 9), "stopped  ");
  rig.push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
  rig.frames(1);
  EXPECT_TRUE(rig.window().monitor_open()) << "the breakpoint opened it again";
  EXPECT_EQ(rig.machine().cpu().regs().ip, 0x0801);
  EXPECT_GT(rig.machine().clock().now, 0u);
}

// --key-at types at its virtual time, --trace-ints logs the entries, in the
// window as in a headless run.
TEST(WindowDebug, KeysAtVirtualTimesAndTheInterruptTraceWorkInTheWindow) {
  SKIP_WITHOUT_XVFB();
  Debugging d;
  d.options.keys_at = {"0.05:a"};
  d.options.trace_ints = "80";  // logged on the run's log without a file
  std::vector<uint64_t> strokes;
  {
    WindowRig rig({}, WindowRig::default_options(), d.attach(), d.detach());
    Machine& m = rig.machine();
    // 0000:0800 int 80h / jmp 0800h; INT 80h at 0000:0900: iret.
    const uint8_t code[] = {0xCD, 0x80, 0xEB, 0xFC};
    for (uint32_t i = 0; i < sizeof code; ++i) m.bus().write8(0x0800 + i, code[i]);
    m.bus().write8(0x0900, 0xCF);
    m.bus().write16(0x80 * 4, 0x0900);
    m.bus().write16(0x80 * 4 + 2, 0x0000);
    m.keyboard().set_stroke_observer(
        [&](Key key, bool, bool, bool) { strokes.push_back(key == Key::kA ? m.clock().now : 0); });
    rig.frames(6);  // 0.1 s of virtual time
    m.keyboard().set_stroke_observer(nullptr);
    const uint64_t due = m.clock().cpu_hz / 20;
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_GE(strokes[0], due);
    EXPECT_LT(strokes[0], due + 100) << "at the first instruction boundary from 0.05 s";
  }
  const std::string text = d.log.str();
  EXPECT_NE(text.find("INT 80 AH=00 software from 0000:0802 -> 0000:0900"), std::string::npos)
      << text.substr(0, 500);
  EXPECT_NE(text.find("RET 80 AH=00 to 0000:0802"), std::string::npos);
}

// GDB over a real connection from another thread: while it holds the
// machine the window goes on drawing (each turn seen through the run's
// interrupt poll) with "stopped (GDB)" and the machine standing; continued,
// the machine runs until Ctrl+C; kill ends the run as stopped.
TEST(WindowDebug, WhileGdbHoldsTheMachineTheWindowKeepsDrawingAndSaysStopped) {
  SKIP_WITHOUT_XVFB();
  Debugging d;
  d.options.gdb_port = free_port();
  struct Sample {
    std::string status;
    uint64_t clock;
  };
  std::vector<Sample> samples;
  WindowRig* rig = nullptr;
  WindowOptions options = WindowRig::default_options();
  options.interrupted = [&] {
    samples.push_back({rig->window().status_text(), rig->machine().clock().now});
    return false;
  };
  WindowRig window_rig({}, options, d.attach(), d.detach());
  rig = &window_rig;
  loop_program(window_rig.machine());
  std::string replies;
  std::thread gdb([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_ptr<TcpClient> c;
    while (std::chrono::steady_clock::now() < give_up) {
      c = std::make_unique<TcpClient>(static_cast<uint16_t>(d.options.gdb_port));
      if (c->connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::chrono::seconds wait{10};
    c->send("+$?#3f");
    replies += c->receive(8, wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->send("+$c#63");
    replies += c->receive(1, wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c->send("\x03");
    replies += c->receive(7, wait);
    c->send("+$k#6b");
    replies += c->receive(1, wait);
  });
  const RunEnd end = window_rig.window().run();
  gdb.join();
  EXPECT_EQ(end, RunEnd::kStopped);
  EXPECT_EQ(replies, "+$S05#b8+$S02#b5+");
  // The first hold: the samples from the first "stopped (GDB)" on while it
  // stands (the last of them is taken after the continue's first slice,
  // before that turn draws).
  size_t first = 0;
  while (first < samples.size() && !samples[first].status.starts_with("stopped (GDB)")) ++first;
  size_t last = first;
  while (last < samples.size() && samples[last].status.starts_with("stopped (GDB)")) ++last;
  ASSERT_GE(last - first, 5u) << "the window drew on while GDB held the machine";
  for (size_t i = first; i + 1 < last; ++i)
    EXPECT_EQ(samples[i].clock, samples[first].clock) << "the machine stands while GDB holds it";
  ASSERT_LT(last, samples.size());
  EXPECT_GT(samples[last].clock, samples[first].clock) << "c ran the machine";
}

}  // namespace
}  // namespace rv785::test
