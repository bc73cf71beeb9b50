#include "machine/fault_injection.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785 {

namespace {

constexpr uint16_t kFirmwareSegment = 0xF000;

[[noreturn]] void fail(std::string_view text, const std::string& why) {
  throw FaultError("fault \"" + std::string(text) + "\": " + why);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    parts.emplace_back(s.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

unsigned drive_of(std::string_view text, std::string_view s) {
  if (s == "A" || s == "a" || s == "0") return 0;
  if (s == "B" || s == "b" || s == "1") return 1;
  fail(text, "the drive must be A or B, not \"" + std::string(s) + "\"");
}

// A WHEN's reason alone: the caller says whose WHEN it was.
[[noreturn]] void refuse_when(const std::string& why) {
  throw FaultError(why);
}

FaultTrigger parse_trigger(std::string_view when, const FirmwareMap* map) {
  FaultTrigger t;
  if (const auto s = parse_seconds(when)) {
    t.kind = FaultTrigger::Kind::kTime;
    t.seconds = *s;
    return t;
  }
  if (when == "shadow-open" || when == "shadow-open:any") {
    t.kind = FaultTrigger::Kind::kShadowOpen;
    t.any = when != "shadow-open";
    return t;
  }
  const std::vector<std::string> p = split(when, ':');
  if (p[0] == "int" && (p.size() == 2 || p.size() == 3)) {
    const auto v = parse_hex(p[1], 2);
    const auto ah = p.size() == 3 ? parse_hex(p[2], 2) : std::optional<uint32_t>(0);
    if (!v || !ah) refuse_when("the interrupt must be int:VV or int:VV:AH in hexadecimal");
    t.kind = FaultTrigger::Kind::kInterrupt;
    t.vector = static_cast<uint8_t>(*v);
    if (p.size() == 3) t.ah = static_cast<uint8_t>(*ah);
    return t;
  }
  if ((p[0] == "in" || p[0] == "out" || p[0] == "io") && p.size() == 2) {
    const auto port = parse_hex(p[1], 4);
    if (!port) refuse_when("the port must be a hexadecimal number up to FFFF");
    t.kind = FaultTrigger::Kind::kPort;
    t.port = static_cast<uint16_t>(*port);
    t.on_read = p[0] != "out";
    t.on_write = p[0] != "in";
    return t;
  }
  if (p.size() == 2) {
    const auto seg = parse_hex(p[0], 4), off = parse_hex(p[1], 4);
    if (!seg || !off) refuse_when("an address is SEGMENT:OFFSET in hexadecimal");
    t.kind = FaultTrigger::Kind::kAddress;
    t.linear = ((*seg << 4) + *off) & Bus::kAddressMask;
    return t;
  }
  if (p.size() == 1 && !when.empty()) {
    std::string_view name = when;
    uint32_t plus = 0;
    if (const size_t at = name.find('+'); at != std::string_view::npos) {
      const auto off = parse_hex(name.substr(at + 1), 4);
      if (!off) refuse_when("the offset after the label must be hexadecimal");
      plus = *off;
      name = name.substr(0, at);
    }
    if (!map) refuse_when("no firmware map to find the label \"" + std::string(name) + "\" in");
    const auto offset = map->find_label(name);
    if (!offset)
      refuse_when("\"" + std::string(name) +
                  "\" is neither a time, an event nor a code label of the firmware map");
    t.kind = FaultTrigger::Kind::kAddress;
    t.linear =
        ((uint32_t{kFirmwareSegment} << 4) + ((*offset + plus) & 0xFFFF)) & Bus::kAddressMask;
    return t;
  }
  refuse_when("\"" + std::string(when) + "\" is neither a time nor an event");
}

void sector_args(std::string_view text, const std::vector<std::string>& a, Fault& f) {
  if (a.size() != 5) fail(text, "give DRIVE:CYLINDER:HEAD:SECTOR");
  f.drive = drive_of(text, a[1]);
  const auto c = parse_decimal(a[2], 255), h = parse_decimal(a[3], 1), s = parse_decimal(a[4], 255);
  if (!c || !h || !s || *s == 0)
    fail(text, "cylinder 0-255, head 0-1 and sector 1-255 are decimal numbers");
  f.cylinder = *c;
  f.head = *h;
  f.sector = static_cast<uint8_t>(*s);
}

}  // namespace

Fault parse_fault(std::string_view text, const FirmwareMap* map) {
  Fault f;
  f.text = std::string(text);
  std::string_view body = text;
  if (body.ends_with(",stay-off")) {
    f.stay_off = true;
    body.remove_suffix(std::string_view(",stay-off").size());
  }
  if (const size_t at = body.rfind('@'); at != std::string_view::npos) {
    try {
      f.when = parse_trigger(body.substr(at + 1), map);
    } catch (const FaultError& e) {
      fail(text, e.what());
    }
    body = body.substr(0, at);
  }
  std::vector<std::string> a = split(body, ':');
  const std::string& what = a[0];
  auto args = [&](size_t lo, size_t hi, const char* form) {
    if (a.size() - 1 < lo || a.size() - 1 > hi) fail(text, std::string("give ") + form);
  };
  if (what == "stuck-bits") {
    args(3, 3, "stuck-bits:ADDRESS:MASK:VALUE (hexadecimal)");
    const auto addr = parse_hex(a[1], 5), mask = parse_hex(a[2], 2), value = parse_hex(a[3], 2);
    if (!addr || !mask || !value || *mask == 0)
      fail(text, "the address (up to FFFFF), a mask (01-FF) and the value are hexadecimal");
    f.kind = Fault::Kind::kStuckBits;
    f.address = *addr;
    f.mask = static_cast<uint8_t>(*mask);
    f.value = static_cast<uint8_t>(*value);
  } else if (what == "io-check") {
    args(1, 1, "io-check:SEGMENT (0000, 1000, ... F000)");
    const auto seg = parse_hex(a[1], 4);
    if (!seg || (*seg & 0x0FFF)) fail(text, "the segment must be one of 0000, 1000, ... F000");
    f.kind = Fault::Kind::kIoCheck;
    f.segment = static_cast<uint16_t>(*seg);
  } else if (what == "battery" || what == "checksum" || what == "silent-chip") {
    args(0, 0, (what + " without arguments").c_str());
    f.kind = what == "battery"    ? Fault::Kind::kBattery
             : what == "checksum" ? Fault::Kind::kChecksum
                                  : Fault::Kind::kSilentChip;
  } else if (what == "stuck-key") {
    args(1, 1, "stuck-key:KEY (a key name: enter, a, f1, left_shift)");
    const auto key = key_from_name(a[1]);
    if (!key) fail(text, "no key named \"" + a[1] + "\"");
    f.kind = Fault::Kind::kStuckKey;
    f.key = *key;
  } else if (what == "media-change") {
    if (a.size() < 2) fail(text, "give media-change:DRIVE[:IMAGE]");
    f.kind = Fault::Kind::kMediaChange;
    f.drive = drive_of(text, a[1]);
    const size_t second = body.find(':', body.find(':') + 1);
    if (second != std::string_view::npos) f.image = std::string(body.substr(second + 1));
    if (second != std::string_view::npos && f.image.empty()) fail(text, "the image path is empty");
  } else if (what == "write-protect") {
    args(1, 2, "write-protect:DRIVE[:on|off]");
    f.kind = Fault::Kind::kWriteProtect;
    f.drive = drive_of(text, a[1]);
    if (a.size() == 3 && a[2] != "on" && a[2] != "off") fail(text, "write protect is on or off");
    f.on = a.size() == 2 || a[2] == "on";
  } else if (what == "crc" || what == "missing-mark" || what == "not-found") {
    sector_args(text, a, f);
    f.kind = Fault::Kind::kSectorFault;
    f.sector_fault = what == "crc"            ? Diskette::Fault::kCrcError
                     : what == "missing-mark" ? Diskette::Fault::kMissingAddressMark
                                              : Diskette::Fault::kSectorNotFound;
  } else if (what == "power-cut") {
    args(0, 1, "power-cut[:SECONDS_OFF]");
    f.kind = Fault::Kind::kPowerCut;
    if (a.size() == 2) {
      const auto s = parse_seconds(a[1]);
      if (!s || *s <= 0) fail(text, "the time without power must be 0-86400 s, more than 0");
      if (f.stay_off) fail(text, "a power cut that stays off has no time without power");
      f.off_seconds = *s;
    }
  } else {
    fail(text, "no fault named \"" + what +
                   "\" (stuck-bits, io-check, battery, checksum, stuck-key, media-change, "
                   "write-protect, crc, missing-mark, not-found, silent-chip, power-cut)");
  }
  if (f.stay_off && f.kind != Fault::Kind::kPowerCut) fail(text, ",stay-off belongs to power-cut");
  return f;
}

FaultTrigger parse_when(std::string_view when, const FirmwareMap* map) {
  return parse_trigger(when, map);
}

FaultInjector::FaultInjector(Machine& machine) : machine_(machine) {
  event_ = machine_.scheduler().add_event("fault injection", [this] { fire_due(); });
  machine_.memory().set_shadow_open_listener([this] {
    // A program runs from RAM; the firmware from the system ROM's area.
    const CpuRegisters& r = machine_.cpu().regs();
    const bool by_program =
        (((uint32_t{r.cs} << 4) + r.ip) & Bus::kAddressMask) < MemoryMap::kRomBase;
    for (size_t i = 0; i < armed_.size(); ++i)
      if (armed_[i].when.kind == FaultTrigger::Kind::kShadowOpen &&
          (by_program || armed_[i].when.any))
        trigger(i);
  });
}

void FaultInjector::arm(Fault fault) {
  if (fault.when.kind == FaultTrigger::Kind::kNow) {
    // Refused at once when it cannot strike: the caller hears why.
    if (fault.kind == Fault::Kind::kPowerCut && power_off_)
      throw FaultError("fault \"" + fault.text + "\": the power is off already");
    try {
      strike(fault);
    } catch (const ConfigError& e) {
      throw FaultError("fault \"" + fault.text + "\": " + e.what());
    }
    return;
  }
  add(std::move(fault), nullptr);
}

void FaultInjector::watch(FaultTrigger when, std::function<void()> reached) {
  if (when.kind == FaultTrigger::Kind::kNow) {
    reached();
    return;
  }
  Fault moment;
  moment.when = when;
  add(std::move(moment), std::move(reached));
}

void FaultInjector::add(Fault fault, std::function<void()> watch) {
  Clock& clock = machine_.clock();
  uint64_t at = 0;
  if (fault.when.kind == FaultTrigger::Kind::kTime)
    at = clock.now + static_cast<uint64_t>(std::llround(fault.when.seconds * clock.cpu_hz));
  if (fault.when.kind == FaultTrigger::Kind::kAddress) addresses_.add(fault.when.linear);
  armed_.push_back(std::move(fault));
  armed_at_.push_back(at);
  due_.push_back(false);
  watches_.push_back(std::move(watch));
  update_hooks();
  reschedule();
}

std::vector<Fault> FaultInjector::armed() const {
  std::vector<Fault> faults;
  for (size_t i = 0; i < armed_.size(); ++i)
    if (!watches_[i]) faults.push_back(armed_[i]);
  return faults;
}

void FaultInjector::trigger(size_t index) {
  due_[index] = true;
  // Strikes at the next instruction boundary: the event is due now, which
  // ends the CPU's run after the instruction under way.
  machine_.scheduler().schedule(event_, machine_.clock().now);
}

void FaultInjector::reached(uint32_t linear) {
  for (size_t i = 0; i < armed_.size(); ++i)
    if (armed_[i].when.kind == FaultTrigger::Kind::kAddress && armed_[i].when.linear == linear &&
        !due_[i])
      trigger(i);
}

void FaultInjector::on_port(uint16_t port, bool is_write) {
  for (size_t i = 0; i < armed_.size(); ++i) {
    const FaultTrigger& t = armed_[i].when;
    if (t.kind == FaultTrigger::Kind::kPort && t.port == port &&
        (is_write ? t.on_write : t.on_read))
      trigger(i);
  }
}

void FaultInjector::on_interrupt(uint8_t vector, uint8_t ah) {
  for (size_t i = 0; i < armed_.size(); ++i) {
    const FaultTrigger& t = armed_[i].when;
    if (t.kind == FaultTrigger::Kind::kInterrupt && t.vector == vector && (!t.ah || *t.ah == ah))
      trigger(i);
  }
}

void FaultInjector::fire_due() {
  const uint64_t now = machine_.clock().now;
  if (power_back_ && *power_back_ <= now) {
    power_back_.reset();
    power_off_ = false;
    machine_.restore_power();
    log_.push_back({now, power_fault_, "power on"});
  }
  // Strike in the order armed; a strike may cut the power, which the ones
  // after it then find off.
  for (size_t i = 0; i < armed_.size();) {
    const bool due =
        due_[i] || (armed_[i].when.kind == FaultTrigger::Kind::kTime && armed_at_[i] <= now);
    if (!due) {
      ++i;
      continue;
    }
    const Fault fault = armed_[i];
    const std::function<void()> watch = std::move(watches_[i]);
    armed_.erase(armed_.begin() + static_cast<std::ptrdiff_t>(i));
    armed_at_.erase(armed_at_.begin() + static_cast<std::ptrdiff_t>(i));
    due_.erase(due_.begin() + static_cast<std::ptrdiff_t>(i));
    watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
    if (fault.when.kind == FaultTrigger::Kind::kAddress &&
        std::none_of(armed_.begin(), armed_.end(), [&](const Fault& f) {
          return f.when.kind == FaultTrigger::Kind::kAddress && f.when.linear == fault.when.linear;
        }))
      addresses_.remove(fault.when.linear);
    if (watch) {
      watch();
      continue;
    }
    try {
      strike(fault);
    } catch (const ConfigError& e) {
      log_.push_back({now, fault.text, e.what()});
    }
  }
  update_hooks();
  reschedule();
}

void FaultInjector::powered_on() {
  power_off_ = false;
  power_back_.reset();
  reschedule();
}

void FaultInjector::reschedule() {
  uint64_t next = Scheduler::kNever;
  for (size_t i = 0; i < armed_.size(); ++i) {
    if (due_[i]) next = std::min(next, machine_.clock().now);
    if (armed_[i].when.kind == FaultTrigger::Kind::kTime) next = std::min(next, armed_at_[i]);
  }
  if (power_back_) next = std::min(next, *power_back_);
  if (next == Scheduler::kNever)
    machine_.scheduler().cancel(event_);
  else
    machine_.scheduler().schedule(event_, next);
}

void FaultInjector::update_hooks() {
  const auto waits = [&](FaultTrigger::Kind k) {
    return std::any_of(armed_.begin(), armed_.end(),
                       [k](const Fault& f) { return f.when.kind == k; });
  };
  if (waits(FaultTrigger::Kind::kPort))
    machine_.bus().set_machine_port_watch(
        [this](const PortAccess& a) { on_port(a.port, a.is_write); });
  else
    machine_.bus().set_machine_port_watch(nullptr);
  if (waits(FaultTrigger::Kind::kInterrupt))
    machine_.set_fault_interrupt_watch([this](const Cpu& cpu, uint8_t vector, InterruptSource) {
      on_interrupt(vector, static_cast<uint8_t>(cpu.regs().ax >> 8));
    });
  else
    machine_.set_fault_interrupt_watch(nullptr);
}

Diskette& FaultInjector::diskette_in(unsigned drive) const {
  const FloppyDrive& d = machine_.floppy().drive(drive);
  const std::string name = drive == 0 ? "drive A:" : "drive B:";
  if (!d.fitted()) throw ConfigError("no " + name + " is fitted");
  if (!d.diskette()) throw ConfigError(name + " holds no diskette");
  return *d.diskette();
}

void FaultInjector::strike(const Fault& fault) {
  const uint64_t now = machine_.clock().now;
  if (power_off_ && fault.kind == Fault::Kind::kPowerCut) {
    log_.push_back({now, fault.text, "the power is off already"});
    return;
  }
  apply(fault);
  if (fault.kind != Fault::Kind::kPowerCut) log_.push_back({now, fault.text, "injected"});
}

void FaultInjector::apply(const Fault& f) {
  Machine& m = machine_;
  switch (f.kind) {
    case Fault::Kind::kStuckBits:
      m.memory().add_stuck_bits(f.address, f.mask, f.value);
      lasting_ = true;
      return;
    case Fault::Kind::kIoCheck:
      m.memory().set_io_check_segment(f.segment);
      lasting_ = true;
      return;
    case Fault::Kind::kBattery:
      m.rtc().lose_battery();
      return;
    case Fault::Kind::kChecksum: {
      // The checksum register (3Ch) no longer adds the others up to zero.
      auto bytes = m.rtc().config_memory();
      bytes[0x3C - 0x0E] ^= 0xFF;
      m.rtc().set_config_memory(bytes);
      return;
    }
    case Fault::Kind::kStuckKey:
      m.keyboard().press(f.key);
      lasting_ = true;
      return;
    case Fault::Kind::kMediaChange: {
      if (f.image.empty()) {
        // Out and in again: the same diskette, so the machine's hold on it stays.
        std::shared_ptr<Diskette> same = m.floppy().drive(f.drive).diskette_ptr();
        diskette_in(f.drive);
        m.floppy().eject(f.drive);
        m.floppy().insert(f.drive, std::move(same));
      } else {
        m.change_diskette(f.drive, f.image, false);
        lasting_ = true;  // a savestate names the configuration's images only
      }
      return;
    }
    case Fault::Kind::kWriteProtect: {
      Diskette& d = diskette_in(f.drive);
      const std::shared_ptr<Diskette>& held = m.floppy().drive(f.drive).diskette_ptr();
      const bool ours = std::find(protected_.begin(), protected_.end(), held) != protected_.end();
      // A diskette protected before any fault is a read-only image: its file
      // must stay untouched.
      if (!f.on && d.write_protected() && !ours)
        throw ConfigError("the diskette in drive " + std::string(f.drive ? "B:" : "A:") +
                          " is a read-only image: it cannot be unprotected");
      if (f.on && !d.write_protected() && !ours) protected_.push_back(held);
      d.set_write_protected(f.on);
      lasting_ = true;
      return;
    }
    case Fault::Kind::kSectorFault: {
      Diskette& d = diskette_in(f.drive);
      if (!d.inject_fault(f.cylinder, f.head, f.sector, f.sector_fault))
        throw ConfigError("the diskette has no sector " + std::to_string(f.sector) +
                          " on cylinder " + std::to_string(f.cylinder) + " head " +
                          std::to_string(f.head));
      lasting_ = true;
      return;
    }
    case Fault::Kind::kSilentChip:
      m.io_chip().set_variant(IoChip::Variant::kSilent);
      lasting_ = true;
      return;
    case Fault::Kind::kPowerCut: {
      const uint64_t now = m.clock().now;
      m.cut_power();  // cancels every event, this one's too
      power_off_ = true;
      power_fault_ = f.text;
      log_.push_back({now, f.text, "power off"});
      if (!f.stay_off)
        power_back_ = now + static_cast<uint64_t>(std::llround(f.off_seconds * m.clock().cpu_hz));
      reschedule();
      return;
    }
  }
}

std::string FaultInjector::unsaveable_reason() const {
  if (const std::vector<Fault> faults = armed(); !faults.empty())
    return "a fault is armed (" + faults.front().text + "); a savestate does not keep faults";
  if (power_off_) return "the power is off after \"" + power_fault_ + "\"";
  if (lasting_)
    return "faults were injected whose effect a savestate does not keep (stuck bits, I/O check, "
           "stuck key, diskette faults, a changed image, a silent chip)";
  return {};
}

}  // namespace rv785
