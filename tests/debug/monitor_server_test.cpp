// The monitor socket over real loopback connections, served in the test's
// own thread (the kernel holds what each side sent until the other reads):
// the prompt, commands sent together answered in order and each whole, two
// clients each with their own answers, stop, c and q, a stop of the run
// told to every client, clients leaving, and the addresses it refuses.
#include "debug/monitor_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tcp_client.h"

namespace rv785::debug {
namespace {

using test::Harness;
using test::TcpClient;

constexpr std::chrono::milliseconds kWait{2000};

// A machine at 0000:0800 with the bytes 11 22 33 44 at 0000:0500, its
// debugger, the monitor on it and the socket on a free loopback port.
struct Served {
  Served() : server("127.0.0.1:0", false, [this](const std::string& l) { log.push_back(l); }) {
    const uint8_t data[] = {0x11, 0x22, 0x33, 0x44};
    h.write_bytes(0, 0x0500, data);
    const uint8_t spin[] = {0xEB, 0xFE};  // jmp $
    h.write_bytes(0, 0x0800, spin);
    test::Regs r;
    r.ip = 0x0800;
    r.sp = 0x7C00;
    h.set_regs(r);
  }
  void serve() { server.serve(monitor, 0); }
  // What `client` has been sent once the server has served what it sent.
  std::string answer(TcpClient& client, size_t bytes) {
    serve();
    return client.receive(bytes, kWait);
  }

  Harness h;
  Debugger debugger{h.machine()};
  Monitor monitor{debugger};
  std::vector<std::string> log;
  MonitorServer server;
};

const std::string kPrompt = "rv785> ";
const std::string kDump4 = "0000:0500  11 22 33 44" + std::string(38, ' ') + "|.\"3D|\n";
const std::string kDump1 = "0000:0500  41" + std::string(47, ' ') + "|A|\n";

TEST(MonitorServer, CommandsSentTogetherAreAnsweredInOrderEachWholeAfterThePrompt) {
  Served s;
  TcpClient client(s.server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(s.answer(client, kPrompt.size()), kPrompt);
  ASSERT_TRUE(client.send("d 0:500 4\r\nbogus\n\ne 0:500 41\nd 0:500 1\n"));
  const std::string expected = kDump4 + kPrompt +
                               "error: unknown command \"bogus\" (help lists them)\n" + kPrompt +
                               kPrompt + "0000:0500: 1 byte written\n" + kPrompt + kDump1 + kPrompt;
  EXPECT_EQ(s.answer(client, expected.size()), expected);
  // A line in pieces is run once it is whole.
  ASSERT_TRUE(client.send("d 0:5"));
  EXPECT_EQ(s.answer(client, 1), "");
  ASSERT_TRUE(client.send("00 1\n"));
  EXPECT_EQ(s.answer(client, kDump1.size() + kPrompt.size()), kDump1 + kPrompt);
  EXPECT_EQ(s.log.front(), "monitor listening on 127.0.0.1:" + std::to_string(s.server.port()));
}

TEST(MonitorServer, TwoClientsEachGetTheirOwnAnswersAndAStopOfTheRunIsToldToBoth) {
  Served s;
  TcpClient first(s.server.port()), second(s.server.port());
  ASSERT_TRUE(first.connected() && second.connected());
  s.serve();
  EXPECT_EQ(first.receive(kPrompt.size(), kWait), kPrompt);
  EXPECT_EQ(second.receive(kPrompt.size(), kWait), kPrompt);
  ASSERT_TRUE(second.send("e 0:500 41\n"));
  ASSERT_TRUE(first.send("d 0:500 4\n"));
  s.serve();
  // The first client's command ran first: it saw the bytes before the write.
  EXPECT_EQ(first.receive(kDump4.size() + kPrompt.size(), kWait), kDump4 + kPrompt);
  EXPECT_EQ(second.receive(64, std::chrono::milliseconds(300)),
            "0000:0500: 1 byte written\n" + kPrompt);
  s.server.stopped("stopped at breakpoint 1 (0000:0800)");
  EXPECT_TRUE(s.server.held());
  const std::string told = "\nstopped at breakpoint 1 (0000:0800)\n" + kPrompt;
  EXPECT_EQ(first.receive(told.size(), kWait), told);
  EXPECT_EQ(second.receive(told.size(), kWait), told);
}

TEST(MonitorServer, StopHoldsContinueLetsGoQuitEndsAndTheLastClientLeavingLetsGo) {
  Served s;
  {
    TcpClient client(s.server.port());
    EXPECT_EQ(s.answer(client, kPrompt.size()), kPrompt);
    ASSERT_TRUE(client.send("stop\n"));
    const std::string stopped = s.answer(client, 16);
    EXPECT_EQ(stopped.substr(0, 16), "stopped\nAX=0000 ") << stopped;
    EXPECT_TRUE(s.server.held());
    client.receive(4096, std::chrono::milliseconds(200));
    ASSERT_TRUE(client.send("c\n"));
    EXPECT_EQ(s.answer(client, 8 + kPrompt.size()), "running\n" + kPrompt);
    EXPECT_FALSE(s.server.held());
    ASSERT_TRUE(client.send("stop\n"));
    s.serve();
    EXPECT_TRUE(s.server.held());
  }  // the client leaves while the machine is held
  s.serve();
  EXPECT_EQ(s.server.clients(), 0u);
  EXPECT_FALSE(s.server.held()) << "nobody is left to let it go";
  EXPECT_FALSE(s.server.quit()) << "leaving ends nothing";
  EXPECT_EQ(s.log.back(), "no monitor client is left: the machine goes on");
  TcpClient last(s.server.port());
  s.answer(last, kPrompt.size());
  ASSERT_TRUE(last.send("q\n"));
  EXPECT_EQ(s.answer(last, 13 + kPrompt.size()), "the run ends\n" + kPrompt);
  EXPECT_TRUE(s.server.quit());
}

TEST(MonitorServer, HelpAddsTheSocketsCommandsAndAnOverlongLineIsRefused) {
  Served s;
  TcpClient client(s.server.port());
  s.answer(client, kPrompt.size());
  ASSERT_TRUE(client.send("help\n"));
  s.serve();
  std::string help = client.receive(1 << 16, std::chrono::milliseconds(300));
  EXPECT_NE(help.find("  bda, data-area "), std::string::npos) << help;
  EXPECT_NE(help.find("  stop                    holds the machine"), std::string::npos) << help;
  ASSERT_TRUE(client.send(std::string(5000, 'x')));
  const std::string refused = "error: a command line of more than 4096 characters\n" + kPrompt;
  EXPECT_EQ(s.answer(client, refused.size()), refused);
  // The rest of that line is dropped; the next is a command again.
  ASSERT_TRUE(client.send("xxx\nd 0:500 1\n"));
  const std::string dump = "0000:0500  11" + std::string(47, ' ') + "|.|\n" + kPrompt;
  EXPECT_EQ(s.answer(client, dump.size()), dump);
}

TEST(MonitorServer, OnlyLoopbackUnlessAllowedAndBadAddressesAreOneLine) {
  const auto refused = [](const std::string& address, const std::string& message) {
    try {
      MonitorServer server(address, false, [](const std::string&) {});
      ADD_FAILURE() << address << " taken";
    } catch (const MonitorServerError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  refused("0.0.0.0:0",
          "--monitor-listen: 0.0.0.0:0 is not a loopback address; listening there needs "
          "--monitor-allow-remote");
  refused("127.0.0.1", "--monitor-listen: expected HOST:PORT, not \"127.0.0.1\"");
  MonitorServer first("127.0.0.1:0", false, [](const std::string&) {});
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  try {
    MonitorServer second(taken, false, [](const std::string&) {});
    ADD_FAILURE() << "a port in use taken";
  } catch (const MonitorServerError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 37 + taken.size()),
              "--monitor-listen: cannot listen on " + taken + " (");
  }
  std::vector<std::string> said;
  MonitorServer anywhere("0.0.0.0:0", true, [&](const std::string& l) { said.push_back(l); });
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].substr(0, 44), "monitor listening beyond this machine, on 0.") << said[0];
}

}  // namespace
}  // namespace rv785::debug
