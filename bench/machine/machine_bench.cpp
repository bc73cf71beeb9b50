// Speed of the whole machine (CPU, devices, scheduler), not of the CPU alone:
//   - the firmware's power-on for a few virtual seconds (port traffic, refresh
//     polling, display writes), when the built image is there;
//   - a program taking a timer interrupt every 100 timer clocks (the
//     scheduler and the interrupt path under load);
//   - the firmware's kind of port poll on the machine's own 8255, 8253, 8259;
//   - snapshot and restore of a 640 KB machine (what each harness case costs).
// Each run is timed by the processor time of this thread and the fastest of
// five is reported, since the host may be shared with other jobs.
//
//   machine_bench          the figures, one line each
//   machine_bench --tsv    the speed workloads only, as "name<TAB>MIPS" lines
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "machine/machine.h"

using namespace rv785;

namespace {

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
  uint64_t instructions = 0, clocks = 0;
  uint32_t cpu_hz = 0;
  double seconds = 0;
  std::string note;
};

// The fastest of five runs of `once`.
Run best_of_five(const std::function<Run()>& once) {
  Run best;
  for (int i = 0; i < 5; ++i) {
    Run r = once();
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

void report(const char* what, const Run& r, bool tsv) {
  const double mips = double(r.instructions) / r.seconds / 1e6;
  if (tsv) {
    std::printf("%s\t%.1f\n", what, mips);
    return;
  }
  std::printf(
      "%-32s %9.2f MIPS  real-time factor %7.1f virtual s per host s  (%llu instructions, %.2f s "
      "virtual, %.3f s CPU)%s\n",
      what, mips, double(r.clocks) / r.cpu_hz / r.seconds,
      static_cast<unsigned long long>(r.instructions), double(r.clocks) / r.cpu_hz, r.seconds,
      r.note.c_str());
}

// Runs a machine for `clocks` of virtual time and measures it.
Run timed(Machine& m, uint64_t clocks) {
  const double t0 = thread_seconds();
  m.run_for(clocks);
  const double t1 = thread_seconds();
  return {m.cpu().instructions(), m.clock().now, m.config().cpu_hz, t1 - t0, ""};
}

void firmware_power_on() {
#ifdef RV785_FIRMWARE_IMAGE
  if (!std::filesystem::exists(RV785_FIRMWARE_IMAGE)) {
    std::printf("%-32s (no firmware image built)\n", "firmware power-on");
    return;
  }
  const Run r = best_of_five([] {
    MachineConfig c;
    c.rom_image = RV785_FIRMWARE_IMAGE;
    Machine m(c);
    return timed(m, 3ull * c.cpu_hz);
  });
  report("firmware power-on, 3 s", r, false);
#else
  std::printf("%-32s (no firmware image known to this build)\n", "firmware power-on");
#endif
}

// A busy loop with counter 0 in mode 2 at a count of 100 and IRQ 0 open:
// about 90 instructions between interrupts, the handler's EOI and IRET among them.
Run timer_interrupts_once() {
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
  Run run = timed(m, 60ull * c.cpu_hz);
  run.note = ", " + std::to_string(m.pit().rising_edges(0)) + " timer periods";
  return run;
}

// The firmware's kind of status poll on the machine's own chips: wait for the
// refresh bit of port 61h to toggle each way, latch and read 8253 counter 0,
// read the 8259 mask, in a loop that never ends (the run stops at the time).
Run port_polling_once() {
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
  return timed(m, 60ull * c.cpu_hz);
}

void snapshots() {
  Machine m(MachineConfig{});
  constexpr int kRounds = 200;
  const double t0 = thread_seconds();
  size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Snapshot s = m.snapshot();
    bytes = s.bytes.size();
    m.restore(s);
  }
  const double s = thread_seconds() - t0;
  std::printf("%-32s %9.3f ms CPU per snapshot and restore (%zu bytes)\n",
              "snapshot + restore, 640 KB", s / kRounds * 1e3, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const bool tsv = argc == 2 && std::strcmp(argv[1], "--tsv") == 0;
  if (argc > 1 && !tsv) {
    std::fprintf(stderr, "usage: machine_bench [--tsv]\n");
    return 2;
  }
  if (!tsv) firmware_power_on();
  report("timer interrupt every 100 ticks", best_of_five(timer_interrupts_once), tsv);
  report("port polling (61h, 8253, 8259)", best_of_five(port_polling_once), tsv);
  if (!tsv) snapshots();
  return 0;
}
