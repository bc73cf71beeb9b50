// rv785-bootserver: refusing files that are not boot sectors, and the serial
// boot exchange with the emulated machine over a loopback TCP connection, the
// machine's part played by a small program through INT 14h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/ports/serial_machine.h"
#include "support/harness.h"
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

struct Exchange {
  uint16_t attempts, booted, late_bytes;
  std::vector<std::pair<uint16_t, uint16_t>> drained_received;
  std::vector<uint8_t> sector;
};

// Runs the client program on a machine whose COM1 connects to the server,
// with virtual time kept level with the host's clock (a wire between two
// machines), until it halts.
// `built` runs once the machine (and so its COM1 endpoint) exists.
Exchange run_client(const PortBackendConfig& com1,
                    const std::function<void(Harness&)>& built = nullptr) {
  MachineConfig config = Harness::default_config();
  config.serial_ports = {com1};
  Harness h(config);
  prepare_serial_machine(h);
  if (built) built(h);
  std::ifstream in(RV785_SERIAL_BOOT_CLIENT, std::ios::binary);
  std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(code.empty());
  h.write_bytes(0, 0x1000, code);
  Regs r;
  r.ip = 0x1000, r.sp = Harness::kStackPointer, r.flags = 0x0002;
  h.set_regs(r);
  h.machine().bus().set_port_log(false);
  Machine& m = h.machine();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t limit = h.seconds(20);
  while (!m.halted_for_good() && m.clock().now < limit) {
    m.run_for(h.seconds(0.005));
    std::this_thread::sleep_until(
        start + std::chrono::nanoseconds(m.clock().now * 1'000'000'000 / m.clock().cpu_hz));
  }
  EXPECT_TRUE(m.halted_for_good()) << "the client did not finish: " << h.where();
  Exchange e{
      h.read16(0, 0x700), h.read16(0, 0x702), h.read16(0, 0x704), {}, h.read_bytes(0, 0x7C00, 512)};
  for (uint16_t i = 0; i < e.attempts && i < 2; ++i)
    e.drained_received.emplace_back(h.read16(0, static_cast<uint16_t>(0x710 + 4 * i)),
                                    h.read16(0, static_cast<uint16_t>(0x712 + 4 * i)));
  return e;
}

PortBackendConfig connect_to(uint16_t port) {
  return {"tcp", "127.0.0.1:" + std::to_string(port)};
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
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const Case& c : cases) {
    for (const char* mode : {"--connect", "--listen"}) {
      const CommandResult r =
          run_command(shell_quoted(RV785_BOOTSERVER) + " " + mode + " " +
                          (std::string(mode) == "--listen" ? "127.0.0.1:0" : target) + " " +
                          shell_quoted(c.path),
                      StandardError::apart);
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
    const CommandResult r = run_command(b + args, StandardError::apart);
    EXPECT_NE(r.exit_code, 0) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
  }
  fs::remove(sector);
}

class BootExchange : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove(sector_path_); }
  const std::vector<uint8_t> sector_ = boot_sector();
  const std::string sector_path_ = write_file(
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()), sector_);
};

TEST_F(BootExchange, TheMachineReceivesTheSectorAfterItsEnq) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", sector_path_});
  const Exchange e = run_client(connect_to(s.port()));
  EXPECT_EQ(e.booted, 1);
  EXPECT_EQ(e.attempts, 1);
  EXPECT_EQ(e.drained_received, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 512}}));
  EXPECT_EQ(e.sector, sector_);
  EXPECT_EQ(e.late_bytes, 0);
  EXPECT_NE(s.line().find("connected"), std::string::npos);
  EXPECT_NE(s.line().find("ENQ answered with 512 bytes"), std::string::npos);
}

// 511 bytes: the 512th receive times out, the next attempt drains nothing,
// asks again and gets 511 again.
TEST_F(BootExchange, AShortSectorFailsOnTheLastReceiveAndTheMachineAsksAgain) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", "--short", "511", sector_path_});
  const Exchange e = run_client(connect_to(s.port()));
  EXPECT_EQ(e.booted, 0);
  EXPECT_EQ(e.drained_received, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 511}, {0, 511}}));
  EXPECT_EQ(std::vector<uint8_t>(e.sector.begin(), e.sector.begin() + 511),
            std::vector<uint8_t>(sector_.begin(), sector_.begin() + 511));
}

// Answering later than the receive time-out: the attempt fails, and the
// sector that then comes is drained before the next ENQ.
TEST_F(BootExchange, ALateSectorIsDrainedBeforeTheNextAttempt) {
  ServerProcess s(RV785_BOOTSERVER,
                  {"--listen", "127.0.0.1:0", "--delay-ms", "1600", sector_path_});
  const Exchange e = run_client(connect_to(s.port()));
  EXPECT_EQ(e.booted, 0);
  EXPECT_EQ(e.drained_received, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}, {512, 0}}));
}

// Well inside the time-out a delay only makes the first receive wait.
TEST_F(BootExchange, ADelayShorterThanTheTimeOutStillBoots) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", "--delay-ms", "300", sector_path_});
  const Exchange e = run_client(connect_to(s.port()));
  EXPECT_EQ(e.booted, 1);
  EXPECT_EQ(e.sector, sector_);
}

TEST_F(BootExchange, ASecondCopyArrivesAfterTheBootAndIsDrained) {
  ServerProcess s(RV785_BOOTSERVER, {"--listen", "127.0.0.1:0", "--twice", sector_path_});
  const Exchange e = run_client(connect_to(s.port()));
  EXPECT_EQ(e.booted, 1);
  EXPECT_EQ(e.sector, sector_);
  EXPECT_EQ(e.late_bytes, 512);
}

// The server's own pseudo-terminal, which the machine opens as a device.
TEST_F(BootExchange, OverTheServersPseudoTerminal) {
  ServerProcess s(RV785_BOOTSERVER, {"--pty", sector_path_});
  const std::string line = s.line();
  const auto at = line.find("/dev/");
  ASSERT_NE(at, std::string::npos) << line;
  const Exchange e = run_client({"file", line.substr(at)});
  EXPECT_EQ(e.booted, 1);
  EXPECT_EQ(e.sector, sector_);
  EXPECT_NE(s.line().find("ENQ answered with 512 bytes"), std::string::npos);
}

// The emulator listens and the server connects to it; when that machine goes,
// the server connects again and serves the next one on the same address.
TEST_F(BootExchange, AConnectingServerServesOneMachineAfterAnother) {
  std::optional<ServerProcess> s;
  uint16_t port = 0;
  const Exchange first = run_client({"tcp-listen", "127.0.0.1:0"}, [&](Harness& h) {
    port = h.endpoints().serial(0)->local_port();
    s.emplace(
        RV785_BOOTSERVER,
        std::vector<std::string>{"--connect", "127.0.0.1:" + std::to_string(port), sector_path_});
  });
  ASSERT_NE(port, 0);
  EXPECT_EQ(first.booted, 1);
  const Exchange second = run_client({"tcp-listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(second.booted, 1);
  EXPECT_EQ(second.sector, sector_);
  // One line per exchange and per boot served, and one as each machine comes
  // and goes; between
  // the machines the server may have knocked before the second listened (how
  // often depends on the host's speed), which it says in lines of their own.
  for (const char* expected :
       {": connected", ": ENQ answered with 512 bytes", ": boot served", ": gone", ": connected",
        ": ENQ answered with 512 bytes", ": boot served", ": gone"}) {
    std::string line = s->line();
    while (line.find("trying again every second") != std::string::npos) line = s->line();
    EXPECT_NE(line.find(expected), std::string::npos) << line;
  }
}

// The machine's bytes played by a TCP client: the self test's serial port
// check writes 05h and boots on; its network boot drains for a receive
// time-out and asks with ENQ. The check's answer is not counted; the boot
// is, once the machine asks no more; --once then ends the server.
TEST_F(BootExchange, OnceEndsAfterOneBootServedAndTheSelfTestsCheckIsNotCounted) {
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
TEST_F(BootExchange, ConnectGivesUpAfterItsRetries) {
  // Not inherited by the server, where it would stay open after the close.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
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
  const CommandResult never =
      run_command(shell_quoted(RV785_BOOTSERVER) + " --connect " + target + " --retries 0 " +
                      shell_quoted(sector_path_),
                  StandardError::apart);
  EXPECT_EQ(never.exit_code, 1);
  EXPECT_EQ(never.err, "rv785-bootserver: " + target + ": Connection refused (1 try): giving up\n");
  EXPECT_EQ(never.out, "");
}

}  // namespace
}  // namespace rv785::test
