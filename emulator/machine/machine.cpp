#include "machine/machine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hostio/printer_file.h"
#include "machine/factory_settings.h"
#include "media/diskette_image.h"

namespace rv785 {

namespace {

MonitorKind monitor_of(const MachineConfig& c) {
  auto kind = parse_monitor_kind(c.monitor);
  if (!kind) throw ConfigError("monitor must be colour or mono, not \"" + c.monitor + "\"");
  return *kind;
}

DisplayAdapters adapters_of(const MachineConfig& c) {
  auto kind = parse_display_adapters(c.display_adapter);
  if (!kind)
    throw ConfigError("display_adapter must be both, colour or mono, not \"" + c.display_adapter +
                      "\"");
  return *kind;
}

IoChip::Variant io_chip_of(const MachineConfig& c) {
  auto variant = parse_io_chip_variant(c.io_chip);
  if (!variant) throw ConfigError("io_chip must be standard or silent, not \"" + c.io_chip + "\"");
  return *variant;
}

CalendarTime clock_start_of(const MachineConfig& c) {
  if (c.clock_start == "host") return host_calendar_time();
  auto t = parse_calendar_time(c.clock_start);
  if (!t)
    throw ConfigError("clock_start must be \"host\" or YYYY-MM-DD HH:MM:SS, not \"" +
                      c.clock_start + "\"");
  return *t;
}

std::vector<uint8_t> read_image(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(std::string("cannot open ") + what + " " + path);
  std::vector<uint8_t> bytes;
  try {  // a directory opens, and its first read throws
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) throw ConfigError(std::string("cannot read ") + what + " " + path);
  return bytes;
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
      display_(clock_, monitor_of(config_), adapters_of(config_)),
      rtc_(clock_, clock_start_of(config_)),
      io_chip_(io_chip_of(config_)) {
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

  // Devices of this board: ports, the lines between them, and their place in
  // power-on and snapshots.
  add_part(memory_, [this] { memory_.power_on(); });
  add_part(scheduler_, [] {});

  pic_.attach(bus_);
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
  pit_.set_output_line(0, [this](bool level) { pic_.set_irq(0, level); });
  if (config_.faults.timer_input_hz) pit_.set_input_hz(*config_.faults.timer_input_hz);
  pit_.set_change_listener(2, [this] { update_speaker(); });
  add_part(pit_, [this] { pit_.power_on(); });

  dma_.attach(bus_);
  dma_.set_refresh_source([this] { return pit_.rising_edges(1); });
  add_part(dma_, [this] { dma_.power_on(); });

  keyboard_.set_layout(*keyboard_layout_from_name(config_.keyboard_layout));
  keyboard_.set_typematic({config_.typematic_delay_ms, config_.typematic_rate});
  add_part(keyboard_, [this] { keyboard_.power_on(); });

  ppi_.attach(bus_);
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
  const auto factory_settings = factory_config_memory(config_);
  if (!config_.config_memory_file.empty())
    rtc_.use_file(
        config_.config_memory_file, [](const std::string&) {}, factory_settings);
  else
    rtc_.set_config_memory(factory_settings);
  if (config_.config_memory_state == "battery_failed") rtc_.lose_battery();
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
  floppy_.set_irq_line([this](bool level) { pic_.set_irq(6, level); });
  floppy_.set_dma(
      [this](std::span<const uint8_t> data) {
        const Dma::Result r = dma_.transfer_to_memory(2, data);
        return FloppyController::DmaTransfer{r.bytes, r.terminal_count};
      },
      [this](std::span<uint8_t> data) {
        const Dma::Result r = dma_.transfer_from_memory(2, data);
        return FloppyController::DmaTransfer{r.bytes, r.terminal_count};
      });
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

// The sockets at 3BCh and 378h share IRQ 7, the one at 278h has IRQ 5.
void Machine::attach_parallel_ports() {
  for (size_t socket = 0; socket < config_.parallel_ports.size(); ++socket) {
    const auto printer = parallel_printer(config_.parallel_ports[socket]);
    if (!printer) continue;
    const uint16_t base = ParallelPort::kSocketBases[socket];
    PrinterOutput* output = nullptr;
    if (!printer->file.empty()) {
      try {
        printer_files_[socket] = std::make_unique<PrinterFile>(
            printer->file, [this](const std::string& line) { printer_reports_.push_back(line); });
      } catch (const PrinterFileError& e) {
        throw ConfigError(e.what());
      }
      output = printer_files_[socket].get();
    }
    printers_[socket] =
        std::make_unique<Printer>(clock_, printer->condition, printer->busy_us * 1000, output);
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
// it (the line is high while either requests).
void Machine::add_serial_ports() {
  if (config_.serial_ports.size() > 4)
    throw ConfigError("serial_ports: at most 4 ports (3F8h, 2F8h, 1F8h, 0F8h)");
  for (unsigned i = 0; i < config_.serial_ports.size(); ++i) {
    const PortBackendConfig& port = config_.serial_ports[i];
    if (port.kind == "absent") continue;
    const std::string name = "COM" + std::to_string(i + 1);
    serial_hosts_[i] = open_serial_backend(port, name, nullptr);
    uarts_[i] = std::make_unique<Uart>(clock_, scheduler_, kSerialBases[i]);
    Uart& u = *uarts_[i];
    u.attach(bus_);
    u.connect(serial_hosts_[i].get());
    u.set_transmitter_stuck(config_.faults.uart_transmitter_stuck == kSerialBases[i]);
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
  if (socket < 4 && uarts_[socket]) uarts_[socket]->connect(peer);
}

Machine::~Machine() = default;

// Drives A: and B: with their diskettes; the image files stay open (and
// locked) for the machine's life, across power cycles.
void Machine::fit_drives() {
  for (size_t i = 0; i < config_.drives.size(); ++i) {
    const DriveConfig& dc = config_.drives[i];
    const std::string name = i == 0 ? "drive A:" : "drive B:";
    std::shared_ptr<Diskette> diskette;
    if (!dc.image.empty()) {
      try {
        diskette = open_diskette_image(dc.image, dc.read_only);
      } catch (const DisketteImageError& e) {
        throw ConfigError(e.what());
      }
    }
    const DriveKind kind =
        dc.kind.empty() ? kind_for_format(diskette->format()) : *kind_from_name(dc.kind);
    floppy_.fit_drive(static_cast<unsigned>(i), kind,
                      dc.change_line.value_or(kind != DriveKind::k360K));
    if (!diskette) continue;
    if (!floppy_.drive(static_cast<unsigned>(i)).takes(diskette->format()))
      throw ConfigError(name + ": a " + std::string(kind_name(kind)) + " drive cannot take " +
                        dc.image + ", a " + std::string(format_name(diskette->format())) +
                        " diskette");
    floppy_.insert(static_cast<unsigned>(i), std::move(diskette));
  }
}

void Machine::insert_diskette(unsigned drive, const std::string& image, bool read_only) {
  const std::string name = drive == 0 ? "drive A:" : drive == 1 ? "drive B:" : "drive";
  if (drive > 1 || !floppy_.drive(drive).fitted()) throw ConfigError("no " + name + " is fitted");
  std::shared_ptr<Diskette> diskette;
  try {
    diskette = open_diskette_image(image, read_only);
  } catch (const DisketteImageError& e) {
    throw ConfigError(e.what());
  }
  if (!floppy_.drive(drive).takes(diskette->format()))
    throw ConfigError(name + ": a " + std::string(kind_name(floppy_.drive(drive).kind())) +
                      " drive cannot take " + image + ", a " +
                      std::string(format_name(diskette->format())) + " diskette");
  floppy_.insert(drive, std::move(diskette));
}

void Machine::add_part(Stateful& state, std::function<void()> power_on) {
  parts_.push_back({&state, std::move(power_on)});
}

void Machine::load_images() {
  memory_.clear_roms();
  if (!config_.rom_image.empty()) {
    auto image = read_image(config_.rom_image, "ROM image");
    if (image.size() == 0x10000)
      memory_.load_rom(0xF0000, image);
    else if (image.size() == MemoryMap::kRomSize)
      memory_.load_rom(MemoryMap::kRomBase, image);
    else
      throw ConfigError("ROM image " + config_.rom_image + " has " + std::to_string(image.size()) +
                        " bytes; expected 65536 (segment F000) or 131072 (E0000h-FFFFFh)");
  }
  if (!config_.memory_disk_image.empty()) {
    auto image = read_image(config_.memory_disk_image, "memory disk image");
    if (image.size() != 0x10000)
      throw ConfigError("memory disk image " + config_.memory_disk_image + " has " +
                        std::to_string(image.size()) + " bytes; expected 65536 (segment E000)");
    memory_.load_rom(MemoryMap::kRomBase, image);
  }
  for (const auto& rom : config_.option_roms) {
    auto image = read_image(rom.path, "option ROM");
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
    cpu_.run();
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
