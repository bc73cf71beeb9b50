#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "bus/bus.h"
#include "core/state.h"
#include "devices/hardware_rules.h"

namespace rv785 {

// 8259A programmable interrupt controller, single, at ports 20h-21h.
//
// Initialisation words ICW1-ICW4, the mask register, non-specific and specific
// end of interrupt, the rotation commands, special mask mode, the IRR/ISR read
// select and the poll command. Requests are edge-triggered (a rising edge on a
// line sets its request bit; level-triggered mode keeps the request while the
// line is high). In both modes a request lasts only while its line stays high:
// a line that falls before it is acknowledged withdraws it, masked or not. The
// INTR output follows the request of highest priority that is unmasked and
// above every level in service.
//
// At power-on the controller waits for ICW1: all lines are masked and INTR
// stays low until it has been initialised.
//
// An end of interrupt with nothing in service, a command to port 20h in the
// middle of the initialisation words and an ICW4 with its reserved bits set
// are rules (hardware_rules()).
class Pic final : public PortHandler, public Stateful, public HardwareRuleReporter {
 public:
  static constexpr uint16_t kCommandPort = 0x20, kDataPort = 0x21;

  Pic() { power_on(); }
  void attach(Bus& bus) { bus.map_ports(kCommandPort, kDataPort, this); }
  void set_intr_line(std::function<void(bool)> intr) { intr_ = std::move(intr); }
  void power_on();

  // An interrupt request line, 0-7.
  void set_irq(unsigned line, bool level);
  // INTA: the vector of the request being served (IR7's for a spurious one).
  uint8_t acknowledge();
  bool intr() const { return intr_level_; }

  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t vector_base() const { return vector_base_; }
  bool initialised() const { return init_step_ == 0 && vector_base_valid_; }
  // The initialisation as written, for a debugger's look: ICW1 and ICW4, the
  // ICW awaited next (0: initialised, else 2-4), the lowest-priority level,
  // whether OCW3 selected the ISR for reads and special mask mode.
  uint8_t icw1() const { return icw1_; }
  uint8_t icw4() const { return icw4_; }
  int awaited_icw() const { return init_step_; }
  uint8_t lowest_priority() const { return lowest_priority_; }
  bool reads_isr() const { return read_isr_; }
  bool special_mask_mode() const { return special_mask_; }
  // The level the controller would serve next (-1: none), as INTA would find it.
  int highest_pending() const { return highest(irr_ & open_lines()); }

  // Faults (tests, configuration): the mask register reads back with the bits
  // in `mask` as in `value`; requests on the lines in `lines` pass although
  // masked. Neither changes the mask written, and both are configuration, not
  // state: snapshots do not carry them.
  void set_mask_readback_fault(uint8_t mask, uint8_t value) {
    readback_stuck_mask_ = mask;
    readback_stuck_value_ = static_cast<uint8_t>(value & mask);
  }
  void set_mask_ignored(uint8_t lines) {
    mask_ignored_ = lines;
    update_intr();
  }

  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;

  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The rules of the 8259A that the code driving it can break.
  static std::span<const HardwareRule* const> hardware_rules();

 private:
  // The level to serve next among `bits`, in the current priority order; -1 if none.
  int highest(uint8_t bits) const;
  uint8_t by_priority(uint8_t bits) const;
  void end_of_interrupt(int level, bool rotate);
  void update_intr();
  // The requests the mask lets through.
  uint8_t open_lines() const { return static_cast<uint8_t>(~(imr_ & ~mask_ignored_)); }

  std::function<void(bool)> intr_;
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0xFF;
  uint8_t lines_ = 0;  // current input levels
  uint8_t vector_base_ = 0;
  bool vector_base_valid_ = false;
  uint8_t lowest_priority_ = 7;
  uint8_t icw1_ = 0, icw4_ = 0;
  int init_step_ = 0;  // 0 = operating; 2, 3, 4 = waiting for that ICW
  bool read_isr_ = false;
  bool poll_ = false;
  bool special_mask_ = false;
  bool rotate_in_auto_eoi_ = false;
  bool intr_level_ = false;
  uint8_t readback_stuck_mask_ = 0, readback_stuck_value_ = 0, mask_ignored_ = 0;
};

}  // namespace rv785
