// rv785-bootserver: answers the RV785's serial network boot.
//
//   rv785-bootserver (--listen HOST:PORT | --connect HOST:PORT [--retries N] | --pty)
//                    [--once] [--short N] [--delay-ms N] [--twice] [--allow-remote] SECTOR
//
// The machine asks with one ENQ byte (05h) on its first serial port, at 9600
// bit/s, 8 data bits, no parity, 1 stop bit; the server answers with the
// 512-byte boot sector, paced at that line rate. Over TCP a connected server
// is what raises the machine's DSR, CTS and DCD; on a pseudo-terminal the
// emulator keeps them raised. It serves one machine after another until it
// is stopped (with --once: until it served one boot; --connect with
// --retries: until the machine is gone for good), and logs each exchange in
// one line on standard output.
//
// A boot is served when the machine takes the sector: it asks no more (no
// ENQ within kTakenAfter of the answer's end, or it goes). The machine asks
// again within about two receive time-outs (its drain, its wait) when it did
// not take one; so the self test's 05h, which it writes to COM1 as its serial
// port check before it boots, is answered but not counted when a network
// boot follows it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clidocs/command_docs.h"
#include "core/config_error.h"
#include "core/host_file.h"
#include "hostio/tcp_address.h"

using rv785::ConfigError;
using rv785::TcpAddress;
using rv785::address_text;
using rv785::is_loopback;
using rv785::resolve_tcp_address;

namespace {

constexpr uint8_t kEnq = 0x05;
constexpr size_t kSectorBytes = 512;
// One character at 9600 bit/s with 10 bits a frame.
constexpr auto kByteTime = std::chrono::nanoseconds(1'041'667);
// A machine that did not take a sector asks again after its drain and its
// wait for the first byte, one receive time-out (about 1 s) each: quiet for
// longer, it took the sector.
constexpr int kTakenAfterMs = 3000;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void say(const std::string& line) {
  std::cout << "rv785-bootserver: " << line << std::endl;
}
void complain(const std::string& line) {
  std::cerr << "rv785-bootserver: " << line << std::endl;
}

// The boot sector file: exactly 512 bytes ending 55h AAh, from a regular file
// (or a named pipe), refused by its size before it is read.
std::vector<uint8_t> read_sector(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = rv785::read_input(
        path, rv785::InputLimits{.what = "boot sector", .sizes = {kSectorBytes}, .stream = true});
  } catch (const rv785::HostFileError& e) {
    throw Failure(e.what());
  }
  if (bytes[510] != 0x55 || bytes[511] != 0xAA)
    throw Failure(path + ": not a boot sector: it does not end with 55h AAh");
  return bytes;
}

// HOST:PORT of an option; an address that cannot be used is a Failure.
TcpAddress resolve(const std::string& option, const std::string& target) {
  try {
    return resolve_tcp_address(target, option);
  } catch (const ConfigError& e) {
    throw Failure(e.what());
  }
}

struct Options {
  size_t send_bytes = kSectorBytes;
  unsigned delay_ms = 0;
  bool twice = false;
  bool once = false;                // end after one boot served
  std::optional<unsigned> retries;  // --connect: refused tries again before giving up
};

// The end of the server: --once done, or a --connect given up.
struct Finished {
  int status;
};

// Writes all of `bytes`, one character time apart, the first at `next`,
// which it leaves at the time for the byte after them (so that a second copy
// keeps the line rate); false when the peer went.
bool send_paced(int fd, const uint8_t* bytes, size_t n,
                std::chrono::steady_clock::time_point& next) {
  for (size_t i = 0; i < n; ++i) {
    std::this_thread::sleep_until(next);
    ssize_t w = ::send(fd, bytes + i, 1, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes + i, 1);  // the pseudo-terminal
    if (w != 1) return false;
    next += kByteTime;
  }
  return true;
}

// A boot served: said, and with --once the end of the server.
void served(const std::string& peer, const Options& o) {
  say(peer + ": boot served");
  if (o.once) throw Finished{0};
}

// Serves one connection (or the pseudo-terminal) until the peer goes.
void serve(int fd, const std::string& peer, const std::vector<uint8_t>& sector, const Options& o) {
  bool answered = false;  // a whole sector went out; the machine has not asked since
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, answered ? kTakenAfterMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {  // quiet since the answer: the machine took it
      answered = false;
      served(peer, o);
      continue;
    }
    uint8_t byte;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (answered) served(peer, o);
      say(peer + ": gone");
      return;
    }
    if (byte != kEnq) continue;
    if (answered) say(peer + ": ENQ again: the last sector was not taken (not counted)");
    answered = false;
    const auto start = std::chrono::steady_clock::now();
    if (o.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    size_t sent = 0;
    bool ok = true;
    auto next = std::chrono::steady_clock::now();
    for (int copy = 0; copy < (o.twice ? 2 : 1) && ok; ++copy) {
      ok = send_paced(fd, sector.data(), o.send_bytes, next);
      if (ok) sent += o.send_bytes;
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "%s: ENQ answered with %zu bytes in %.3f s%s", peer.c_str(),
                  sent, took, ok ? "" : " (the peer went while sending)");
    say(line);
    if (!ok) return;
    answered = sent >= kSectorBytes;
  }
}

[[noreturn]] void listen_and_serve(const TcpAddress& a, bool allow_remote,
                                   const std::vector<uint8_t>& sector, const Options& o) {
  if (!is_loopback(a.storage) && !allow_remote)
    throw Failure(a.text + " is not a loopback address; listening there needs --allow-remote");
  const int listener = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
      ::listen(listener, 1) != 0)
    throw Failure("cannot listen on " + a.text + ": " + std::strerror(errno));
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len);
  if (!is_loopback(a.storage))
    complain("listening beyond this machine: anyone who can reach it may connect");
  say("listening on " + address_text(local));
  for (;;) {
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) continue;
    say(address_text(peer) + ": connected");
    serve(fd, address_text(peer), sector, o);
    ::close(fd);
  }
}

// Connects, serves, and connects again when the machine goes; refused, it
// tries again every second, --retries times (for ever without).
[[noreturn]] void connect_and_serve(const TcpAddress& a, const std::vector<uint8_t>& sector,
                                    const Options& o) {
  bool reported = false, reached = false;
  unsigned refused = 0;
  for (;;) {
    const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
      reported = false;
      reached = true;
      refused = 0;
      say(a.text + ": connected");
      serve(fd, a.text, sector, o);
      ::close(fd);
      continue;
    }
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (o.retries && refused >= *o.retries) {
      const std::string tries = std::to_string(refused + 1) + (refused ? " tries" : " try");
      if (reached) {
        say(a.text + ": gone for good (" + why + ", " + tries + ")");
        throw Finished{0};
      }
      complain(a.text + ": " + why + " (" + tries + "): giving up");
      throw Finished{1};
    }
    ++refused;
    if (!reported) complain(a.text + ": " + why + "; trying again every second");
    reported = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

[[noreturn]] void pty_serve(const std::vector<uint8_t>& sector, const Options& o) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw Failure(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  const std::string path = ptsname(master);
  // Holding the far side open keeps the master readable while a machine comes and goes.
  const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave >= 0 && tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  say("serving on the pseudo-terminal " + path);
  for (;;) serve(master, path, sector, o);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"rv785-bootserver: answers the RV785's serial network boot"};
  std::string listen, connect, sector_path;
  bool pty = false, twice = false, allow_remote = false, once = false;
  std::optional<unsigned> retries;
  size_t short_bytes = kSectorBytes;
  unsigned delay_ms = 0;
  auto* l =
      app.add_option("--listen", listen, "listen on HOST:PORT (loopback unless --allow-remote)");
  auto* c = app.add_option("--connect", connect, "connect to HOST:PORT (an emulator listening)");
  auto* p = app.add_flag("--pty", pty, "serve on a new pseudo-terminal, whose name is printed");
  l->excludes(c)->excludes(p);
  c->excludes(p);
  app.add_option("--retries", retries,
                 "with --connect: refused, try again N times a second apart, then end (default: "
                 "for ever)")
      ->needs(c)
      ->check(CLI::Range(0u, 1000000u));
  app.add_flag("--once", once,
               "end after one boot served (the machine took the sector: it asked no more for 3 s, "
               "or it went)");
  app.add_option("--short", short_bytes, "send only the first N bytes of the sector (misbehave)")
      ->check(CLI::Range(size_t{0}, kSectorBytes));
  app.add_option("--delay-ms", delay_ms, "wait N ms after the ENQ before answering (misbehave)")
      ->check(CLI::Range(0u, 600000u));
  app.add_flag("--twice", twice, "send the sector twice (misbehave)");
  app.add_flag("--allow-remote", allow_remote, "let --listen use an address other than loopback");
  app.add_option("SECTOR", sector_path, "the 512-byte boot sector, ending 55h AAh: a regular file or a named pipe")
      ->type_name("FILE")
      ->required();
  app.set_version_flag("--version", "rv785-bootserver " RV785_VERSION);
  const rv785::clidocs::CommandDocs docs{
      "rv785-bootserver",
      "serve a boot sector to the RV785's serial network boot",
      RV785_VERSION,
      {{"0", "with --once, one boot served; with --retries, the machine it connected to gone "
             "for good; otherwise never: the host serves until it is stopped"},
       {"1", "the sector was refused, the endpoint could not be opened, or --connect gave up "
             "without reaching a machine (one line on standard error)"},
       {"2", "the command line could not be read"}}};
  if (const auto status = rv785::clidocs::answer_docs_request(argc, argv, app, docs, std::cout, std::cerr))
    return *status;
  try {
    app.parse(argc, argv);
    if (listen.empty() && connect.empty() && !pty)
      throw CLI::ValidationError("one of --listen, --connect and --pty is needed");
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    complain(std::string(e.what()) + " (try --help)");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // The sector is checked before anything is opened.
    const std::vector<uint8_t> sector = read_sector(sector_path);
    const Options o{short_bytes, delay_ms, twice, once, retries};
    if (pty) pty_serve(sector, o);
    if (!listen.empty()) listen_and_serve(resolve("--listen", listen), allow_remote, sector, o);
    connect_and_serve(resolve("--connect", connect), sector, o);
  } catch (const Failure& e) {
    complain(e.what());
    return 1;
  } catch (const Finished& f) {
    return f.status;
  }
}
