#include "debug/monitor_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/config_error.h"
#include "hostio/tcp_address.h"

namespace rv785::debug {

namespace {

constexpr const char* kPrompt = "rv785> ";
// A command line longer than this is no command: the client is told and the
// bytes up to its end are dropped.
constexpr size_t kMaxLine = 4096;
// Answers a client does not take pile up to this, then it is dropped.
constexpr size_t kMaxPending = 4u << 20;

// What the socket adds to the monitor's commands, for `help`.
constexpr const char* kServerHelp =
    "on the monitor socket also:\n"
    "  stop                    holds the machine between two instructions\n"
    "  c, continue             lets it go on\n"
    "  q, quit                 ends the run\n"
    "  (leaving ends nothing: the last client to leave lets a held machine go on)\n";

std::string trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

struct MonitorServer::Client {
  int fd = -1;
  std::string peer;
  std::string input, output;
  bool overlong = false;  // dropping the rest of a line too long
  bool finished = false;  // it sent all it will send (its answers still go)
  bool gone = false;      // its connection broke, or it finished and has every answer
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

MonitorServer::MonitorServer(const std::string& host_port, bool allow_remote,
                             std::function<void(const std::string&)> report)
    : report_(std::move(report)) {
  TcpAddress address;
  try {
    address = resolve_tcp_address(host_port, "--monitor-listen");
  } catch (const ConfigError& e) {
    throw MonitorServerError(e.what());
  }
  if (!is_loopback(address.storage) && !allow_remote)
    throw MonitorServerError("--monitor-listen: " + host_port +
                             " is not a loopback address; listening there needs "
                             "--monitor-allow-remote");
  listener_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (listener_ >= 0) setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener_ < 0 || ::bind(listener_, address.get(), address.length) != 0 ||
      ::listen(listener_, 8) != 0) {
    const std::string why = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw MonitorServerError("--monitor-listen: cannot listen on " + host_port + " (" + why + ")");
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (!is_loopback(address.storage))
    report_("monitor listening beyond this machine, on " + address_text(local) +
            ": anyone who can reach it may take over the machine");
  else
    report_("monitor listening on " + address_text(local));
}

MonitorServer::~MonitorServer() {
  clients_.clear();
  if (listener_ >= 0) ::close(listener_);
}

void MonitorServer::accept_clients() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->peer = address_text(peer);
    client->output = kPrompt;
    report_("monitor client " + client->peer + " connected");
    flush(*client);
    clients_.push_back(std::move(client));
  }
}

void MonitorServer::flush(Client& c) {
  while (!c.output.empty() && !c.gone) {
    const ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      c.gone = true;
      break;
    }
    c.output.erase(0, static_cast<size_t>(n));
  }
  if (c.output.size() > kMaxPending) {
    report_("monitor client " + c.peer + " takes no answers: dropped");
    c.gone = true;
  }
}

void MonitorServer::stopped(const std::string& why) {
  held_ = true;
  for (auto& c : clients_) {
    c->output += "\n" + why + "\n" + kPrompt;
    flush(*c);
  }
  drop_gone();
}

void MonitorServer::run_line(Client& client, Monitor& monitor, const std::string& line) {
  const std::string word = trimmed(line);
  std::string answer;
  if (word == "stop") {
    held_ = true;
    // The first line of `r`: where the CPU stands.
    answer = "stopped\n" + monitor.execute("r");
  } else if (Monitor::ending(word) == Monitor::Ending::kContinue) {
    held_ = false;
    answer = "running\n";
  } else if (Monitor::ending(word) == Monitor::Ending::kQuit) {
    quit_ = true;
    answer = "the run ends\n";
  } else if (word == "help" || word == "?") {
    answer = monitor.execute(word) + kServerHelp;
  } else if (!word.empty()) {
    answer = monitor.execute(line);
  }
  client.output += answer + kPrompt;
  flush(client);
}

void MonitorServer::drop_gone() {
  const size_t before = clients_.size();
  std::erase_if(clients_, [this](const std::unique_ptr<Client>& c) {
    if (c->gone) report_("monitor client " + c->peer + " left");
    return c->gone;
  });
  if (clients_.empty() && before > 0 && held_) {
    held_ = false;
    report_("no monitor client is left: the machine goes on");
  }
}

void MonitorServer::serve(Monitor& monitor, int wait_ms) {
  accept_clients();
  // Waits for the listener or a client when nothing is there yet.
  if (wait_ms > 0) {
    std::vector<pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    for (const auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) > 0 && (fds[0].revents & POLLIN))
      accept_clients();
  }
  // Each client's lines in turn, every answer whole before the next command.
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& c = *clients_[i];
    flush(c);
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // nothing more now
      if (n < 0) {
        c.gone = true;  // reset by the peer
        break;
      }
      if (n == 0) {
        c.finished = true;
        break;
      }
      c.input.append(chunk, static_cast<size_t>(n));
    }
    for (size_t end; !quit_ && (end = c.input.find('\n')) != std::string::npos;) {
      std::string line = c.input.substr(0, end);
      c.input.erase(0, end + 1);
      if (c.overlong) {
        c.overlong = false;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      run_line(c, monitor, line);
    }
    if (c.input.size() > kMaxLine) {
      c.input.clear();
      c.overlong = true;
      c.output += "error: a command line of more than " + std::to_string(kMaxLine) +
                  " characters\n" + kPrompt;
      flush(c);
    }
    if (c.finished && c.output.empty()) c.gone = true;
  }
  drop_gone();
}

}  // namespace rv785::debug
