// Speed of the whole machine (CPU, devices, scheduler), not of the CPU alone:
//   - the firmware's power-on for a few virtual seconds (port traffic, refresh
//     polling, display writes), when the built image is there;
//   - a program taking a timer interrupt every 100 timer clocks (the
//     scheduler and the interrupt path under load);
//   - the firmware's kind of port poll on the machine's own 8255, 8253, 8259;
//   - snapshot and restore of a 640 KB machine (what each harness case costs).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "machine/machine.h"

using namespace rv785;
using Seconds = std::chrono::duration<double>;

namespace {

void report(const char* what, const Machine& m, uint64_t instructions, uint64_t clocks,
            double seconds) {
  std::printf(
      "%-32s %9.2f MIPS  real-time factor %7.1f virtual s per host s  (%llu instructions, %.2f s "
      "virtual, %.3f s)\n",
      what, double(instructions) / seconds / 1e6, double(clocks) / m.config().cpu_hz / seconds,
      static_cast<unsigned long long>(instructions), double(clocks) / m.config().cpu_hz, seconds);
}

void firmware_power_on() {
#ifdef RV785_FIRMWARE_IMAGE
  if (!std::filesystem::exists(RV785_FIRMWARE_IMAGE)) {
    std::printf("%-32s (no firmware image built)\n", "firmware power-on");
    return;
  }
  MachineConfig c;
  c.rom_image = RV785_FIRMWARE_IMAGE;
  Machine m(c);
  const auto t0 = std::chrono::steady_clock::now();
  m.run_for(3ull * c.cpu_hz);
  const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
  report("firmware power-on, 3 s", m, m.cpu().instructions(), m.clock().now, s);
#else
  std::printf("%-32s (no firmware image known to this build)\n", "firmware power-on");
#endif
}

void timer_interrupts() {
  MachineConfig c;
  c.memory_kb = 64;
  Machine m(c);
  const std::vector<uint8_t> program = {
      0xB0, 0x13, 0xE6, 0x20, 0xB0, 0x08, 0xE6, 0x21, 0xB0, 0x09, 0xE6, 0x21,  // 8259
      0xB0, 0xFE, 0xE6, 0x21,                                                  // IRQ 0 only
      0xB0, 0x34, 0xE6, 0x43, 0xB0, 0x64, 0xE6, 0x40, 0xB0, 0x00, 0xE6, 0x40,  // count 100
      0xFB,                                                                    // sti
      0x40, 0x01, 0xC3, 0xEB, 0xFB,  // busy: inc ax / add bx,ax / jmp busy
  };
  // inc word [0600h] / mov al,20h / out 20h,al / iret
  const std::vector<uint8_t> handler = {0xFF, 0x06, 0x00, 0x06, 0xB0, 0x20, 0xE6, 0x20, 0xCF};
  for (size_t i = 0; i < program.size(); ++i) m.memory().ram()[0x7C00 + i] = program[i];
  for (size_t i = 0; i < handler.size(); ++i) m.memory().ram()[0x7E00 + i] = handler[i];
  m.bus().write16(0x20, 0x7E00);
  m.bus().write16(0x22, 0x0000);
  CpuRegisters& r = m.cpu().regs();
  r = {};
  r.ip = 0x7C00;
  r.sp = 0x7C00;
  r.flags = 0xF002;
  const auto t0 = std::chrono::steady_clock::now();
  m.run_for(10ull * c.cpu_hz);
  const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
  report("timer interrupt every 100 ticks", m, m.cpu().instructions(), m.clock().now, s);
  std::printf("%-32s %llu interrupts taken\n", "",
              static_cast<unsigned long long>(m.pit().rising_edges(0)));
}

// The firmware's kind of status poll on the machine's own chips: wait for the
// refresh bit of port 61h to toggle each way, latch and read 8253 counter 0,
// read the 8259 mask, in a loop that never ends (the run stops at the time).
void port_polling() {
  MachineConfig c;
  c.memory_kb = 64;
  Machine m(c);
  const std::vector<uint8_t> program = {
      0xE4, 0x61, 0xA8, 0x10, 0x74, 0xFA,  // high: in al,61h / test al,10h / jz high
      0xE4, 0x61, 0xA8, 0x10, 0x75, 0xFA,  // low: in al,61h / test al,10h / jnz low
      0xB0, 0x00, 0xE6, 0x43,              // mov al,0 / out 43h,al
      0xE4, 0x40, 0x88, 0xC4, 0xE4, 0x40,  // in al,40h / mov ah,al / in al,40h
      0xE4, 0x21, 0xEB, 0xE6,              // in al,21h / jmp high
  };
  for (size_t i = 0; i < program.size(); ++i) m.memory().ram()[0x7C00 + i] = program[i];
  CpuRegisters& r = m.cpu().regs();
  r = {};
  r.ip = 0x7C00;
  r.sp = 0x7C00;
  r.flags = 0xF002;
  const auto t0 = std::chrono::steady_clock::now();
  m.run_for(10ull * c.cpu_hz);
  const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
  report("port polling (61h, 8253, 8259)", m, m.cpu().instructions(), m.clock().now, s);
}

void snapshots() {
  Machine m(MachineConfig{});
  constexpr int kRounds = 200;
  const auto t0 = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Snapshot s = m.snapshot();
    bytes = s.bytes.size();
    m.restore(s);
  }
  const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-32s %9.3f ms per snapshot and restore (%zu bytes)\n", "snapshot + restore, 640 KB",
              s / kRounds * 1e3, bytes);
}

}  // namespace

int main() {
  firmware_power_on();
  timer_interrupts();
  port_polling();
  snapshots();
}
