#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "core/state.h"
#include "devices/hardware_rules.h"

namespace rv785 {

// 8253/8254 programmable interval timer at ports 40h-43h, clocked at
// 1,193,182 Hz. Counter 0's output drives IRQ 0, counter 1's output requests
// the refresh transfers of DMA channel 0, counter 2 (gated by port 61h bit 0)
// feeds the speaker.
//
// Nothing is stepped: each counter remembers the timer tick at which its
// counting element was last loaded, and its count, output level and the number
// of rising output edges so far are computed from the current virtual time
// whenever they are asked for. A counter with an output line attached gets a
// scheduler event at each change of its output, which drives the line.
//
// All six modes, the counter latch and the 8254 read-back command, LSB/MSB/
// both read-write modes and BCD counting. A count is loaded on the timer clock
// after it is written; a count written while the counter runs takes effect at
// the end of the current period in mode 2 and at the end of the current half
// cycle in mode 3.
//
// A counter read without a latch while it counts, and a counter programmed in
// the middle of a two-byte read or write of it, are rules (hardware_rules()).
class Pit final : public PortHandler, public Stateful, public HardwareRuleReporter {
 public:
  static constexpr uint16_t kFirstPort = 0x40, kControlPort = 0x43;

  // The periodic output of a counter, for the speaker: `period_ticks` non-zero
  // for a square wave or rate generator with that period, otherwise the level.
  struct Wave {
    uint32_t period_ticks = 0;
    bool level = false;
    bool operator==(const Wave&) const = default;
  };

  Pit(const Clock& clock, Scheduler& scheduler);
  void attach(Bus& bus) { bus.map_ports(kFirstPort, kControlPort, this); }
  void power_on();
  // The input clock, Clock::kTimerHz on a sound board; another rate is a fault
  // (a timer that runs slow or fast against the processor). Configuration,
  // set before the machine runs; snapshots do not carry it.
  void set_input_hz(uint32_t hz) { input_hz_ = hz; }

  // Drives `line` with the output of counter `c` (IRQ 0 for counter 0).
  void set_output_line(unsigned c, std::function<void(bool)> line);
  // Called after anything changed the waveform of counter `c` (programming, gate).
  void set_change_listener(unsigned c, std::function<void()> changed);

  void set_gate(unsigned c, bool level);
  bool gate(unsigned c) const { return counters_[c].gate; }
  bool output(unsigned c);
  uint64_t rising_edges(unsigned c);  // since power-on, up to now
  Wave wave(unsigned c);
  uint16_t count(unsigned c);  // the counting element now (binary or BCD, as programmed)
  uint8_t mode(unsigned c) const { return counters_[c].mode; }
  // How counter `c` is programmed, for a debugger's look.
  struct Settings {
    uint8_t mode, rw;  // rw: 1 LSB only, 2 MSB only, 3 LSB then MSB
    bool bcd;
    uint16_t reg;  // count register as last written
    bool count_latched;
    uint16_t latch;
    bool status_latched;
    bool write_msb_next, read_msb_next;
  };
  Settings settings(unsigned c) const {
    const Counter& k = counters_[c];
    return {k.mode, k.rw, k.bcd, k.reg, k.count_latched, k.latch, k.status_latched, k.write_msb,
            k.read_msb};
  }
  uint32_t period(unsigned c) const { return counters_[c].n; }

  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;

  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The rules of the 8253 that the code driving it can break.
  static std::span<const HardwareRule* const> hardware_rules();

 private:
  struct Counter {
    uint8_t mode = 0, rw = 3;
    bool bcd = false;
    uint16_t reg = 0;           // count register as written
    uint32_t n = 0x10000;       // period in ticks of the current epoch
    uint32_t next_n = 0x10000;  // count to use at the next (re)trigger
    bool gate = true;
    bool running = false;   // an epoch is counting (or loads at origin)
    bool idle_out = false;  // output while not running
    bool pre_out = false;   // output before origin in the current epoch
    uint64_t origin = 0;    // tick at which the element held n
    bool frozen = false;    // gate low in modes 0 and 4
    uint64_t frozen_e = 0;
    uint64_t edges_base = 0;
    bool start_low = false;  // mode 3: this epoch began with the low half
    bool pending = false;    // modes 2/3: a new count waiting for its moment
    uint32_t pending_n = 0;
    uint64_t pending_tick = 0;
    bool pending_low = false;
    bool write_msb = false;
    uint8_t write_lsb = 0;
    bool read_msb = false;
    bool count_latched = false;
    uint16_t latch = 0;
    bool latch_msb = false;
    bool status_latched = false;
    uint8_t status = 0;
    bool last_line = false;
    uint64_t line_edges = 0;  // rising edges already shown on the line
  };

  uint64_t now_tick() const { return scale_down(clock_.now, input_hz_, clock_.cpu_hz); }
  uint64_t cpu_clocks_for_ticks(uint64_t ticks) const {
    return scale_up(ticks, clock_.cpu_hz, input_hz_);
  }
  void settle(unsigned c, uint64_t t);
  // A two-byte read of the counter has given its first byte only.
  static bool half_read(const Counter& k);
  int64_t elapsed(const Counter& k, uint64_t t) const;  // -1 before origin
  // Position in the waveform: elapsed ticks, plus the high half skipped by a
  // square wave that began low.
  static uint64_t phase(const Counter& k, uint64_t e) {
    return e + (k.start_low ? (uint64_t{k.n} + 1) / 2 : 0);
  }
  bool out_at(const Counter& k, uint64_t t) const;
  uint64_t edges_at(const Counter& k, uint64_t t) const;
  // The output at tick t, the rising edges up to it and the next tick at
  // which the output changes (kNoChange: none), from one look at the epoch.
  struct Look {
    bool out;
    uint64_t edges, next_change;
  };
  static constexpr uint64_t kNoChange = ~uint64_t{0};
  Look look_at(const Counter& k, uint64_t t) const;
  void begin_epoch(Counter& k, uint64_t last_old_tick, uint64_t origin, uint32_t n, bool pre_out);
  void end_epoch(Counter& k, uint64_t t, bool idle_out);
  void load_count(unsigned c);
  uint16_t value_at(const Counter& k, uint64_t t) const;
  uint8_t read_counter(unsigned c);
  void changed(unsigned c);
  void fire(unsigned c);
  template <typename Archive, typename CounterT>
  static void each_field(Archive& a, CounterT& k);

  const Clock& clock_;
  Scheduler& scheduler_;
  uint32_t input_hz_ = Clock::kTimerHz;
  std::array<Counter, 3> counters_{};
  std::array<std::function<void(bool)>, 3> lines_{};
  std::array<std::function<void()>, 3> listeners_{};
  std::array<Scheduler::EventId, 3> events_{};
};

}  // namespace rv785
