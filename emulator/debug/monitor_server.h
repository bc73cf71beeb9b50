#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug/monitor.h"

namespace rv785::debug {

class MonitorServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The monitor on a TCP socket (--monitor-listen HOST:PORT): clients (nc,
// telnet) connect while the machine runs and send command lines; each gets
// the prompt "rv785> " and, after each command, its whole answer and the
// prompt again. Commands run one after the other, between the slices of the
// run, in the order they arrived (several clients, several commands in one
// packet): an answer is never cut by another's. Besides the monitor's own
// commands, a client sends
//   stop      the machine is held (it stands between instructions)
//   c         it goes on
//   q         the run ends (as q at a --monitor stop)
// A stop of the run itself (a breakpoint) holds the machine too and is told
// to every client. A client that leaves ends nothing; when the last one
// leaves while the machine is held, it goes on.
//
// The socket is a host endpoint: the session opens it before the run and the
// front end serves it between the slices of its own loop.
class MonitorServer {
 public:
  // Listens on HOST:PORT (port 0: a free one), only on a loopback address
  // unless `allow_remote`. Throws MonitorServerError with a one-line reason.
  // `report` takes the server's lines (listening, clients coming and going).
  MonitorServer(const std::string& host_port, bool allow_remote,
                std::function<void(const std::string&)> report);
  ~MonitorServer();
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  uint16_t port() const { return port_; }

  // Accepts clients and runs every whole command line they sent, on
  // `monitor`, sending each answer; waits up to `wait_ms` host milliseconds
  // for something to arrive when nothing has.
  void serve(Monitor& monitor, int wait_ms);
  // Whether the machine is held (a client's stop, a stop of the run).
  bool held() const { return held_; }
  // Whether a client asked the run to end (q).
  bool quit() const { return quit_; }
  // The run stopped by itself: the machine is held and every client is told
  // `why` ("stopped at breakpoint 1 (...)").
  void stopped(const std::string& why);
  // Another console (the monitor pane) let the machine go on.
  void release() { held_ = false; }
  size_t clients() const { return clients_.size(); }

 private:
  struct Client;
  void accept_clients();
  void run_line(Client& client, Monitor& monitor, const std::string& line);
  void flush(Client& client);
  void drop_gone();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::function<void(const std::string&)> report_;
  std::vector<std::unique_ptr<Client>> clients_;
  bool held_ = false, quit_ = false;
};

}  // namespace rv785::debug
