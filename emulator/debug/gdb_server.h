#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "debug/gdb_protocol.h"

namespace rv785::debug::gdb {

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host's turn while GDB has the machine: called about every 16 ms of
// host time while the stub waits for GDB (to connect, or for its next packet:
// the machine stands; `running` false), and between the slices of a continue
// (`running` true), so that a front end keeps drawing and pacing the machine.
// False ends the session as GDB's kill would (the window closed, a signal).
using HostTurn = std::function<bool(bool running)>;

// The GDB remote stub's listener: TCP on 127.0.0.1 only (a debugger reaches
// into the whole machine, so it is never offered beyond this host). One
// connection is served; the listener closes when it ends.
class Server {
 public:
  // Port 0 takes a free one (port() tells which). Throws ServerError.
  explicit Server(uint16_t port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  uint16_t port() const { return port_; }

  // Waits up to `accept_ms` host milliseconds for GDB to connect, then
  // serves the session until GDB detaches, kills, the machine's time is used
  // up, the connection ends or `host_turn` says to end. Throws ServerError
  // when nobody connects.
  Session::State serve(Session& session, int accept_ms, const HostTurn& host_turn = {});

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

}  // namespace rv785::debug::gdb
