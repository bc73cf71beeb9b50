#include "devices/pic.h"

#include <bit>

namespace rv785 {

namespace {
constexpr uint8_t kIcw1Ic4 = 0x01, kIcw1Single = 0x02, kIcw1Level = 0x08;
constexpr uint8_t kIcw4AutoEoi = 0x02;

constexpr HardwareRule kEoiWithNothingInService{
    "8259A", "end of interrupt with no interrupt in service",
    "Intel 8259A data sheet, End of Interrupt: the IS bit is reset \"by a command word that "
    "must be issued to the 8259A before returning from a service routine (EOI command)\". "
    "One sent with no level in service (or, specific, for a level not in service) ends "
    "nothing: it shows a handler that sends its EOI twice, whose second one would end "
    "another level's service when one is in service."};
constexpr HardwareRule kCommandDuringInit{
    "8259A", "command written to port 20h in the middle of the initialisation words",
    "Intel 8259A data sheet, Initialization Command Words: after ICW1 the 8259A takes ICW2, "
    "then ICW3 and ICW4 as ICW1 asks for them, on the odd port, and is ready for operation "
    "only after the last; an OCW sent before then finds it half initialised."};
constexpr HardwareRule kIcw4Reserved{
    "8259A", "ICW4 written with its reserved bits 7-5 set",
    "Intel 8259A data sheet, ICW4 format: bits D7-D5 are 0. A byte with them set (a mask "
    "byte sent where ICW1 asked for ICW4) also sets the modes of the low bits at random."};
constexpr const HardwareRule* kRules[] = {&kEoiWithNothingInService, &kCommandDuringInit,
                                          &kIcw4Reserved};
}  // namespace

std::span<const HardwareRule* const> Pic::hardware_rules() {
  return kRules;
}

void Pic::power_on() {
  irr_ = isr_ = 0;
  imr_ = 0xFF;
  lines_ = 0;
  vector_base_ = 0;
  vector_base_valid_ = false;
  lowest_priority_ = 7;
  icw1_ = icw4_ = 0;
  init_step_ = 0;
  read_isr_ = poll_ = special_mask_ = rotate_in_auto_eoi_ = false;
  update_intr();
}

void Pic::set_irq(unsigned line, bool level) {
  const auto bit = static_cast<uint8_t>(1u << (line & 7));
  const bool was = lines_ & bit;
  if (level) {
    lines_ |= bit;
    if (!was || (icw1_ & kIcw1Level)) irr_ |= bit;
  } else {
    // The request latch is transparent in both modes: a request whose line
    // falls before the acknowledge is withdrawn (one caught by the acknowledge
    // itself comes out as the IR7 vector).
    lines_ &= static_cast<uint8_t>(~bit);
    irr_ &= static_cast<uint8_t>(~bit);
  }
  update_intr();
}

// The levels in priority order: bit 0 of the result is the level after the
// lowest-priority one, bit 7 the lowest-priority level itself.
uint8_t Pic::by_priority(uint8_t bits) const {
  const unsigned first = (lowest_priority_ + 1u) & 7;
  return static_cast<uint8_t>((bits >> first) | (bits << ((8 - first) & 7)));
}

int Pic::highest(uint8_t bits) const {
  if (!bits) return -1;
  return static_cast<int>((std::countr_zero(by_priority(bits)) + lowest_priority_ + 1u) & 7);
}

// INTR is high when the request of highest priority ranks above every level
// in service that holds it off: one comparison of the two in priority order.
void Pic::update_intr() {
  bool level = false;
  if (initialised()) {
    const uint8_t requests = by_priority(irr_ & open_lines());
    // In special mask mode a masked level in service no longer holds off others.
    const uint8_t served =
        by_priority(special_mask_ ? static_cast<uint8_t>(isr_ & ~imr_) : isr_);
    // The ranks above the highest level in service (all eight when none is).
    const auto above = static_cast<uint8_t>((served & -served) - 1);
    level = (requests & above) != 0;
  }
  if (level != intr_level_) {
    intr_level_ = level;
    if (intr_) intr_(level);
  }
}

uint8_t Pic::acknowledge() {
  const int level = highest(irr_ & open_lines());
  if (level < 0)
    return static_cast<uint8_t>(vector_base_ | 7);  // spurious: IR7, nothing in service
  const auto bit = static_cast<uint8_t>(1u << level);
  if (!(icw1_ & kIcw1Level)) irr_ &= static_cast<uint8_t>(~bit);
  if (icw4_ & kIcw4AutoEoi) {
    if (rotate_in_auto_eoi_) lowest_priority_ = static_cast<uint8_t>(level);
  } else {
    isr_ |= bit;
  }
  update_intr();
  return static_cast<uint8_t>(vector_base_ | level);
}

void Pic::end_of_interrupt(int level, bool rotate) {
  if (level < 0 || !(isr_ & (1u << level))) broke(kEoiWithNothingInService);
  if (level < 0) return;
  isr_ &= static_cast<uint8_t>(~(1u << level));
  if (rotate) lowest_priority_ = static_cast<uint8_t>(level);
}

uint8_t Pic::in(uint16_t port) {
  if (poll_) {
    // Poll: the read acts as an acknowledge and reports the level served.
    poll_ = false;
    const int level = highest(irr_ & open_lines());
    if (level < 0) return 0x00;
    acknowledge();
    return static_cast<uint8_t>(0x80 | level);
  }
  if (port & 1) return static_cast<uint8_t>((imr_ & ~readback_stuck_mask_) | readback_stuck_value_);
  return read_isr_ ? isr_ : irr_;
}

void Pic::out(uint16_t port, uint8_t value) {
  if ((port & 1) == 0) {
    if (value & 0x10) {  // ICW1
      icw1_ = value;
      icw4_ = 0;
      imr_ = 0;
      isr_ = 0;
      irr_ &= (icw1_ & kIcw1Level) ? lines_ : 0;  // edge sense is reset
      lowest_priority_ = 7;
      special_mask_ = false;
      read_isr_ = false;
      rotate_in_auto_eoi_ = false;
      vector_base_valid_ = false;
      init_step_ = 2;
    } else if ((value & 0x18) == 0x08) {  // OCW3
      if (init_step_ != 0) broke(kCommandDuringInit);
      if (value & 0x04) poll_ = true;
      if (value & 0x02) read_isr_ = value & 0x01;
      if (value & 0x40) special_mask_ = value & 0x20;
    } else {  // OCW2
      if (init_step_ != 0) broke(kCommandDuringInit);
      const int specific = value & 7;
      switch (value >> 5) {
        case 1:
          end_of_interrupt(highest(isr_), false);
          break;  // non-specific EOI
        case 3:
          end_of_interrupt(specific, false);
          break;  // specific EOI
        case 5:
          end_of_interrupt(highest(isr_), true);
          break;  // rotate on non-specific EOI
        case 7:
          end_of_interrupt(specific, true);
          break;  // rotate on specific EOI
        case 4:
          rotate_in_auto_eoi_ = true;
          break;
        case 0:
          rotate_in_auto_eoi_ = false;
          break;
        case 6:
          lowest_priority_ = static_cast<uint8_t>(specific);
          break;  // set priority
        default:
          break;
      }
    }
  } else {
    switch (init_step_) {
      case 2:
        vector_base_ = value & 0xF8;
        vector_base_valid_ = true;
        init_step_ = !(icw1_ & kIcw1Single) ? 3 : (icw1_ & kIcw1Ic4) ? 4 : 0;
        break;
      case 3:  // ICW3: cascading is not wired on this machine; accepted and ignored
        init_step_ = (icw1_ & kIcw1Ic4) ? 4 : 0;
        break;
      case 4:
        if (value & 0xE0) broke(kIcw4Reserved);
        icw4_ = value;
        init_step_ = 0;
        break;
      default:
        imr_ = value;
        break;
    }
  }
  update_intr();
}

void Pic::save_state(StateWriter& out) const {
  out.tag("PIC ");
  out.put(irr_), out.put(isr_), out.put(imr_), out.put(lines_), out.put(vector_base_);
  out.put(vector_base_valid_), out.put(lowest_priority_), out.put(icw1_), out.put(icw4_);
  out.put(init_step_), out.put(read_isr_), out.put(poll_), out.put(special_mask_);
  out.put(rotate_in_auto_eoi_), out.put(intr_level_);
}

void Pic::load_state(StateReader& in) {
  in.tag("PIC ");
  in.get(irr_), in.get(isr_), in.get(imr_), in.get(lines_), in.get(vector_base_);
  in.get(vector_base_valid_), in.get(lowest_priority_), in.get(icw1_), in.get(icw4_);
  in.get(init_step_), in.get(read_isr_), in.get(poll_), in.get(special_mask_);
  in.get(rotate_in_auto_eoi_), in.get(intr_level_);
  // The lines are part of the snapshot on both ends (the CPU keeps its INTR
  // level in its own state): nothing is driven here.
}

}  // namespace rv785
