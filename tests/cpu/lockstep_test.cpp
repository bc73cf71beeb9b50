// The fast core against the reference core (docs/cpu.md, "Two cores, one set
// of bodies"): two machines built alike, one on each core, run the same
// slices of virtual time over a whole FreeDOS boot and over the BIOS-call
// fuzzer's calls, and must agree at every instruction boundary on the
// registers, the flags, the clock and the instruction count, and on every
// byte the reference core wrote; at every slice's end on the whole processor
// state; and now and then on all of memory and the whole snapshot of the
// machine. The slices come from a fixed sequence of lengths from one clock
// to a quarter of a million, so that batches end at all kinds of places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "bios_call_rig.h"
#include "machine/machine.h"

namespace rv785 {
namespace {

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// The first register that differs, as "AX fast 0001 reference 0002"; empty if none.
std::string register_difference(const CpuRegisters& fast, const CpuRegisters& reference) {
  const std::pair<const char*, uint16_t CpuRegisters::*> fields[] = {
      {"AX", &CpuRegisters::ax}, {"BX", &CpuRegisters::bx}, {"CX", &CpuRegisters::cx},
      {"DX", &CpuRegisters::dx}, {"SI", &CpuRegisters::si}, {"DI", &CpuRegisters::di},
      {"BP", &CpuRegisters::bp}, {"SP", &CpuRegisters::sp}, {"CS", &CpuRegisters::cs},
      {"DS", &CpuRegisters::ds}, {"ES", &CpuRegisters::es}, {"SS", &CpuRegisters::ss},
      {"IP", &CpuRegisters::ip}, {"FLAGS", &CpuRegisters::flags}};
  for (const auto& [name, field] : fields)
    if (fast.*field != reference.*field)
      return std::string(name) + " fast " + hex(fast.*field, 4) + " reference " +
             hex(reference.*field, 4);
  return "";
}

// Lengths of virtual time from one clock to 250,000, in a fixed order.
class Slices {
 public:
  uint64_t next() {
    state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
    switch (state_ % 8) {
      case 0:
      case 1:
      case 2:
        return 1 + (state_ >> 8) % 16;
      case 3:
      case 4:
      case 5:
        return 16 + (state_ >> 8) % 4000;
      default:
        return 4000 + (state_ >> 8) % 246000;
    }
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Holds a machine on the fast core against one on the reference core.
class LockStep {
 public:
  LockStep(Machine& fast, Machine& reference) : fast_(fast), reference_(reference) {
    reference_.cpu().set_core(CpuCore::kReference);
    reference_.cpu().set_write_log(&writes_);
  }
  ~LockStep() { reference_.cpu().set_write_log(nullptr); }

  // Runs both with a trace on each (so that the fast core too runs one
  // instruction at a time), `reference_run` first, recording its boundaries
  // and writes, then `fast_run` held against them at every boundary. Returns
  // the first difference (empty: none).
  std::string run_traced(const std::function<void()>& reference_run,
                         const std::function<void()>& fast_run) {
    boundaries_.clear();
    writes_.clear();
    reference_.cpu().set_trace([this](const Cpu& cpu) {
      boundaries_.push_back({cpu.regs(), reference_.clock().now, cpu.instructions(), writes_.size()});
    });
    reference_run();
    reference_.cpu().set_trace(nullptr);
    size_t at = 0;
    std::string difference;
    fast_.cpu().set_trace([&](const Cpu& cpu) {
      if (!difference.empty()) return;
      difference = at < boundaries_.size() ? boundary_difference(at, cpu)
                                           : "the fast core ran more instructions";
      ++at;
    });
    fast_run();
    fast_.cpu().set_trace(nullptr);
    if (difference.empty() && at != boundaries_.size())
      difference = "the fast core ran " + std::to_string(at) + " instructions, the reference " +
                   std::to_string(boundaries_.size());
    if (difference.empty())
      difference = written_difference(boundaries_.empty() ? 0 : boundaries_.back().writes,
                                      writes_.size(), [] { return std::string(" by the slice's last instruction"); });
    return difference.empty() ? state_difference() : difference;
  }
  std::string run_traced(uint64_t clocks) {
    return run_traced([&] { reference_.run_for(clocks); }, [&] { fast_.run_for(clocks); });
  }

  // Runs both, the fast core in its batches, and compares them where they
  // stop: the processor's state and every byte the reference core wrote.
  std::string run_batched(const std::function<void()>& reference_run,
                          const std::function<void()>& fast_run) {
    writes_.clear();
    reference_run();
    fast_run();
    std::string difference = state_difference();
    for (const MemoryWrite& w : writes_) {
      if (!difference.empty()) break;
      const uint8_t fast = fast_.bus().peek8(w.linear), reference = reference_.bus().peek8(w.linear);
      if (fast != reference)
        difference = "memory at " + hex(w.linear, 5) + "h: fast " + hex(fast, 2) + " reference " +
                     hex(reference, 2);
    }
    return difference;
  }
  std::string run_batched(uint64_t clocks) {
    return run_batched([&] { reference_.run_for(clocks); }, [&] { fast_.run_for(clocks); });
  }

  // The processor's whole state and the clock.
  std::string state_difference() const {
    const CpuState& f = fast_.cpu().state();
    const CpuState& r = reference_.cpu().state();
    const std::string where = " at " + hex(r.regs.cs, 4) + ":" + hex(r.regs.ip, 4);
    if (const std::string d = register_difference(f.regs, r.regs); !d.empty()) return d + where;
    if (fast_.clock().now != reference_.clock().now)
      return "clock fast " + std::to_string(fast_.clock().now) + " reference " +
             std::to_string(reference_.clock().now) + where;
    if (f.instructions != r.instructions)
      return "instructions fast " + std::to_string(f.instructions) + " reference " +
             std::to_string(r.instructions) + where;
    if (f.halted != r.halted || f.nmi_pending != r.nmi_pending || f.intr_line != r.intr_line ||
        f.shadow != r.shadow || f.string_paused != r.string_paused ||
        f.string_paused_at != r.string_paused_at)
      return "halt, interrupt inputs, shadow or REP pause differ" + where;
    return "";
  }

  // Every byte of the address space as the CPU reads it, and the shadow RAM.
  std::string memory_difference() const {
    std::vector<uint8_t> f(Bus::kAddressMask + 1), r(Bus::kAddressMask + 1);
    fast_.bus().peek(0, f);
    reference_.bus().peek(0, r);
    const auto at = std::mismatch(f.begin(), f.end(), r.begin());
    if (at.first != f.end()) {
      const auto a = static_cast<uint32_t>(at.first - f.begin());
      return "memory at " + hex(a, 5) + "h: fast " + hex(*at.first, 2) + " reference " +
             hex(*at.second, 2);
    }
    const auto fs = fast_.memory().shadow(), rs = reference_.memory().shadow();
    if (!std::equal(fs.begin(), fs.end(), rs.begin(), rs.end())) return "shadow RAM differs";
    return "";
  }

  // The whole machine: every device, memory and the processor, as a snapshot keeps them.
  std::string snapshot_difference() const {
    const Snapshot f = fast_.snapshot(), r = reference_.snapshot();
    const auto at = std::mismatch(f.bytes.begin(), f.bytes.end(), r.bytes.begin(), r.bytes.end());
    if (at.first == f.bytes.end() && at.second == r.bytes.end()) return "";
    return "snapshots differ from byte " + std::to_string(at.first - f.bytes.begin());
  }

 private:
  struct Boundary {
    CpuRegisters regs;
    uint64_t clock, instructions;
    size_t writes;  // the reference core's writes before this instruction
  };

  std::string boundary_difference(size_t at, const Cpu& cpu) const {
    const Boundary& b = boundaries_[at];
    auto where = [&] {
      return " before instruction " + std::to_string(at) + " of the slice at " + hex(b.regs.cs, 4) +
             ":" + hex(b.regs.ip, 4);
    };
    if (const std::string d = register_difference(cpu.regs(), b.regs); !d.empty()) return d + where();
    if (fast_.clock().now != b.clock)
      return "clock fast " + std::to_string(fast_.clock().now) + " reference " +
             std::to_string(b.clock) + where();
    if (cpu.instructions() != b.instructions) return "instruction count differs" + where();
    if (at == 0) return "";
    const Boundary& writer = boundaries_[at - 1];
    return written_difference(writer.writes, b.writes, [&] {
      return " by instruction " + std::to_string(at - 1) + " of the slice at " +
             hex(writer.regs.cs, 4) + ":" + hex(writer.regs.ip, 4);
    });
  }

  // The bytes the reference core wrote in writes_[first, end) read the same
  // on the fast machine (the last write of a byte is what counts).
  template <typename By>
  std::string written_difference(size_t first, size_t end, const By& by) const {
    std::unordered_set<uint32_t> seen;
    for (size_t i = end; i-- > first;) {
      const MemoryWrite& w = writes_[i];
      if (!seen.insert(w.linear).second) continue;
      const uint8_t fast = fast_.bus().peek8(w.linear);
      if (fast != w.value)
        return "memory at " + hex(w.linear, 5) + "h: fast " + hex(fast, 2) + " reference " +
               hex(w.value, 2) + by();
    }
    return "";
  }

  Machine& fast_;
  Machine& reference_;
  std::vector<MemoryWrite> writes_;
  std::vector<Boundary> boundaries_;
};

// Runs the two machines in lock step for `clocks` of virtual time in slices,
// traced or batched; checks all memory every 128 slices and the snapshots
// every 512. Returns the first difference.
std::string run_in_lock_step(LockStep& l, Slices& slices, uint64_t clocks, bool traced) {
  unsigned n = 0;
  for (uint64_t done = 0; done < clocks; ++n) {
    const uint64_t slice = std::min(slices.next(), clocks - done);
    done += slice;
    std::string d = traced ? l.run_traced(slice) : l.run_batched(slice);
    if (d.empty() && n % 128 == 127) d = l.memory_difference();
    if (d.empty() && n % 512 == 511) d = l.snapshot_difference();
    if (!d.empty()) return (traced ? "traced, slice " : "batched, slice ") + std::to_string(n) +
                           ": " + d;
  }
  std::string d = l.memory_difference();
  if (d.empty()) d = l.snapshot_difference();
  return d;
}

// A small machine running a loop of ALU, stack, string and port code from
// RAM: MOVSB copies from 0000:0100 upwards to 0800:0000 upwards.
MachineConfig small_machine() {
  MachineConfig c;
  c.memory_kb = 64;
  return c;
}
void load_loop(Machine& m) {
  // mov ax,1234h / add ax,bx / push ax / pop cx / movsb / in al,61h / jmp back
  const std::vector<uint8_t> code = {0xB8, 0x34, 0x12, 0x01, 0xD8, 0x50, 0x59, 0xA4,
                                     0xE4, 0x61, 0xEB, 0xF4};
  for (size_t i = 0; i < code.size(); ++i) m.memory().ram()[0x7C00 + i] = code[i];
  for (unsigned i = 0; i < 0x1000; ++i) m.memory().ram()[0x100 + i] = static_cast<uint8_t>(i * 7);
  CpuRegisters& r = m.cpu().regs();
  r = {};
  r.ip = 0x7C00, r.sp = 0x7C00, r.si = 0x100, r.es = 0x0800, r.flags = cpu_flags::kFixedOnes;
}

// The comparison itself must see a difference: a byte of memory, a register,
// the clock, or a byte an instruction wrote, changed on one machine only, is
// reported by name and place.
TEST(LockStepCheck, ReportsWhatDiffersByNameAndPlace) {
  Machine fast(small_machine()), reference(small_machine());
  load_loop(fast);
  load_loop(reference);
  LockStep l(fast, reference);
  Slices slices;
  ASSERT_EQ(run_in_lock_step(l, slices, 4000, true), "");
  ASSERT_EQ(run_in_lock_step(l, slices, 4000, false), "");

  fast.bus().write8(0xA000, static_cast<uint8_t>(reference.bus().peek8(0xA000) + 1));
  EXPECT_EQ(l.memory_difference().rfind("memory at 0A000h: fast ", 0), 0u) << l.memory_difference();
  EXPECT_NE(l.snapshot_difference(), "");
  reference.bus().write8(0xA000, fast.bus().peek8(0xA000));
  ASSERT_EQ(l.snapshot_difference(), "");

  fast.clock().now += 3;
  EXPECT_EQ(l.state_difference().rfind("clock fast ", 0), 0u) << l.state_difference();
  reference.clock().now += 3;
  ASSERT_EQ(l.state_difference(), "");

  // A byte only the fast machine holds, three bytes on in the copy: the
  // registers stay alike, the byte its MOVSB writes does not.
  const uint16_t si = fast.cpu().regs().si, di = fast.cpu().regs().di;
  fast.memory().ram()[si + 3u] ^= 0x5A;
  const std::string written = l.run_traced(400);
  EXPECT_EQ(written.rfind("memory at " + hex(0x8000u + di + 3u, 5) + "h: fast ", 0), 0u) << written;
  EXPECT_NE(written.find(" by instruction "), std::string::npos) << written;

  // BX goes into AX at the loop's second instruction.
  fast.cpu().regs().bx = static_cast<uint16_t>(fast.cpu().regs().bx + 1);
  const std::string traced = l.run_traced(400);
  EXPECT_EQ(traced.rfind("BX fast ", 0), 0u) << traced;
  EXPECT_NE(traced.find(" before instruction 0 of the slice"), std::string::npos) << traced;
  const std::string batched = l.run_batched(400);
  EXPECT_NE(batched, "");
}

MachineConfig freedos_machine() {
  MachineConfig c;
  c.rom_image = RV785_FIRMWARE_IMAGE;
  c.clock_start = "1991-01-25 10:00:00";
  c.drives = {DriveConfig{DriveKind::k1440K,
                          (std::filesystem::path(RV785_SHARED_DIR) / "freedos" /
                           "freedos.boot.disk.1.4MB.img")
                              .string(),
                          std::nullopt, true}};
  return c;
}

bool shows_prompt(Machine& m) {
  for (const std::string& line : m.display().screen().lines(true))
    if (line == "A:\\>") return true;
  return false;
}

// The whole boot (the firmware's power-on, the boot sector, the kernel,
// COMMAND.COM and AUTOEXEC.BAT up to the prompt, about 23 s of virtual time),
// instruction by instruction, and with the fast core in its batches.
class LockStepBoot : public ::testing::TestWithParam<bool> {};

TEST_P(LockStepBoot, FreeDosBootsAlikeOnBothCores) {
  const bool traced = GetParam();
  const std::filesystem::path image =
      std::filesystem::path(RV785_SHARED_DIR) / "freedos" / "freedos.boot.disk.1.4MB.img";
  ASSERT_TRUE(std::filesystem::exists(image)) << image << " missing: the shared test data";
  constexpr uint64_t kBoot = 24ull * 8'000'000;
  Machine fast(freedos_machine()), reference(freedos_machine());
  LockStep l(fast, reference);
  Slices slices;
  EXPECT_EQ(run_in_lock_step(l, slices, kBoot, traced), "");
  EXPECT_TRUE(shows_prompt(fast)) << "the boot did not reach the prompt";
  // Each core ran its own path: the reference core every instruction, the
  // fast one (in the batched run) nearly all of them in batches.
  const CpuPaths& f = fast.cpu().paths();
  const CpuPaths& r = reference.cpu().paths();
  EXPECT_EQ(r.batched, 0u);
  EXPECT_GE(r.reference, reference.cpu().instructions());
  EXPECT_EQ(f.reference, 0u);
  if (!traced) {
    EXPECT_GT(f.batched, fast.cpu().instructions() * 9 / 10);
    EXPECT_GT(f.block_iterations, 0u);  // the REP strings over direct memory
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LockStepBoot, ::testing::Values(true, false),
                         [](const auto& p) { return std::string(p.param ? "Traced" : "Batched"); });

// The BIOS-call fuzzer's calls (fuzz/bios_call_rig.h builds them from input
// bytes, as the fuzz target does), on two rigs booted alike: each list of one
// to three calls runs instruction by instruction on both, then once more with
// the fast core in its batches, and must leave the same machine.
TEST(LockStep, BiosCallsRunAlikeOnBothCores) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-lockstep-" + std::to_string(getpid()));
  fuzz::BiosCallRig fast(RV785_FIRMWARE_IMAGE, RV785_FIRMWARE_MAP, dir / "fast");
  fuzz::BiosCallRig reference(RV785_FIRMWARE_IMAGE, RV785_FIRMWARE_MAP, dir / "reference");
  {
    LockStep booted(fast.machine(), reference.machine());
    ASSERT_EQ(booted.snapshot_difference(), "") << "the two rigs did not boot alike";
  }
  uint64_t state = 0x243F6A8885A308D3ull;
  std::vector<uint8_t> bytes(96);
  for (int list = 0; list < 60; ++list) {
    for (uint8_t& b : bytes) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      b = static_cast<uint8_t>(state >> 24);
    }
    fuzz::Input in(bytes.data(), bytes.size());
    std::vector<fuzz::BiosCall> calls(1 + in.byte() % 3);
    for (fuzz::BiosCall& c : calls) c = fast.call_from(in);
    const std::string what = "call list " + std::to_string(list) + ", first " + fuzz::describe(calls[0]);

    // Instruction by instruction, then in batches, from the same booted moment.
    LockStep l(fast.machine(), reference.machine());
    size_t failed = 0;
    std::string d = l.run_traced([&] { reference.run(calls, &failed); },
                                 [&] { fast.run(calls, &failed); });
    if (d.empty()) d = l.memory_difference();
    if (d.empty()) d = l.snapshot_difference();
    ASSERT_EQ(d, "") << what << " (traced)";
    d = l.run_batched([&] { reference.run(calls, &failed); }, [&] { fast.run(calls, &failed); });
    if (d.empty()) d = l.memory_difference();
    if (d.empty()) d = l.snapshot_difference();
    ASSERT_EQ(d, "") << what << " (batched)";
  }
  // The calls ran the services for real: over a million instructions on the reference core.
  EXPECT_GT(reference.machine().cpu().paths().reference, 1'000'000u);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace rv785
