#include "debug/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>

namespace rv785::debug::gdb {

namespace {

// How often the host gets its turn while the stub waits (about a frame).
constexpr int kHostTurnMs = 16;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(fd_); }

  // Whether a byte is there, waiting up to `ms` for one (-1: for ever).
  bool wait(int ms) { return fill(ms) || closed_; }
  // A byte, waiting for it; false at the end of the connection.
  bool read(char& c) {
    if (!fill(-1)) return false;
    c = buffer_.front();
    buffer_.pop_front();
    return true;
  }
  // Whether GDB sent its interrupt byte; other bytes stay for read().
  bool interrupted() {
    if (!fill(0)) return closed_;
    for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
      if (*it == '\x03') {
        buffer_.erase(it);
        return true;
      }
    }
    return false;
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  bool closed() const { return closed_ && buffer_.empty(); }

 private:
  // Buffers what has arrived (waiting up to timeout_ms, -1 for ever, while
  // nothing is buffered); false when nothing is buffered after all.
  bool fill(int timeout_ms) {
    if (!buffer_.empty() && timeout_ms != 0) return true;
    if (closed_) return !buffer_.empty();
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return !buffer_.empty();
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return !buffer_.empty();
      closed_ = true;
      return !buffer_.empty();
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    return true;
  }

  int fd_;
  bool closed_ = false;
  std::deque<char> buffer_;
};

}  // namespace

Server::Server(uint16_t port) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0)
    throw ServerError(std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 1) != 0) {
    const std::string why = std::strerror(errno);
    close(listener_);
    throw ServerError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Server::~Server() {
  if (listener_ >= 0) close(listener_);
}

Session::State Server::serve(Session& session, int accept_ms, const HostTurn& host_turn) {
  const auto turn = [&](bool running) { return !host_turn || host_turn(running); };
  pollfd p{listener_, POLLIN, 0};
  for (int waited = 0;; waited += kHostTurnMs) {
    if (waited >= accept_ms)
      throw ServerError("no debugger connected to 127.0.0.1:" + std::to_string(port_) +
                        " within " + std::to_string(accept_ms / 1000) + " s");
    if (poll(&p, 1, std::min(kHostTurnMs, accept_ms - waited)) > 0) break;
    if (!turn(false)) return Session::State::kKilled;
  }
  const int fd = accept(listener_, nullptr, nullptr);
  if (fd < 0) throw ServerError(std::string("cannot accept the debugger: ") + std::strerror(errno));
  close(listener_);
  listener_ = -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection connection(fd);
  PacketReader reader;
  std::string last_reply;
  bool host_ended = false;
  // Between the slices of a continue: GDB's Ctrl+C, or the host ending it.
  const auto poll_run = [&] {
    if (!turn(true)) host_ended = true;
    return host_ended || connection.interrupted();
  };
  char c;
  while (session.state() == Session::State::kAttached) {
    while (!connection.wait(kHostTurnMs))
      if (!turn(false)) return Session::State::kKilled;
    if (!connection.read(c)) break;
    switch (reader.feed(c)) {
      case PacketReader::Event::kPacket: {
        connection.write("+");
        const std::optional<std::string> reply = session.handle(reader.packet(), poll_run);
        if (reply) {
          last_reply = frame(*reply);
          connection.write(last_reply);
        }
        if (connection.closed() || host_ended) return Session::State::kKilled;
        break;
      }
      case PacketReader::Event::kBadChecksum:
        connection.write("-");
        break;
      case PacketReader::Event::kNack:
        if (!last_reply.empty()) connection.write(last_reply);
        break;
      case PacketReader::Event::kInterrupt:  // Ctrl+C with the machine stopped already
      case PacketReader::Event::kAck:
      case PacketReader::Event::kNone:
        break;
    }
  }
  // A connection that ends without D or k ends the debugging like k.
  return session.state() == Session::State::kAttached ? Session::State::kKilled : session.state();
}

}  // namespace rv785::debug::gdb
