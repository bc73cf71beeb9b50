#include "machine/machine.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "machine/factory_settings.h"
#include "machine/hardware_rule_report.h"
#include "machine/rom_files.h"
#include "media/diskette_backing.h"

namespace rv785 {

namespace {

CalendarTime clock_start_of(const MachineConfig& c) {
  if (c.clock_start == "host") return host_calendar_time();
  auto t = parse_calendar_time(c.clock_start);
  if (!t)
    throw ConfigError("clock_start must be \"host\" or YYYY-MM-DD HH:MM:SS, not \"" +
                      c.clock_start + "\"");
  return *t;
}

// The processor's state field by field: the struct has padding, whose bytes
// must not reach a snapshot (snapshots of equal machines are equal bytes).
// The registers go in the order snapshots have always had.
template <typename Archive, typename State>
void each_cpu_field(Archive a, State& s) {
  auto& r = s.regs;
  a(r.ax), a(r.bx), a(r.cx), a(r.dx), a(r.si), a(r.di), a(r.bp), a(r.sp);
  a(r.cs), a(r.ds), a(r.es), a(r.ss), a(r.ip), a(r.flags);
  a(s.halted), a(s.nmi_pending), a(s.intr_line), a(s.shadow);
  a(s.string_paused), a(s.string_paused_at), a(s.instructions);
}

}  // namespace

Machine::Machine(MachineConfig config)
    : config_((validate(config), std::move(config))),
      display_(clock_, config_.monitor, config_.display_adapter),
      rtc_(clock_, clock_start_of(config_)),
      io_chip_(config_.io_chip) {
  clock_.cpu_hz = config_.cpu_hz;
  bus_.set_time_source(&clock_.now);
  memory_.set_ram_kb(config_.memory_kb);
  for (const auto& f : config_.faults.stuck_bits)
    memory_.add_stuck_bits(f.address, f.mask, f.value);
  memory_.set_io_check_segment(config_.faults.io_check_segment);
  memory_.set_io_check_line([this] { ppi_.raise_io_check(); });
  faults_ = std::make_unique<FaultInjector>(*this);
  cpu_.set_machine_breakpoints(&faults_->addresses());
  cpu_.set_interrupt_acknowledge(&acknowledge_);

  // The hardware-rules checker: a breach names the instruction whose port
  // access broke the rule, or, when a chip broke it on its own time (an
  // overrun), the instruction the CPU was about to execute.
  hardware_rules_.set_mode(config_.hardware_rules);
  hardware_rules_.set_code_address([this] {
    const CpuRegisters& r = cpu_.regs();
    return CodeAddress{r.cs, in_cpu_run_ ? cpu_.executing_ip() : r.ip};
  });
  hardware_rules_.set_stop([this] { request_stop(); });
  hardware_rules_.set_known(is_known_firmware_breach);

  // Devices of this board: ports, the lines between them, and their place in
  // power-on and snapshots.
  add_part(memory_, [this] { memory_.power_on(); });
  add_part(scheduler_, [] {});

  pic_.attach(bus_);
  pic_.set_hardware_rules(&hardware_rules_);
  pic_.set_intr_line([this](bool level) { cpu_.set_intr(level); });
  add_part(pic_, [this] { pic_.power_on(); });
  if (const auto& f = config_.faults.pic_mask_stuck)
    pic_.set_mask_readback_fault(f->mask, f->value);
  if (const auto& f = config_.faults.irq_ignores_mask) {
    pic_.set_mask_ignored(static_cast<uint8_t>(1u << f->line));
    // The stray source: high in the odd half periods, low in the even ones;
    // its level follows from the time alone, so snapshots need nothing more.
    stray_half_period_ = std::max<uint64_t>(1, uint64_t{f->every_us} * config_.cpu_hz / 2'000'000);
    stray_event_ = scheduler_.add_event("stray interrupt source", [this, line = f->line] {
      const uint64_t half = clock_.now / stray_half_period_;
      pic_.set_irq(line, half % 2 == 1);
      scheduler_.schedule(*stray_event_, (half + 1) * stray_half_period_);
    });
  }

  pit_.attach(bus_);
  pit_.set_hardware_rules(&hardware_rules_);
  pit_.set_output_line(0, [this](bool level) { pic_.set_irq(0, level); });
  if (config_.faults.timer_input_hz) pit_.set_input_hz(*config_.faults.timer_input_hz);
  pit_.set_change_listener(2, [this] { update_speaker(); });
  add_part(pit_, [this] { pit_.power_on(); });

  dma_.attach(bus_);
  dma_.set_hardware_rules(&hardware_rules_);
  dma_.set_refresh_source([this] { return pit_.rising_edges(1); });
  add_part(dma_, [this] { dma_.power_on(); });

  keyboard_.set_layout(config_.keyboard_layout);
  keyboard_.set_typematic({config_.typematic_delay_ms, config_.typematic_rate});
  add_part(keyboard_, [this] { keyboard_.power_on(); });

  ppi_.attach(bus_);
  ppi_.set_hardware_rules(&hardware_rules_);
  if (!config_.faults.keyboard_absent) keyboard_.connect(&keyboard_cable_);
  ppi_.set_keyboard_clock_line([this](bool high) { keyboard_.set_clock_line(high); });
  ppi_.set_keyboard_ready_listener([this] { keyboard_.board_ready_changed(); });
  ppi_.set_irq_line([this](bool level) { pic_.set_irq(1, level); });
  ppi_.set_port_b_listener([this](uint8_t b) {
    pit_.set_gate(2, b & Ppi::kTimer2Gate);
    update_speaker();
  });
  ppi_.set_timer2_output([this] { return pit_.output(2); });
  ppi_.set_check_line([this](bool level) { nmi_mask_.set_check_level(level); });
  add_part(ppi_, [this] { ppi_.power_on(); });

  add_part(speaker_, [this] { speaker_.power_on(); });

  nmi_mask_.attach(bus_);
  nmi_mask_.set_nmi_line([this] { cpu_.raise_nmi(); });
  add_part(nmi_mask_, [this] { nmi_mask_.power_on(); });

  mode_switch_.attach(bus_);
  add_part(mode_switch_, [this] { mode_switch_.power_on(config_.mode_switch); });

  display_.attach(bus_, [this](PhysAddr base, size_t size, uint8_t* memory) {
    memory_.map_display(base, size, memory);
  });
  add_part(display_, [this] { display_.power_on(); });

  rtc_.attach(bus_);
  rtc_.set_hardware_rules(&hardware_rules_);
  const auto factory_settings = factory_config_memory(config_);
  if (!config_.config_memory_file.empty())
    rtc_.use_file(
        config_.config_memory_file, [](const std::string&) {}, factory_settings);
  else
    rtc_.set_config_memory(factory_settings);
  if (config_.config_memory_state == ConfigMemoryState::kBatteryFailed) rtc_.lose_battery();
  add_part(rtc_, [this] { rtc_.power_on(clock_start_of(config_)); });

  attach_parallel_ports();

  if (config_.game_port) {
    game_port_ = std::make_unique<GamePort>(clock_);
    game_port_->attach(bus_);
    add_part(*game_port_, [this] { game_port_->power_on(); });
  }

  // The diskette controller: IRQ 6 and DMA channel 2, both through the DOR's
  // enable bit (the controller gates them itself).
  floppy_.attach(bus_);
  floppy_.set_hardware_rules(&hardware_rules_);
  floppy_.set_irq_line([this](bool level) { pic_.set_irq(6, level); });
  floppy_.set_dma(&dma_.channel(2));
  fit_drives();
  add_part(floppy_, [this] { floppy_.power_on(); });

  add_serial_ports();

  io_chip_.attach(bus_);
  add_part(io_chip_, [this] { io_chip_.power_on(); });

  // Last, once every device has claimed its ports: the I/O chip hears the
  // writes to 2FAh and 3FAh beside the devices that own them (docs/io-chip.md).
  const uint16_t unlock_ports[] = {IoChip::kFirstUnlockPort, IoChip::kSecondUnlockPort};
  for (size_t i = 0; i < unlock_taps_.size(); ++i) {
    unlock_taps_[i].take_over(bus_, unlock_ports[i]);
    unlock_taps_[i].add_listener(&io_chip_);
  }

  power_on();
}

// The sockets at 3BCh and 378h share IRQ 7, the one at 278h has IRQ 5. A
// printer's paper goes nowhere until a host end is attached to it
// (machine/host_endpoints.h).
void Machine::attach_parallel_ports() {
  for (size_t socket = 0; socket < config_.parallel_ports.size(); ++socket) {
    const auto printer = parallel_printer(config_.parallel_ports[socket]);
    if (!printer) continue;
    const uint16_t base = ParallelPort::kSocketBases[socket];
    printers_[socket] =
        std::make_unique<Printer>(clock_, printer->condition, printer->busy_us * 1000, nullptr);
    printers_[socket]->set_hardware_rules(&hardware_rules_);
    parallel_ports_[socket] = std::make_unique<ParallelPort>(base, clock_, scheduler_);
    ParallelPort& port = *parallel_ports_[socket];
    port.connect(printers_[socket].get());
    port.set_irq_line([this, base](bool) { update_parallel_irq(base); });
    port.attach(bus_);
    add_part(*printers_[socket], [this, socket] { printers_[socket]->power_on(); });
    add_part(port, [&port] { port.power_on(); });
  }
}

void Machine::update_parallel_irq(uint16_t base) {
  const unsigned irq = base == 0x278 ? 5 : 7;
  bool level = false;
  for (const auto& port : parallel_ports_)
    if (port && (port->base() == 0x278 ? 5u : 7u) == irq) level = level || port->irq_level();
  pic_.set_irq(irq, level);
}

// The board's serial sockets: the UARTs at 3F8h and 1F8h request IRQ 4, those
// at 2F8h and 0F8h IRQ 3, each through its OUT2 gate; two on one line share
// it (the line is high while either requests). A UART's cable stays empty
// until a host end is attached (machine/host_endpoints.h).
void Machine::add_serial_ports() {
  if (config_.serial_ports.size() > kSerialSockets)
    throw ConfigError("serial_ports: at most 4 ports (3F8h, 2F8h, 1F8h, 0F8h)");
  for (unsigned i = 0; i < config_.serial_ports.size(); ++i) {
    const PortBackendConfig& port = config_.serial_ports[i];
    if (port.kind == SerialEndpointKind::kAbsent) continue;
    uarts_[i] = std::make_unique<Uart>(clock_, scheduler_, kSerialSocketBases[i]);
    Uart& u = *uarts_[i];
    u.attach(bus_);
    u.set_hardware_rules(&hardware_rules_);
    u.set_transmitter_stuck(config_.faults.uart_transmitter_stuck == kSerialSocketBases[i]);
    u.set_interrupt_line([this, i](bool intrpt, bool out2) {
      serial_request_[i] = intrpt && out2;
      update_serial_irq(i % 2 == 0 ? 4 : 3);
    });
    add_part(u, [&u] { u.power_on(); });
  }
}

void Machine::update_serial_irq(unsigned irq) {
  const unsigned first = irq == 4 ? 0 : 1;
  pic_.set_irq(irq, serial_request_[first] || serial_request_[first + 2]);
}

void Machine::connect_serial(unsigned socket, SerialPeer* peer) {
  if (socket < kSerialSockets && uarts_[socket]) uarts_[socket]->connect(peer);
}

Machine::~Machine() = default;

// One image file in two drives (or twice in one) would be two diskettes
// writing over each other: an image already in a drive of this machine, under
// any name, is refused by name before it is opened.
void Machine::check_not_in_a_drive(unsigned drive, const std::string& image) const {
  struct stat wanted {};
  if (::stat(image.c_str(), &wanted) != 0) return;  // the image's own open says why
  for (unsigned other = 0; other < drive_images_.size(); ++other) {
    struct stat held {};
    if (drive_images_[other].empty() || ::stat(drive_images_[other].c_str(), &held) != 0 ||
        held.st_dev != wanted.st_dev || held.st_ino != wanted.st_ino)
      continue;
    throw ConfigError("diskette image " + image + " is already in drive " +
                      (other == 0 ? "A:" : "B:") +
                      (other == drive ? "" : "; one image cannot be in two drives"));
  }
}

// Drives A: and B: with their diskettes; the image files stay open (and
// locked) for the machine's life, across power cycles.
void Machine::fit_drives() {
  for (size_t i = 0; i < config_.drives.size(); ++i) {
    const DriveConfig& dc = config_.drives[i];
    const std::string name = i == 0 ? "drive A:" : "drive B:";
    OpenedDiskette opened;
    if (!dc.image.empty()) {
      if (i < drive_images_.size()) check_not_in_a_drive(static_cast<unsigned>(i), dc.image);
      try {
        opened = open_diskette(dc.image, dc.read_only, config_.snapshot);
      } catch (const DisketteImageError& e) {
        throw ConfigError(e.what());
      }
    }
    const DriveKind kind = dc.kind ? *dc.kind : kind_for_format(opened.diskette->format());
    floppy_.fit_drive(static_cast<unsigned>(i), kind,
                      dc.change_line.value_or(kind != DriveKind::k360K));
    if (!opened.diskette) continue;
    if (!floppy_.drive(static_cast<unsigned>(i)).takes(opened.diskette->format()))
      throw ConfigError(name + ": a " + std::string(kind_name(kind)) + " drive cannot take " +
                        dc.image + ", a " + std::string(format_name(opened.diskette->format())) +
                        " diskette");
    floppy_.insert(static_cast<unsigned>(i), opened.diskette);
    diskettes_[i] = std::move(opened);
    drive_images_[i] = dc.image;
  }
}

namespace {

// The diskette a run-time insert or change puts in, opened and checked
// against the drive.
OpenedDiskette open_for(const FloppyController& floppy, const MachineConfig& config,
                        unsigned drive, const std::string& image, bool read_only) {
  const std::string name = drive == 0 ? "drive A:" : drive == 1 ? "drive B:" : "drive";
  if (drive > 1 || !floppy.drive(drive).fitted()) throw ConfigError("no " + name + " is fitted");
  OpenedDiskette opened;
  try {
    opened = open_diskette(image, read_only, config.snapshot);
  } catch (const DisketteImageError& e) {
    throw ConfigError(e.what());
  }
  if (!floppy.drive(drive).takes(opened.diskette->format()))
    throw ConfigError(name + ": a " + std::string(kind_name(floppy.drive(drive).kind())) +
                      " drive cannot take " + image + ", a " +
                      std::string(format_name(opened.diskette->format())) + " diskette");
  return opened;
}

}  // namespace

void Machine::insert_diskette(unsigned drive, const std::string& image, bool read_only) {
  check_not_in_a_drive(drive, image);
  OpenedDiskette opened = open_for(floppy_, config_, drive, image, read_only);
  floppy_.insert(drive, opened.diskette);
  diskettes_[drive] = std::move(opened);
  drive_images_[drive] = image;
}

std::vector<std::string> Machine::eject_diskette(unsigned drive) {
  floppy_.eject(drive);
  if (drive < drive_images_.size()) drive_images_[drive].clear();
  if (drive > 1 || !diskettes_[drive].backing) return {};
  std::vector<std::string> lines;
  for (const std::string& line : diskettes_[drive].backing->finish())
    lines.push_back(std::string(drive == 0 ? "A: " : "B: ") + line);
  diskettes_[drive] = {};  // an image's lock goes with it
  return lines;
}

std::vector<std::string> Machine::change_diskette(unsigned drive, const std::string& image,
                                                  bool read_only) {
  check_not_in_a_drive(drive, image);
  OpenedDiskette opened = open_for(floppy_, config_, drive, image, read_only);
  std::vector<std::string> lines = eject_diskette(drive);
  floppy_.insert(drive, opened.diskette);
  diskettes_[drive] = std::move(opened);
  drive_images_[drive] = image;
  return lines;
}

const DisketteBacking* Machine::diskette_backing(unsigned drive) const {
  if (drive > 1 || !diskettes_[drive].diskette ||
      diskettes_[drive].diskette != floppy_.drive(drive).diskette_ptr())
    return nullptr;
  return diskettes_[drive].backing.get();
}

std::vector<std::string> Machine::commit_diskettes(std::optional<unsigned> drive) {
  std::vector<std::string> lines;
  for (unsigned n = 0; n < 2; ++n) {
    if (drive && *drive != n) continue;
    const char* name = n == 0 ? "A:" : "B:";
    if (!diskette_backing(n)) {
      if (drive) lines.push_back(std::string(name) + " holds no diskette");
      continue;
    }
    for (const std::string& line : diskettes_[n].backing->commit())
      lines.push_back(std::string(name) + " " + line);
  }
  if (lines.empty()) lines.push_back("no diskette to commit");
  return lines;
}

std::vector<std::string> Machine::finish_diskettes() {
  std::vector<std::string> lines;
  for (unsigned n = 0; n < 2; ++n)
    if (diskette_backing(n))
      for (const std::string& line : diskettes_[n].backing->finish())
        lines.push_back(std::string(n == 0 ? "A: " : "B: ") + line);
  return lines;
}

void Machine::add_part(Stateful& state, std::function<void()> power_on) {
  parts_.push_back({&state, std::move(power_on)});
}

void Machine::load_images() {
  memory_.clear_roms();
  if (!config_.rom_bytes.empty() || !config_.rom_image.empty()) {
    // A built-in ROM's bytes, else the file's, of one of the two sizes.
    const std::vector<uint8_t> image =
        config_.rom_bytes.empty()
            ? read_rom_image(config_.rom_image)
            : std::vector<uint8_t>(config_.rom_bytes.begin(), config_.rom_bytes.end());
    memory_.load_rom(image.size() == 0x10000 ? 0xF0000 : MemoryMap::kRomBase, image);
  }
  if (!config_.memory_disk_image.empty())
    memory_.load_rom(MemoryMap::kRomBase, read_memory_disk_image(config_.memory_disk_image));
  for (const auto& rom : config_.option_roms) {
    const auto image = read_option_rom(rom.path);
    try {
      memory_.add_option_rom(rom.address, image);
    } catch (const std::invalid_argument& e) {
      throw ConfigError(rom.path + ": " + e.what());
    }
  }
}

void Machine::power_on() {
  clock_.now = 0;
  clock_.deadline = Scheduler::kNever;
  powered_ = true;
  for (auto& part : parts_) part.power_on();
  load_images();
  cpu_.reset();
  update_speaker();
  if (stray_event_) scheduler_.schedule(*stray_event_, stray_half_period_);
  if (faults_) faults_->powered_on();
}

// Every part but the battery-backed clock and the speaker's record of what it
// played starts again, at the current virtual time.
void Machine::power_up_parts() {
  for (auto& part : parts_)
    if (part.state != &rtc_ && part.state != &speaker_) part.power_on();
  load_images();
  cpu_.reset();
  update_speaker();
  if (stray_event_)
    scheduler_.schedule(*stray_event_, (clock_.now / stray_half_period_ + 1) * stray_half_period_);
}

void Machine::cut_power() {
  power_up_parts();  // what every chip held is gone
  scheduler_.cancel_all();
  powered_ = false;
}

void Machine::restore_power() {
  scheduler_.cancel_all();
  power_up_parts();
  powered_ = true;
}

void Machine::load_rom_image(const std::string& path) {
  config_.rom_image = path;
  config_.rom_bytes = {};
  load_images();
}

void Machine::hardware_reset() {
  cpu_.reset();
  dma_.power_on();
  ppi_.power_on();
  nmi_mask_.power_on();
  floppy_.reset();
  for (auto& uart : uarts_)
    if (uart) uart->master_reset();
}

void Machine::update_speaker() {
  const Pit::Wave wave = pit_.wave(2);
  speaker_.update(ppi_.port_b() & Ppi::kSpeakerData, wave.period_ticks, wave.level);
}

bool Machine::halted_for_good() const {
  const CpuState& s = cpu_.state();
  return s.halted && !(s.regs.flags & cpu_flags::kIF) && !s.nmi_pending;
}

RunResult Machine::run_for(uint64_t clocks) {
  return run(clocks, nullptr);
}

RunResult Machine::run_until(std::optional<uint32_t> breakpoint,
                             const std::function<bool()>& condition, uint64_t limit) {
  breakpoint_ = breakpoint;
  cpu_.set_breakpoint(breakpoint);
  RunResult r{};
  try {
    r = run(limit, condition ? &condition : nullptr);
  } catch (...) {
    breakpoint_.reset();
    cpu_.set_breakpoint(std::nullopt);
    throw;
  }
  breakpoint_.reset();
  cpu_.set_breakpoint(std::nullopt);
  return r;
}

void Machine::set_breakpoints(const BreakpointSet* set) {
  breakpoints_ = set;
  cpu_.set_breakpoints(set);
}

void Machine::set_interrupt_watch(Cpu::InterruptHook watch) {
  interrupt_watch_ = std::move(watch);
  update_interrupt_watches();
}

void Machine::set_fault_interrupt_watch(Cpu::InterruptHook watch) {
  fault_interrupt_watch_ = std::move(watch);
  update_interrupt_watches();
}

// The CPU's own hook calls both watches; without either it is unset, so that
// interrupt entries cost nothing extra.
void Machine::update_interrupt_watches() {
  if (!interrupt_watch_ && !fault_interrupt_watch_) {
    cpu_.set_machine_interrupt_hook(nullptr);
    return;
  }
  cpu_.set_machine_interrupt_hook([this](const Cpu& cpu, uint8_t vector, InterruptSource source) {
    if (fault_interrupt_watch_) fault_interrupt_watch_(cpu, vector, source);
    if (interrupt_watch_) interrupt_watch_(cpu, vector, source);
  });
}

void Machine::set_port_write_watch(uint16_t port, std::function<void(uint8_t value)> watch) {
  for (auto& [watched, w] : port_watches_)
    if (watched == port) {
      w->watch = std::move(watch);
      return;
    }
  if (!watch) return;
  auto w = std::make_unique<PortWatch>();
  w->watch = std::move(watch);
  w->tap.take_over(bus_, port);
  w->tap.add_listener(w.get());
  port_watches_.emplace_back(port, std::move(w));
}

void Machine::request_stop() {
  stop_requested_ = true;
  cpu_.stop();
}

RunResult Machine::run(uint64_t limit, const std::function<bool()>* condition) {
  const uint64_t start = clock_.now;
  stop_requested_ = false;
  const uint64_t end = limit > Scheduler::kNever - start ? Scheduler::kNever : start + limit;
  StopReason reason;
  for (;;) {
    scheduler_.run_due();
    if (condition && (*condition)()) {
      reason = StopReason::kCondition;
      break;
    }
    if (!powered_) {
      // Nothing runs; time passes to the next event (the power's return).
      const uint64_t next = scheduler_.next_time();
      if (!faults_->power_back_at()) {
        reason = StopReason::kPoweredOff;
        break;
      }
      if (clock_.now >= end) {
        reason = StopReason::kTimeLimit;
        break;
      }
      clock_.now = std::max(clock_.now, std::min(end, next));
      continue;
    }
    if (const CpuRegisters& r = cpu_.regs(); !cpu_.halted() && faults_->waits_at(((uint32_t{r.cs} << 4) + r.ip) & Bus::kAddressMask)) {
      faults_->reached(((uint32_t{r.cs} << 4) + r.ip) & Bus::kAddressMask);
      continue;  // it strikes now, before the instruction
    }
    if (halted_for_good()) {
      reason = StopReason::kHalted;
      break;
    }
    if (clock_.now >= end) {
      reason = StopReason::kTimeLimit;
      break;
    }
    clock_.deadline = std::min(end, scheduler_.next_time());
    // With a condition to watch, the CPU runs one instruction at a time (a
    // deadline one clock ahead lets exactly one through), except while halted.
    if (condition && !cpu_.halted()) clock_.deadline = std::min(clock_.deadline, clock_.now + 1);
    in_cpu_run_ = true;
    try {
      cpu_.run();
    } catch (...) {
      in_cpu_run_ = false;
      throw;
    }
    in_cpu_run_ = false;
    if (stop_requested_) {
      stop_requested_ = false;
      reason = StopReason::kStopped;
      break;
    }
    const CpuRegisters& regs = cpu_.regs();
    const uint32_t at = ((uint32_t{regs.cs} << 4) + regs.ip) & Bus::kAddressMask;
    if ((breakpoint_ || breakpoints_) && !cpu_.halted() &&
        ((breakpoint_ && *breakpoint_ == at) || (breakpoints_ && breakpoints_->contains(at)))) {
      reason = StopReason::kBreakpoint;
      break;
    }
  }
  clock_.deadline = Scheduler::kNever;
  return {reason, clock_.now - start};
}

Snapshot Machine::snapshot() const {
  Snapshot s;
  StateWriter out(s.bytes);
  out.tag("RV78");
  out.put(clock_.now);
  out.put(clock_.cpu_hz);
  each_cpu_field([&out](const auto& field) { out.put(field); }, cpu_.state());
  for (const auto& part : parts_) part.state->save_state(out);
  return s;
}

void Machine::restore(const Snapshot& snapshot) {
  // A snapshot is only found unfit part way through: a refused one must leave
  // the machine as it was.
  const Snapshot before = this->snapshot();
  try {
    load(snapshot);
  } catch (...) {
    load(before);
    throw;
  }
}

void Machine::load(const Snapshot& snapshot) {
  StateReader in(snapshot.bytes);
  in.tag("RV78");
  const auto now = in.get<uint64_t>();
  if (in.get<uint32_t>() != clock_.cpu_hz)
    throw SnapshotError("snapshot was taken on a machine with another CPU clock");
  CpuState cpu;
  each_cpu_field([&in](auto& field) { in.get(field); }, cpu);
  clock_.now = now;
  for (auto& part : parts_) part.state->load_state(in);
  if (!in.at_end()) throw SnapshotError("snapshot has bytes this machine does not know");
  cpu_.state() = cpu;
  clock_.deadline = Scheduler::kNever;
  powered_ = true;  // snapshots are of running machines (docs/faults.md)
  faults_->restored();
}

}  // namespace rv785
