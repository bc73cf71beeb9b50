#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cpu/cpu.h"
#include "machine/dos_program.h"
#include "machine/inspect.h"

namespace rv785::test {

namespace {

std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

}  // namespace

MachineConfig Harness::default_config() {
  MachineConfig c;
  c.memory_kb = 640;
  c.cpu_hz = 8'000'000;
  c.clock_start = "1991-01-25 00:00:00";
  c.hardware_rules = HardwareRulesMode::kReport;
  return c;
}

Harness::Harness(MachineConfig config)
    : machine_(std::make_unique<Machine>(std::move(config))),
      endpoints_(std::make_unique<HostEndpoints>(*machine_)) {
  machine_->bus().set_port_log(true);
}

Harness::~Harness() {
  std::string broken;
  for (const std::string& line : take_hardware_breach_lines()) broken += "\n  " + line;
  if (!broken.empty()) ADD_FAILURE() << "the code under test broke hardware rules:" << broken;
}

std::vector<HardwareRuleBreach> Harness::take_hardware_breaches() {
  return machine_->hardware_rules().take();
}

std::vector<std::string> Harness::take_hardware_breach_lines() {
  std::vector<std::string> lines;
  for (const HardwareRuleBreach& b : take_hardware_breaches()) {
    std::string line = describe_breach(b);
    if (b.at.segment == kFirmwareSegment && !map_.empty()) line += " (" + label_at(b.at.offset) + ")";
    lines.push_back(line);
  }
  return lines;
}

uint64_t Harness::seconds(double s) const {
  return static_cast<uint64_t>(s * machine_->clock().cpu_hz);
}

void Harness::load_firmware() {
#if defined(RV785_FIRMWARE_IMAGE) && defined(RV785_FIRMWARE_MAP)
  load_firmware(RV785_FIRMWARE_IMAGE, RV785_FIRMWARE_MAP);
#else
  throw HarnessError("this test build does not know where the firmware image is");
#endif
}

void Harness::load_firmware(const std::filesystem::path& image, const std::filesystem::path& map) {
  if (!std::filesystem::exists(image))
    throw HarnessError("firmware image " + image.string() +
                       " not found (build the firmware_image target)");
  if (std::filesystem::file_size(image) != 0x10000)
    throw HarnessError("firmware image " + image.string() + " is not 65536 bytes");
  FirmwareMap symbols;
  try {
    symbols = FirmwareMap::load(map);
  } catch (const std::runtime_error& e) {
    throw HarnessError(e.what());
  }
  try {
    machine_->load_rom_image(image.string());
  } catch (const ConfigError& e) {
    throw HarnessError(e.what());
  }

  map_ = std::move(symbols);
}

uint16_t Harness::label(std::string_view name) const {
  const auto value = map_.find(name);
  if (!value)
    throw HarnessError("label \"" + std::string(name) + "\" is not in the firmware map" +
                       (map_.empty() ? " (no firmware loaded)" : ""));
  if (*value > 0xFFFF)
    throw HarnessError("label \"" + std::string(name) + "\" is not a 16-bit offset");
  return static_cast<uint16_t>(*value);
}

uint16_t Harness::data_area(std::string_view name) const {
  const uint16_t offset = label(name);
  if (offset < 0x0400 || offset > 0x05FF)
    throw HarnessError("\"" + std::string(name) + "\" is " + hex4(offset) +
                       "h, not a field of the BIOS data area");
  return offset;
}

uint32_t Harness::data32(std::string_view name) {
  const uint16_t at = data_area(name);
  return read16(0, at) | uint32_t{read16(0, static_cast<uint16_t>(at + 2))} << 16;
}

void Harness::set_data32(std::string_view name, uint32_t v) {
  const uint16_t at = data_area(name);
  write16(0, at, static_cast<uint16_t>(v));
  write16(0, static_cast<uint16_t>(at + 2), static_cast<uint16_t>(v >> 16));
}

bool Harness::has_label(std::string_view name) const {
  return map_.find(name).has_value();
}

std::string Harness::label_at(uint16_t offset) const {
  return map_.label_at(offset);
}

std::string Harness::where() const {
  const CpuRegisters& r = machine_->cpu().regs();
  std::string s = hex4(r.cs) + ":" + hex4(r.ip);
  if (r.cs == kFirmwareSegment) {
    std::string l = label_at(r.ip);
    if (!l.empty()) s += " " + l;
  }
  int length = 0;
  s += ": " + disassemble_at(machine_->bus(), r, &length);
  return s;
}

std::string Harness::describe_stop(const RunResult& r, const std::string& what) const {
  std::string why;
  switch (r.reason) {
    case StopReason::kTimeLimit:
      why = "time limit of " + std::to_string(r.clocks) + " clocks reached";
      break;
    case StopReason::kHalted:
      why = "halted with interrupts disabled";
      break;
    case StopReason::kCondition:
      why = "stopped on its condition";
      break;
    case StopReason::kBreakpoint:
      why = "stopped at a breakpoint";
      break;
    case StopReason::kStopped:
      why = "stopped by a hook";
      break;
    case StopReason::kPoweredOff:
      why = "the power is off";
      break;
  }
  return what + ": " + why + " at " + where();
}

Regs Harness::regs() const {
  const CpuRegisters& c = machine_->cpu().regs();
  return {c.ax, c.bx, c.cx, c.dx, c.si, c.di, c.bp, c.sp, c.cs, c.ds, c.es, c.ss, c.ip, c.flags};
}

void Harness::set_regs(const Regs& r) {
  CpuRegisters& c = machine_->cpu().regs();
  c.ax = r.ax, c.bx = r.bx, c.cx = r.cx, c.dx = r.dx, c.si = r.si, c.di = r.di, c.bp = r.bp;
  c.sp = r.sp, c.cs = r.cs, c.ds = r.ds, c.es = r.es, c.ss = r.ss, c.ip = r.ip, c.flags = r.flags;
}

uint16_t Harness::read16(uint16_t seg, uint16_t off) {
  return static_cast<uint16_t>(read8(seg, off) | (read8(seg, static_cast<uint16_t>(off + 1)) << 8));
}

void Harness::write16(uint16_t seg, uint16_t off, uint16_t v) {
  write8(seg, off, static_cast<uint8_t>(v));
  write8(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> Harness::read_bytes(uint16_t seg, uint16_t off, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = read8(seg, static_cast<uint16_t>(off + i));
  return out;
}

void Harness::write_bytes(uint16_t seg, uint16_t off, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) write8(seg, static_cast<uint16_t>(off + i), bytes[i]);
}

std::vector<uint8_t> Harness::writes_to(uint16_t port) const {
  std::vector<uint8_t> out;
  for (const auto& a : port_log())
    if (a.is_write && a.port == port) out.push_back(a.value);
  return out;
}

std::vector<uint8_t> Harness::reads_of(uint16_t port) const {
  std::vector<uint8_t> out;
  for (const auto& a : port_log())
    if (!a.is_write && a.port == port) out.push_back(a.value);
  return out;
}

void Harness::press(std::initializer_list<uint8_t> codes) {
  std::vector<uint8_t> v(codes);
  machine_->keyboard().send_scan_codes(v);
}

void Harness::power_on() {
  machine_->power_on();
}

RunResult Harness::run_for(uint64_t clocks) {
  return machine_->run_for(clocks);
}

RunResult Harness::run_until_address(uint16_t seg, uint16_t off, uint64_t limit) {
  RunResult r = machine_->run_until(linear(seg, off), nullptr, limit ? limit : default_limit());
  if (r.reason != StopReason::kBreakpoint)
    throw HarnessError(describe_stop(r, "run to " + hex4(seg) + ":" + hex4(off)));
  return r;
}

RunResult Harness::run_until(const std::function<bool()>& condition, uint64_t limit) {
  RunResult r = machine_->run_until(std::nullopt, condition, limit ? limit : default_limit());
  if (r.reason != StopReason::kCondition)
    throw HarnessError(describe_stop(r, "run until a condition"));
  return r;
}

RunResult Harness::run_until_halt(uint64_t limit) {
  RunResult r = machine_->run_until(std::nullopt, nullptr, limit ? limit : default_limit());
  if (r.reason != StopReason::kHalted) throw HarnessError(describe_stop(r, "run until HLT"));
  return r;
}

Regs Harness::enter(uint16_t cs, uint16_t ip, Regs in, bool interrupt_frame, bool far_frame,
                    uint64_t limit, const std::string& what) {
  if (in.ss == 0 && in.sp == 0) {
    in.ss = kStackSegment;
    in.sp = kStackPointer;
  }
  in.flags = static_cast<uint16_t>(in.flags | 0x0002);
  in.cs = kSentinelSegment;
  in.ip = kSentinelOffset;
  set_regs(in);
  Cpu& cpu = machine_->cpu();
  cpu.state().halted = false;
  CpuRegisters& r = cpu.regs();
  auto push = [&](uint16_t v) {
    r.sp = static_cast<uint16_t>(r.sp - 2);
    write16(r.ss, r.sp, v);
  };
  if (interrupt_frame) {
    push(r.flags);
    push(kSentinelSegment);
    push(kSentinelOffset);
    r.flags &= static_cast<uint16_t>(~(Regs::kIF | Regs::kTF));
  } else {
    if (far_frame) push(kSentinelSegment);
    push(kSentinelOffset);
  }
  r.cs = cs;
  r.ip = ip;
  RunResult result = machine_->run_until(linear(kSentinelSegment, kSentinelOffset), nullptr,
                                         limit ? limit : default_limit());
  if (result.reason != StopReason::kBreakpoint) throw HarnessError(describe_stop(result, what));
  return regs();
}

Regs Harness::call(std::string_view name, Regs in, uint64_t limit) {
  return enter(kFirmwareSegment, label(name), in, false, false, limit, "call " + std::string(name));
}

Regs Harness::call(uint16_t offset, Regs in, uint64_t limit) {
  return enter(kFirmwareSegment, offset, in, false, false, limit, "call F000:" + hex4(offset));
}

Regs Harness::call_far(uint16_t seg, uint16_t off, Regs in, uint64_t limit) {
  return enter(seg, off, in, false, true, limit, "far call " + hex4(seg) + ":" + hex4(off));
}

Regs Harness::interrupt(uint8_t n, Regs in, uint64_t limit) {
  const uint16_t off = read16(0, static_cast<uint16_t>(n * 4));
  const uint16_t seg = read16(0, static_cast<uint16_t>(n * 4 + 2));
  char what[16];
  std::snprintf(what, sizeof what, "INT %02Xh", n);
  return enter(seg, off, in, true, false, limit, what);
}

Regs Harness::interrupt_service(std::string_view name, Regs in, uint64_t limit) {
  return enter(kFirmwareSegment, label(name), in, true, false, limit,
               "interrupt service " + std::string(name));
}

void Harness::install_vectors() {
  install_firmware_vectors(machine_->bus(), label("initial_vector_table"),
                           label("unexpected_interrupt_handler"));
}

}  // namespace rv785::test
