#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/breakpoint_set.h"
#include "cpu/cpu.h"
#include "devices/floppy_drive.h"
#include "devices/keyboard_layout.h"

namespace rv785 {

class Machine;
class FirmwareMap;

// A fault text that does not parse, or a fault the machine cannot take (no
// such drive, no diskette, no such sector): one line naming the fault.
class FaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When a fault strikes (docs/faults.md):
//   kNow         at once (no @WHEN);
//   kTime        `seconds` of virtual time after the fault was armed;
//   kShadowOpen  right after a write to port E4h opens the shadow RAM's write
//                path: by a program (code outside the system ROM's E0000h-FFFFFh:
//                the installer), or with `any` by the firmware's own cold-start
//                copy too;
//   kInterrupt   at the handler's first instruction after an entry of `vector`
//                (with `ah` when given);
//   kAddress     before the instruction at a linear address (a firmware label);
//   kPort        right after the instruction that reads or writes `port`.
struct FaultTrigger {
  enum class Kind { kNow, kTime, kShadowOpen, kInterrupt, kAddress, kPort };
  Kind kind = Kind::kNow;
  double seconds = 0;
  uint8_t vector = 0;
  std::optional<uint8_t> ah;
  uint32_t linear = 0;
  uint16_t port = 0;
  bool on_read = false, on_write = false;
  bool any = false;
};

struct Fault {
  enum class Kind {
    kStuckBits,     // RAM bits that read as `value` under `mask` at `address`
    kIoCheck,       // every read of `segment` raises the I/O channel check
    kBattery,       // the clock's battery dies: configuration memory lost
    kChecksum,      // the configuration memory's checksum byte goes bad
    kStuckKey,      // `key` held down for good: its make code repeats
    kMediaChange,   // eject and insert in `drive` (`image`, or the same diskette)
    kWriteProtect,  // the write-protect tab of the diskette in `drive`, `on` or off
    kSectorFault,   // `sector_fault` on sector `sector` of cylinder/head in `drive`
    kSilentChip,    // the I/O configuration chip stops answering its unlock sequence
    kPowerCut,      // power off; back after `off_seconds` unless `stay_off`
  };
  Kind kind = Kind::kPowerCut;
  uint32_t address = 0;
  uint8_t mask = 0, value = 0;
  uint16_t segment = 0;
  Key key = Key::kEnter;
  unsigned drive = 0;
  std::string image;
  bool on = true;
  unsigned cylinder = 0, head = 0;
  uint8_t sector = 0;
  Diskette::Fault sector_fault = Diskette::Fault::kCrcError;
  double off_seconds = 1.0;
  bool stay_off = false;
  FaultTrigger when;
  std::string text;  // as written
};

// Parses WHAT[:ARGS][@WHEN][,stay-off] (docs/faults.md). A label in WHEN
// needs `map` (segment F000). Throws FaultError with the one-line reason.
Fault parse_fault(std::string_view text, const FirmwareMap* map);
// Parses a WHEN alone (the moments that bound the run's traces); throws
// FaultError with the reason, without a fault's text around it.
FaultTrigger parse_when(std::string_view when, const FirmwareMap* map);

// The faults of one machine: armed ones wait for their trigger, then strike
// once. Each strike (and the power's return after a cut) goes into the log
// with its virtual clock.
class FaultInjector {
 public:
  struct Event {
    uint64_t clock;
    std::string fault;  // the fault's text
    std::string what;   // "injected", "power off", "power on", or why it could not strike
  };

  // Built by the machine, which it must not outlive.
  explicit FaultInjector(Machine& machine);
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Arms a fault; a time counts from now. A fault without a trigger strikes
  // at once; one it cannot take (no diskette, a read-only image unprotected)
  // throws FaultError then, and is only logged when it strikes later.
  void arm(Fault fault);
  // A moment of the run that is no fault: `reached` is called once, at the
  // instruction boundary where a fault armed now with the trigger `when`
  // would strike (at once for kNow). The traces start and end so. Watches
  // are neither listed by armed() nor logged, and do not keep the machine
  // from being saved.
  void watch(FaultTrigger when, std::function<void()> reached);
  // Faults armed and not struck yet.
  std::vector<Fault> armed() const;
  const std::vector<Event>& log() const { return log_; }
  // Whether the power is off after a cut, and when it comes back (none: it stays off).
  bool power_off() const { return power_off_; }
  std::optional<uint64_t> power_back_at() const { return power_back_; }
  // Why the machine cannot be saved as it stands (a fault armed, one whose
  // effect a savestate does not keep, or the power off); empty: it can.
  std::string unsaveable_reason() const;

  // The machine's calls: the scheduled moment came; the CPU stands before an
  // address of addresses(); the machine was powered on from outside (the
  // power is on, whatever a cut had left); a snapshot was restored (its
  // scheduler times are not the faults').
  void fire_due();
  void powered_on();
  void restored() { powered_on(); }
  void reached(uint32_t linear);
  const BreakpointSet& addresses() const { return addresses_; }
  // The addresses a fault may still strike at (the machine stops there only for them).
  bool waits_at(uint32_t linear) const { return addresses_.contains(linear); }

 private:
  void add(Fault fault, std::function<void()> watch);
  void strike(const Fault& fault);
  void apply(const Fault& fault);
  void trigger(size_t index);
  void reschedule();
  void update_hooks();
  void on_port(uint16_t port, bool is_write);
  void on_interrupt(uint8_t vector, uint8_t ah);
  Diskette& diskette_in(unsigned drive) const;

  Machine& machine_;
  size_t event_ = 0;  // the scheduler event
  std::vector<Fault> armed_;
  std::vector<uint64_t> armed_at_;  // kTime: the clock it strikes at
  std::vector<bool> due_;           // triggered, striking at the next instruction boundary
  std::vector<std::function<void()>> watches_;  // a watch's call; empty for a fault
  std::vector<Event> log_;
  BreakpointSet addresses_;
  bool power_off_ = false;
  std::optional<uint64_t> power_back_;
  std::string power_fault_;
  bool lasting_ = false;  // a fault whose effect a savestate does not carry has struck
  std::vector<std::shared_ptr<Diskette>> protected_;  // diskettes a fault write-protected
};

}  // namespace rv785
