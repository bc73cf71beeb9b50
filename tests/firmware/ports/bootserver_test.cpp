// rv785-bootserver: refusing files that are not boot sectors and command
// lines it cannot use, and the serial boot exchange as it plays it over a
// loopback TCP connection and its pseudo-terminal, the machine's part played
// by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_command.h"
#include "support/server_process.h"
#include "support/tcp_client.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;

// A boot sector written by hand: a counting pattern, 55h AAh at the end.
std::vector<uint8_t> boot_sector() {
  std::vector<uint8_t> s(512);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

fs::path write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p =
      fs::temp_directory_path() / ("rv785-bootserver-" + std::to_string(getpid()) + "-" + name);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return p;
}

// A loopback listener of the test's own (close-on-exec, so the server does
// not inherit it), on a port the system picks; its fd is -1 when it could
// not be opened.
struct LoopbackListener {
  int fd = -1;
  std::string target;  // "127.0.0.1:PORT"
};

LoopbackListener listen_loopback(int socket_flags, int backlog) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(l.fd, backlog) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    return l;
  }
  l.target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return l;
}

// A file that is not 512 bytes ending 55h AAh is refused with one line and
// a non-zero exit before anything is opened: the server was told to connect
// to a listener of this test, which sees no connection.
TEST(BootServer, RefusesAFileThatIsNotABootSectorBeforeOpeningAnything) {
  std::vector<uint8_t> unsigned_sector = boot_sector();
  unsigned_sector[511] = 0x00;
  std::vector<uint8_t> long_sector = boot_sector();
  long_sector.push_back(0);
  std::vector<uint8_t> short_sector = boot_sector();
  short_sector.pop_back();
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"no signature", write_file("nosig", unsigned_sector).string()},
      {"513 bytes", write_file("long", long_sector).string()},
      {"511 bytes", write_file("short", short_sector).string()},
      {"empty", write_file("empty", {}).string()},
      {"missing", "/nonexistent/sector.bin"},
      {"a directory", fs::temp_directory_path().string()},
  };
  const auto [listener, target] = listen_loopback(SOCK_NONBLOCK, 4);
  ASSERT_GE(listener, 0);
  for (const Case& c : cases) {
    for (const char* mode : {"--connect", "--listen"}) {
      const CommandResult r =
          run_command(shell_quoted(RV785_BOOTSERVER) + " " + mode + " " +
                          (std::string(mode) == "--listen" ? "127.0.0.1:0" : target) + " " +
                          shell_quoted(c.path),
                      StandardError::kApart);
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "") << c.name << ": nothing was opened, nothing logged";
    }
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << c.name << ": it connected";
  }
  ::close(listener);
  for (const Case& c : cases)
    if (c.path.find("rv785-bootserver-") != std::string::npos) fs::remove(c.path);
}

TEST(BootServer, CommandLineErrorsAndNonLoopbackListenersAreRefused) {
  const std::string sector = write_file("ok", boot_sector()).string();
  const std::string b = shell_quoted(RV785_BOOTSERVER);
  for (const std::string& args : {std::string(" ") + shell_quoted(sector),
                                  " --listen 127.0.0.1:0 --pty " + shell_quoted(sector),
                                  " --listen 127.0.0.1:0 --short 513 " + shell_quoted(sector),
                                  " --listen 0.0.0.0:0 " + shell_quoted(sector),
                                  " --listen nowhere " + shell_quoted(sector)}) {
    const CommandResult r = run_command(b + args, StandardError::kApart);
    EXPECT_NE(r.exit_code, 0) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
  }
  fs::remove(sector);
}

// ---------------------------------------------------------------------------
// The exchange as the server plays it: the test takes the machine's part on
// the server's socket or terminal (the machine's own part, against a host that
// answers so, is tested in serial_boot_test.cpp; the firmware against this
// server, in real time, in tests/e2e).

// One character at 9600 bit/s, ten bits a frame: the least time between two
// bytes the server sends.
constexpr double kCharacterSeconds = 10.0 / 9600.0;

struct Answer {
  std::vector<uint8_t> bytes;
  double first = 0, last = 0;  // host seconds from just before the ENQ to the first and last byte
};

// Sends `before` and an ENQ on `fd` and takes what comes, as it comes, until
// `expected` bytes have come or none comes for 5 s.
Answer ask(int fd, size_t expected, const std::string& before = "") {
  const std::string request = before + "\x05";
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  Answer a;
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  };
  while (a.bytes.size() < expected) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    uint8_t buf[1024];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, expected - a.bytes.size()));
    if (n <= 0) break;
    if (a.bytes.empty()) a.first = since();
    a.last = since();
    a.bytes.insert(a.bytes.end(), buf, buf + n);
  }
  return a;
}

// True when a byte is waiting on `fd` (a socket: what the server sent before
// its line is there).
bool more_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

class ServerExchange : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove(sector_path_); }
  const std::vector<uint8_t> sector_ = boot_sector();
  const std::string sector_path_ = write_file(
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()), sector_);
};

// Each ENQ (bytes other than ENQ ignored) is answered after the delay with
// the bytes the options name, one a character time by the host's clock, and
// one line for each; the connection's coming and going are a line each.
TEST_F(ServerExchange, EachEnqIsAnsweredAsTheOptionsSayAtTheLineRate) {
  std::vector<uint8_t> twice = sector_;
  twice.insert(twice.end(), sector_.begin(), sector_.end());
  struct Case {
    std::vector<std::string> options;
    std::vector<uint8_t> answer;
    double delay = 0;
    std::string before_second;  // a second ENQ on the same connection, after these bytes
  };
  const Case cases[] = {
      {{}, sector_, 0, std::string("A\0\x55", 3)},
      {{"--short", "511"}, std::vector<uint8_t>(sector_.begin(), sector_.begin() + 511), 0, ""},
      {{"--delay-ms", "300"}, sector_, 0.3, ""},
      {{"--twice"}, twice, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(sector_path_);
    SCOPED_TRACE(::testing::PrintToString(args));
    ServerProcess s(RV785_BOOTSERVER, args);
    const int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    EXPECT_NE(s.line().find(": connected"), std::string::npos);
    const std::string answered =
        ": ENQ answered with " + std::to_string(c.answer.size()) + " bytes in ";
    for (int round = 0; round < (c.before_second.empty() ? 1 : 2); ++round) {
      const Answer a = ask(fd, c.answer.size(), round ? c.before_second : "");
      EXPECT_EQ(a.bytes, c.answer);
      EXPECT_GE(a.first, c.delay);
      EXPECT_GE(a.last, c.delay + static_cast<double>(c.answer.size() - 1) * kCharacterSeconds);
      // A second ENQ after a whole sector says the first was not taken.
      if (round) {
        EXPECT_NE(s.line().find(": ENQ again: the last sector was not taken"), std::string::npos);
      }
      EXPECT_NE(s.line().find(answered), std::string::npos) << answered;
      EXPECT_FALSE(more_waiting(fd));
    }
    ::close(fd);
    // A machine that goes after a whole sector took it; a short one is no boot.
    if (c.answer.size() >= sector_.size()) {
      EXPECT_NE(s.line().find(": boot served"), std::string::npos);
    }
    EXPECT_NE(s.line().find(": gone"), std::string::npos);
  }
}

// The server's own pseudo-terminal, raw: what a machine opens as a device.
TEST_F(ServerExchange, OverTheServersPseudoTerminal) {
  ServerProcess s(RV785_BOOTSERVER, {"--pty", sector_path_});
  const std::string line = s.line();
  const auto at = line.find("/dev/");
  ASSERT_NE(at, std::string::npos) << line;
  const int fd = ::open(line.substr(at).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << line;
  const Answer a = ask(fd, sector_.size());
  EXPECT_EQ(a.bytes, sector_);
  EXPECT_GE(a.last, 511 * kCharacterSeconds);
  EXPECT_NE(s.line().find(": ENQ answered with 512 bytes in "), std::string::npos);
  ::close(fd);
}

// --connect: when the machine goes the server connects again, and serves the
// next machine listening on the same address.
TEST_F(ServerExchange, AConnectingServerServesOneMachineAfterAnother) {
  const auto [listener, target] = listen_loopback(0, 1);
  ASSERT_GE(listener, 0);
  ServerProcess s(RV785_BOOTSERVER, {"--connect", target, sector_path_});
  for (int machine = 0; machine < 2; ++machine) {
    SCOPED_TRACE(machine);
    pollfd p{listener, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0) << "the server did not connect";
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.line(), "rv785-bootserver: " + target + ": connected");
    EXPECT_EQ(ask(fd, sector_.size()).bytes, sector_);
    EXPECT_NE(s.line().find(target + ": ENQ answered with 512 bytes in "), std::string::npos);
    ::close(fd);
    EXPECT_EQ(s.line(), "rv785-bootserver: " + target + ": boot served");
    EXPECT_EQ(s.line(), "rv785-bootserver: " + target + ": gone");
  }
  ::close(listener);
}

// The machine's bytes played by a TCP client: the self test's serial port
// check writes 05h and boots on; its network boot drains for a receive
// time-out and asks with ENQ. The check's answer is not counted; the boot
// is, once the machine asks no more; --once then ends the server.
TEST_F(ServerExchange, OnceEndsAfterOneBootServedAndTheSelfTestsCheckIsNotCounted) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", "--once", sector_path_});
  TcpClient machine(s.port());
  ASSERT_TRUE(machine.connected());
  EXPECT_NE(s.line().find(": connected"), std::string::npos);
  ASSERT_TRUE(machine.send("\x05"));  // the check: nobody reads the answer
  EXPECT_NE(s.line().find(": ENQ answered with 512 bytes"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the drain's time-out
  machine.receive(512, std::chrono::milliseconds(100));
  ASSERT_TRUE(machine.send("\x05"));
  const std::string again = s.line();
  EXPECT_NE(again.find(": ENQ again: the last sector was not taken (not counted)"),
            std::string::npos)
      << again;
  EXPECT_EQ(machine.receive(512, std::chrono::seconds(5)),
            std::string(sector_.begin(), sector_.end()));
  EXPECT_NE(s.line().find(": ENQ answered with 512 bytes"), std::string::npos);
  // Booted, the machine asks no more: the boot is served and the server ends.
  EXPECT_NE(s.line().find(": boot served"), std::string::npos);
  EXPECT_EQ(s.wait(10), 0);
}

// --connect gives up after --retries refused tries: at once without ever
// reaching a machine (status 1, one line), or once the machine it served
// is gone for good (status 0).
TEST_F(ServerExchange, ConnectGivesUpAfterItsRetries) {
  // Not inherited by the server, where it would stay open after the close.
  const auto [listener, target] = listen_loopback(0, 1);
  ASSERT_GE(listener, 0);
  {
    ServerProcess s(RV785_BOOTSERVER, {"--connect", target, "--retries", "1", sector_path_});
    EXPECT_NE(s.line().find(target + ": connected"), std::string::npos);
    const int machine = accept(listener, nullptr, nullptr);
    ::close(listener);  // the machine goes, and nothing listens there any more
    ::close(machine);
    EXPECT_NE(s.line().find(target + ": gone"), std::string::npos);
    const std::string end = s.line();
    EXPECT_NE(end.find(target + ": gone for good (Connection refused, 2 tries)"), std::string::npos)
        << end;
    EXPECT_EQ(s.wait(10), 0);
  }
  const CommandResult never = run_command(shell_quoted(RV785_BOOTSERVER) + " --connect " + target +
                                              " --retries 0 " + shell_quoted(sector_path_),
                                          StandardError::kApart);
  EXPECT_EQ(never.exit_code, 1);
  EXPECT_EQ(never.err, "rv785-bootserver: " + target + ": Connection refused (1 try): giving up\n");
  EXPECT_EQ(never.out, "");
}

}  // namespace
}  // namespace rv785::test
