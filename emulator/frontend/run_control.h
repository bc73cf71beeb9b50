#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "debug/command_line.h"
#include "debug/monitor.h"
#include "debug/monitor_server.h"
#include "machine/machine.h"

namespace rv785 {

// How an interactive front end (the window, the terminal) runs the machine:
// through the run's debugger when there is one (--break, --trace-ints,
// --key-at, --gdb, the breakpoints of the monitor pane and socket), serving
// the monitor socket's clients between its frames, and what holds the
// machine: a stop at a breakpoint, a socket client's stop, the front end's
// own hold (the monitor pane that --monitor opens at the start). Held, the
// machine stands; the front end goes on drawing and says "stopped".
class RunControl {
 public:
  // `debug` and `server` may be null (none), but a server needs the debugger
  // (its clients' breakpoints live there); both must outlive this.
  RunControl(Machine& machine, debug::DebugRun* debug, debug::MonitorServer* server);

  // One frame's turn: the socket's clients served, then, when `may_run` and
  // nothing holds the machine, up to `clocks` of it (the whole GDB session
  // when it is GDB's turn: gdb_next()). A stop at a breakpoint ends the slice
  // and holds the machine.
  RunResult frame(uint64_t clocks, bool may_run);

  bool held() const;
  // Why, for the status line: "stopped at breakpoint 1 (keyboard_interrupt),
  // at F000:D4A7 keyboard_interrupt", "stopped by a monitor client".
  std::string held_by() const;
  // Whether the last frame's slice ended at a breakpoint (the front end may
  // open its monitor pane there).
  bool stopped_at_breakpoint() const { return just_stopped_; }
  void hold(std::string why);
  // The pane closed: the machine goes on, whoever held it.
  void release();
  // A monitor client asked the run to end (q).
  bool quit() const { return server_ && server_->quit(); }
  // Whether the next slice is GDB's session, and whether GDB killed it.
  bool gdb_next() const { return debug_ && debug_->gdb_next(); }
  bool gdb_killed() const { return debug_ && debug_->gdb_killed(); }
  debug::DebugRun* debug() { return debug_; }

 private:
  Machine& machine_;
  debug::DebugRun* debug_;
  debug::MonitorServer* server_;
  std::unique_ptr<debug::Monitor> socket_monitor_;
  std::string hold_;  // the front end's or a breakpoint's; empty: none
  bool just_stopped_ = false;
};

}  // namespace rv785
