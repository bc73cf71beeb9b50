// The machine's serial sockets: which UARTs exist, what absent ones read, and
// the interrupt lines through the OUT2 gates to the 8259.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "hostio/serial_backend.h"
#include "machine/host_endpoints.h"
#include "machine/machine.h"
#include "support/tcp_client.h"

namespace rv785 {
namespace {

constexpr SerialEndpointKind kNone = SerialEndpointKind::kNone,
                             kAbsent = SerialEndpointKind::kAbsent;

MachineConfig with_ports(std::vector<SerialEndpointKind> kinds) {
  MachineConfig c;
  c.memory_kb = 64;
  for (auto& k : kinds) c.serial_ports.push_back({k, ""});
  return c;
}

TEST(SerialWiring, TheConfigurationSaysWhichUartsExist) {
  struct Case {
    std::vector<SerialEndpointKind> kinds;
    std::vector<uint16_t> present;
  };
  const Case cases[] = {
      {{}, {}},
      {{kNone}, {0x3F8}},
      {{kNone, kNone}, {0x3F8, 0x2F8}},
      {{kAbsent, kNone}, {0x2F8}},
      {{kNone, kAbsent, kNone, kNone}, {0x3F8, 0x1F8, 0x0F8}},
  };
  for (const Case& c : cases) {
    Machine m(with_ports(c.kinds));
    for (uint16_t base : std::initializer_list<uint16_t>{0x3F8, 0x2F8, 0x1F8, 0x0F8}) {
      const bool present = std::find(c.present.begin(), c.present.end(), base) != c.present.end();
      // The self test's probe: bits 7-3 of the identification register read 0.
      EXPECT_EQ(m.bus().in8(static_cast<uint16_t>(base + 2)), present ? 0x01 : 0xFF)
          << std::hex << base;
      EXPECT_EQ(m.bus().in8(static_cast<uint16_t>(base + 5)), present ? 0x60 : 0xFF);
      EXPECT_EQ(m.bus().in8(static_cast<uint16_t>(base + 7)), 0xFF) << "no scratch register";
    }
  }
  EXPECT_THROW(Machine(with_ports({kNone, kNone, kNone, kNone, kNone})), ConfigError);
}

// COM1 and the UART at 1F8h request IRQ 4, COM2 and 0F8h IRQ 3, each only
// while its OUT2 bit is set; two UARTs on one line share it.
// Whether something listens on 127.0.0.1:port.
bool listening(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return connected;
}

// The machine opens no socket: its COM1 listens only while the host
// endpoints are attached, and the UART's cable is empty again after them.
TEST(SerialWiring, TheHostEndpointsOpenTheSocketTheMachineDoesNot) {
  const uint16_t port = test::free_port();
  MachineConfig c = with_ports({});
  c.serial_ports = {{SerialEndpointKind::kTcpListen, "127.0.0.1:" + std::to_string(port)}};
  Machine m(c);
  EXPECT_FALSE(listening(port));
  {
    std::vector<std::string> lines;
    HostEndpoints endpoints(m, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(listening(port));
    ASSERT_NE(endpoints.serial(0), nullptr);
    EXPECT_EQ(endpoints.serial(0)->local_port(), port);
    EXPECT_EQ(endpoints.serial(1), nullptr);
    EXPECT_TRUE(endpoints.any_live());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"COM1 (tcp-listen 127.0.0.1:" + std::to_string(port) +
                                        "): listening on port " + std::to_string(port)}));
  }
  EXPECT_FALSE(listening(port));
  m.run_for(m.clock().cpu_hz / 100);  // the UART polls its empty cable
  EXPECT_EQ(m.bus().in8(0x3FE) & 0xB0, 0x00) << "no CTS, DSR, DCD without a far end";
}

TEST(SerialWiring, InterruptsReachThe8259ThroughOut2) {
  Machine m(with_ports({kNone, kNone, kNone, kNone}));
  Bus& bus = m.bus();
  bus.out8(0x20, 0x13), bus.out8(0x21, 0x08), bus.out8(0x21, 0x09), bus.out8(0x21, 0x00);
  auto request = [&](uint16_t base, bool on) {  // THRE interrupt with OUT2
    bus.out8(static_cast<uint16_t>(base + 1), on ? 0x02 : 0x00);
    bus.out8(static_cast<uint16_t>(base + 4), 0x08);
  };
  struct Case {
    uint16_t base;
    uint8_t irq_bit;
  };
  for (const Case& c :
       {Case{0x3F8, 0x10}, Case{0x2F8, 0x08}, Case{0x1F8, 0x10}, Case{0x0F8, 0x08}}) {
    request(c.base, true);
    EXPECT_EQ(m.pic().irr() & 0x18, c.irq_bit) << std::hex << c.base;
    bus.out8(static_cast<uint16_t>(c.base + 4), 0x00);  // OUT2 off: the gate closes
    EXPECT_EQ(m.pic().irr() & 0x18, 0) << std::hex << c.base;
    request(c.base, false);
  }
  request(0x3F8, true);
  request(0x1F8, true);
  request(0x3F8, false);
  EXPECT_EQ(m.pic().irr() & 0x10, 0x10) << "the UART at 1F8h still holds IRQ 4";
  request(0x1F8, false);
  EXPECT_EQ(m.pic().irr() & 0x10, 0);
}

// The 8250's master reset leaves the divisor latch alone.
TEST(SerialWiring, TheResetLineResetsTheUartsButNotTheirDivisors) {
  Machine m(with_ports({kNone}));
  Bus& bus = m.bus();
  bus.out8(0x3FB, 0x83), bus.out8(0x3F8, 0x0C), bus.out8(0x3FB, 0x03);
  bus.out8(0x3F9, 0x0F), bus.out8(0x3FC, 0x1B), bus.out8(0x3F8, 0x41);
  m.hardware_reset();
  EXPECT_EQ(m.uart(0)->divisor(), 0x000C);
  for (uint16_t port = 0x3F9; port <= 0x3FD; ++port)
    EXPECT_EQ(bus.in8(port), port == 0x3FA   ? 0x01
                             : port == 0x3FD ? 0x60
                                             : 0x00)
        << std::hex << port;
  m.power_on();
  EXPECT_EQ(m.uart(0)->divisor(), 0x0000);
}

TEST(SerialWiring, SnapshotsCarryTheUarts) {
  Machine a(with_ports({kNone, kNone}));
  a.bus().out8(0x3FB, 0x83), a.bus().out8(0x3F8, 0x0C), a.bus().out8(0x3FB, 0x03);
  a.bus().out8(0x3F8, 0x41);
  const Snapshot s = a.snapshot();
  Machine b(with_ports({kNone, kNone}));
  b.restore(s);
  EXPECT_EQ(b.uart(0)->divisor(), 0x000C);
  EXPECT_EQ(b.bus().in8(0x3FD), 0x20);
  Machine other(with_ports({kNone}));
  EXPECT_THROW(other.restore(s), SnapshotError);
}

}  // namespace
}  // namespace rv785
