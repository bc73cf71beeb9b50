#include "devices/pit.h"

namespace rv785 {

namespace {

uint32_t modulus(bool bcd) {
  return bcd ? 10000u : 0x10000u;
}

uint32_t from_bcd(uint16_t v) {
  return (v & 0xF) + ((v >> 4) & 0xF) * 10u + ((v >> 8) & 0xF) * 100u + ((v >> 12) & 0xF) * 1000u;
}

uint16_t to_bcd(uint32_t v) {
  return static_cast<uint16_t>((v % 10) | ((v / 10 % 10) << 4) | ((v / 100 % 10) << 8) |
                               ((v / 1000 % 10) << 12));
}

// A position `e` ticks into an epoch of period n: in the periodic modes (2
// and 3) the whole periods q and the remainder r, found with one division
// (a 32-bit one while the epoch is younger than 2^32 ticks, an hour).
struct Position {
  uint64_t e, q;
  uint32_t r;
};

Position position(uint8_t mode, uint32_t n, uint64_t e) {
  if (mode != 2 && mode != 3) return {e, 0, 0};
  if (e <= 0xFFFFFFFFu) {
    const auto e32 = static_cast<uint32_t>(e);
    return {e, e32 / n, e32 % n};
  }
  return {e, e / n, static_cast<uint32_t>(e % n)};
}

// Output level of an epoch `e` ticks after its load, period n.
bool mode_out(uint8_t mode, uint32_t n, const Position& p) {
  switch (mode) {
    case 0:
    case 1:
      return p.e >= n;
    case 2:
      return n == 1 || p.r != n - 1;
    case 3:
      return p.r < (n + 1) / 2;
    default:
      return p.e != n;  // modes 4 and 5: one tick low at the end of the count
  }
}

// Rising output edges in ticks 1..e of an epoch.
uint64_t mode_edges(uint8_t mode, uint32_t n, const Position& p) {
  switch (mode) {
    case 0:
    case 1:
      return p.e >= n ? 1 : 0;
    case 2:
    case 3:
      return n == 1 ? p.e : p.q;
    default:
      return p.e >= uint64_t{n} + 1 ? 1 : 0;
  }
}

constexpr uint64_t kNoChange = ~uint64_t{0};

// The first e' > e at which the output differs from its level at e.
uint64_t mode_next_change(uint8_t mode, uint32_t n, const Position& p) {
  const uint64_t e = p.e;
  switch (mode) {
    case 0:
    case 1:
      return e < n ? n : kNoChange;
    case 2:
      if (n == 1) return kNoChange;
      return p.r < n - 1 ? e + (n - 1 - p.r) : e + 1;
    case 3: {
      const uint32_t high = (n + 1) / 2;
      if (n == 1) return kNoChange;
      return p.r < high ? e + (high - p.r) : e + (n - p.r);
    }
    default:
      if (e < n) return n;
      if (e == n) return e + 1;
      return kNoChange;
  }
}

bool mode_out(uint8_t mode, uint32_t n, uint64_t e) {
  return mode_out(mode, n, position(mode, n, e));
}
uint64_t mode_edges(uint8_t mode, uint32_t n, uint64_t e) {
  return mode_edges(mode, n, position(mode, n, e));
}
uint64_t mode_next_change(uint8_t mode, uint32_t n, uint64_t e) {
  return mode_next_change(mode, n, position(mode, n, e));
}

}  // namespace

Pit::Pit(const Clock& clock, Scheduler& scheduler) : clock_(clock), scheduler_(scheduler) {
  for (unsigned c = 0; c < 3; ++c)
    events_[c] = scheduler_.add_event("timer output " + std::to_string(c), [this, c] { fire(c); });
  power_on();
}

void Pit::power_on() {
  for (unsigned c = 0; c < 3; ++c) {
    const bool gate = counters_[c].gate;
    counters_[c] = Counter{};
    counters_[c].gate = gate;
    scheduler_.cancel(events_[c]);
    changed(c);
  }
}

void Pit::set_output_line(unsigned c, std::function<void(bool)> line) {
  lines_[c] = std::move(line);
  counters_[c].last_line = output(c);
  counters_[c].line_edges = rising_edges(c);
  if (lines_[c]) lines_[c](counters_[c].last_line);
  changed(c);
}

void Pit::set_change_listener(unsigned c, std::function<void()> changed) {
  listeners_[c] = std::move(changed);
}

int64_t Pit::elapsed(const Counter& k, uint64_t t) const {
  if (k.frozen) return static_cast<int64_t>(k.frozen_e);
  if (t < k.origin) return -1;
  return static_cast<int64_t>(t - k.origin);
}

bool Pit::out_at(const Counter& k, uint64_t t) const {
  if (!k.running) return k.idle_out;
  const int64_t e = elapsed(k, t);
  return e < 0 ? k.pre_out : mode_out(k.mode, k.n, phase(k, static_cast<uint64_t>(e)));
}

uint64_t Pit::edges_at(const Counter& k, uint64_t t) const {
  if (!k.running) return k.edges_base;
  const int64_t e = elapsed(k, t);
  if (e < 0) return k.edges_base;
  const uint64_t p = phase(k, static_cast<uint64_t>(e));
  // Edges before the epoch's own start do not count (the skipped high half has none).
  return k.edges_base + mode_edges(k.mode, k.n, p) - mode_edges(k.mode, k.n, phase(k, 0));
}

Pit::Look Pit::look_at(const Counter& k, uint64_t t) const {
  Look l{k.running ? k.pre_out : k.idle_out, k.edges_base, kNoChange};
  const int64_t e = k.running ? elapsed(k, t) : -1;
  if (e >= 0) {
    // One position serves the level, the edges and the next change.
    const uint64_t skipped = phase(k, 0);
    const Position p = position(k.mode, k.n, phase(k, static_cast<uint64_t>(e)));
    l.out = mode_out(k.mode, k.n, p);
    // Edges before the epoch's own start do not count (the skipped high half has none).
    l.edges += mode_edges(k.mode, k.n, p) - (skipped ? mode_edges(k.mode, k.n, skipped) : 0);
    if (!k.frozen) {
      const uint64_t d = mode_next_change(k.mode, k.n, p);
      if (d != kNoChange) l.next_change = k.origin + (d - skipped);
    }
  } else if (k.running && !k.frozen && k.pre_out != mode_out(k.mode, k.n, phase(k, 0))) {
    l.next_change = k.origin;
  } else if (k.running && !k.frozen) {
    const uint64_t skipped = phase(k, 0);
    const uint64_t d = mode_next_change(k.mode, k.n, skipped);
    if (d != kNoChange) l.next_change = k.origin + (d - skipped);
  }
  if (k.pending && k.pending_tick < l.next_change) l.next_change = k.pending_tick;
  return l;
}

void Pit::begin_epoch(Counter& k, uint64_t last_old_tick, uint64_t origin, uint32_t n,
                      bool pre_out) {
  if (k.running) k.edges_base = edges_at(k, last_old_tick);
  k.running = true;
  k.frozen = false;
  k.start_low = false;
  k.origin = origin;
  k.n = n;
  k.pre_out = pre_out;
}

void Pit::end_epoch(Counter& k, uint64_t t, bool idle_out) {
  if (k.running) k.edges_base = edges_at(k, t);
  k.running = false;
  k.frozen = false;
  k.pending = false;
  k.idle_out = idle_out;
}

void Pit::settle(unsigned c, uint64_t t) {
  Counter& k = counters_[c];
  if (k.pending && t >= k.pending_tick) {
    k.pending = false;
    const bool pre_out = out_at(k, k.pending_tick - 1);
    begin_epoch(k, k.pending_tick, k.pending_tick, k.pending_n, pre_out);
    k.start_low = k.pending_low;
  }
}

uint16_t Pit::value_at(const Counter& k, uint64_t t) const {
  const uint32_t m = modulus(k.bcd);
  uint64_t v;
  const int64_t se = k.running ? elapsed(k, t) : -1;
  if (se < 0) {
    v = k.bcd ? from_bcd(k.reg) : k.reg;
  } else {
    const uint64_t e = phase(k, static_cast<uint64_t>(se));
    const uint64_t n = k.n;
    switch (k.mode) {
      case 2:
        v = n - e % n;
        break;
      case 3: {
        const uint64_t high = (n + 1) / 2, r = e % n;
        const uint64_t start = (n & 1) ? n - 1 : n;
        const uint64_t step = r < high ? r : r - high;
        v = start > 2 * step ? start - 2 * step : 0;
        break;
      }
      default:
        v = (n + m - e % m) % m;
        break;
    }
    v %= m;
  }
  return k.bcd ? to_bcd(static_cast<uint32_t>(v)) : static_cast<uint16_t>(v);
}

bool Pit::output(unsigned c) {
  const uint64_t t = now_tick();
  settle(c, t);
  return out_at(counters_[c], t);
}

uint64_t Pit::rising_edges(unsigned c) {
  const uint64_t t = now_tick();
  settle(c, t);
  return edges_at(counters_[c], t);
}

uint16_t Pit::count(unsigned c) {
  const uint64_t t = now_tick();
  settle(c, t);
  return value_at(counters_[c], t);
}

Pit::Wave Pit::wave(unsigned c) {
  const uint64_t t = now_tick();
  settle(c, t);
  const Counter& k = counters_[c];
  if (k.running && !k.frozen && (k.mode == 2 || k.mode == 3) && k.n > 1) return {k.n, true};
  return {0, out_at(k, t)};
}

void Pit::set_gate(unsigned c, bool level) {
  Counter& k = counters_[c];
  if (k.gate == level) return;
  const uint64_t t = now_tick();
  settle(c, t);
  k.gate = level;
  switch (k.mode) {
    case 0:
    case 4:
      if (!k.running) break;
      if (!level) {
        const int64_t e = elapsed(k, t);
        k.frozen_e = e < 0 ? 0 : static_cast<uint64_t>(e);
        k.frozen = true;
      } else {
        k.frozen = false;
        k.origin = t - k.frozen_e;
      }
      break;
    case 1:
    case 5:
      if (level && k.next_n) begin_epoch(k, t, t + 1, k.next_n, out_at(k, t));
      break;
    default:  // 2, 3: low stops the count and drives the output high; high reloads
      if (!level) {
        if (k.running) end_epoch(k, t, true);
        k.idle_out = true;
      } else if (k.next_n) {
        begin_epoch(k, t, t + 1, k.next_n, true);
      }
      break;
  }
  changed(c);
}

void Pit::load_count(unsigned c) {
  Counter& k = counters_[c];
  const uint64_t t = now_tick();
  settle(c, t);
  uint32_t n = k.bcd ? from_bcd(k.reg) : k.reg;
  if (n == 0) n = modulus(k.bcd);
  k.next_n = n;
  switch (k.mode) {
    case 0:
      k.idle_out = false;
      if (k.running) end_epoch(k, t, false);
      begin_epoch(k, t, t + 1, n, false);
      if (!k.gate) {
        k.frozen = true;
        k.frozen_e = 0;
      }
      break;
    case 1:
    case 5:
      break;  // waits for a gate trigger
    case 4:
      begin_epoch(k, t, t + 1, n, true);
      if (!k.gate) {
        k.frozen = true;
        k.frozen_e = 0;
      }
      break;
    default:
      if (!k.gate) break;
      if (!k.running) {
        begin_epoch(k, t, t + 1, n, true);
        break;
      }
      k.pending = true;
      k.pending_n = n;
      k.pending_low = false;
      if (const int64_t e = elapsed(k, t); e < 0) {
        k.pending_tick = k.origin;  // the old count never got loaded: replaced
      } else if (k.mode == 2 || k.n == 1) {
        k.pending_tick = k.origin + (static_cast<uint64_t>(e) / k.n + 1) * k.n;
      } else {  // mode 3: the next output change ends the half cycle
        const uint64_t p = phase(k, static_cast<uint64_t>(e));
        const uint64_t change = mode_next_change(3, k.n, p);
        k.pending_tick = k.origin + (change - phase(k, 0));
        k.pending_low = change % k.n != 0;  // the high half ended: the new count starts low
      }
      break;
  }
  changed(c);
}

namespace {
constexpr HardwareRule kReadOnTheFly{
    "8253", "counter read without a latch while it counts",
    "Intel 8253 data sheet, Read Operations: for a simple read \"the CLK input of the "
    "selected counter must be inhibited by using either the GATE input or external logic. "
    "Otherwise, the count may be in the process of changing when it is read, giving an "
    "undefined result\"; the Counter Latch Command reads a running counter."};
constexpr HardwareRule kHalfAccess{
    "8253", "counter programmed in the middle of a two-byte read or write of it",
    "Intel 8253 data sheet, Read Operations: \"if two bytes are programmed to be read, then "
    "two bytes must be read before any loading WR command can be sent to the same "
    "counter\"; and a count's two bytes belong together: a control word written between "
    "them loses the first one."};
constexpr const HardwareRule* kRules[] = {&kReadOnTheFly, &kHalfAccess};
}  // namespace

std::span<const HardwareRule* const> Pit::hardware_rules() {
  return kRules;
}

uint8_t Pit::read_counter(unsigned c) {
  Counter& k = counters_[c];
  if (k.status_latched) {
    k.status_latched = false;
    return k.status;
  }
  uint16_t value;
  bool* msb_next;
  if (k.count_latched) {
    value = k.latch;
    msb_next = &k.latch_msb;
  } else {
    // The gate holds the count in modes 0, 2, 3 and 4; in 1 and 5 it only triggers.
    const bool held = !k.gate && k.mode != 1 && k.mode != 5;
    if (k.running && !held) broke(kReadOnTheFly);
    value = count(c);
    msb_next = &k.read_msb;
  }
  uint8_t byte;
  switch (k.rw) {
    case 1:
      byte = static_cast<uint8_t>(value);
      k.count_latched = false;
      break;
    case 2:
      byte = static_cast<uint8_t>(value >> 8);
      k.count_latched = false;
      break;
    default:
      byte = *msb_next ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
      if (*msb_next) k.count_latched = false;
      *msb_next = !*msb_next;
      break;
  }
  return byte;
}

uint8_t Pit::in(uint16_t port) {
  const unsigned c = port - kFirstPort;
  if (c >= 3) return 0xFF;  // the control register cannot be read
  return read_counter(c);
}

bool Pit::half_read(const Counter& k) {
  return k.rw == 3 && (k.count_latched ? k.latch_msb : k.read_msb);
}

void Pit::out(uint16_t port, uint8_t value) {
  const unsigned c = port - kFirstPort;
  if (c < 3) {
    Counter& k = counters_[c];
    if (half_read(k)) broke(kHalfAccess);
    switch (k.rw) {
      case 1:
        k.reg = value;
        break;
      case 2:
        k.reg = static_cast<uint16_t>(value << 8);
        break;
      default:
        if (!k.write_msb) {
          k.write_lsb = value;
          k.write_msb = true;
          if (k.mode == 0 && k.running) {  // the first byte stops the count, output low
            end_epoch(k, now_tick(), false);
            changed(c);
          }
          return;
        }
        k.write_msb = false;
        k.reg = static_cast<uint16_t>(k.write_lsb | (value << 8));
        break;
    }
    load_count(c);
    return;
  }
  const unsigned sel = value >> 6;
  if (sel == 3) {  // read-back: bit 5 clear latches counts, bit 4 clear latches status
    for (unsigned i = 0; i < 3; ++i) {
      if (!(value & (2u << i))) continue;
      Counter& k = counters_[i];
      const uint64_t t = now_tick();
      settle(i, t);
      if (!(value & 0x20) && !k.count_latched) {
        k.latch = value_at(k, t);
        k.count_latched = true;
        k.latch_msb = false;
      }
      if (!(value & 0x10) && !k.status_latched) {
        const bool null_count = !k.running || (!k.frozen && t < k.origin) || k.pending;
        k.status = static_cast<uint8_t>((out_at(k, t) ? 0x80 : 0) | (null_count ? 0x40 : 0) |
                                        (k.rw << 4) | (k.mode << 1) | (k.bcd ? 1 : 0));
        k.status_latched = true;
      }
    }
    return;
  }
  Counter& k = counters_[sel];
  const unsigned rw = (value >> 4) & 3;
  if (rw != 0 && (k.write_msb || half_read(k))) broke(kHalfAccess);
  if (rw == 0) {  // counter latch
    if (!k.count_latched) {
      k.latch = count(sel);
      k.count_latched = true;
      k.latch_msb = false;
    }
    return;
  }
  const uint64_t t = now_tick();
  settle(sel, t);
  uint8_t mode = (value >> 1) & 7;
  if (mode > 5) mode &= 3;
  end_epoch(k, t, mode != 0);
  k.mode = mode;
  k.rw = static_cast<uint8_t>(rw);
  k.bcd = value & 1;
  k.write_msb = k.read_msb = false;
  k.count_latched = k.status_latched = false;
  k.next_n = 0;
  changed(sel);
}

void Pit::changed(unsigned c) {
  Counter& k = counters_[c];
  if (lines_[c]) {
    const uint64_t t = now_tick();
    settle(c, t);
    const Look l = look_at(k, t);
    if (l.edges > k.line_edges && l.out == k.last_line) {
      // A whole pulse passed since the last look (an instruction ran past it).
      lines_[c](!l.out);
      lines_[c](l.out);
    } else if (l.out != k.last_line) {
      lines_[c](l.out);
    }
    k.last_line = l.out;
    k.line_edges = l.edges;
    if (l.next_change == kNoChange)
      scheduler_.cancel(events_[c]);
    else
      scheduler_.schedule(events_[c], cpu_clocks_for_ticks(l.next_change));
  }
  if (listeners_[c]) listeners_[c]();
}

void Pit::fire(unsigned c) {
  changed(c);
}

// Every field by name (the struct has padding, which must not reach the bytes).
template <typename Archive, typename CounterT>
void Pit::each_field(Archive& a, CounterT& k) {
  a(k.mode), a(k.rw), a(k.bcd), a(k.reg), a(k.n), a(k.next_n), a(k.gate), a(k.running);
  a(k.idle_out), a(k.pre_out), a(k.origin), a(k.frozen), a(k.frozen_e), a(k.edges_base);
  a(k.start_low), a(k.pending), a(k.pending_n), a(k.pending_tick), a(k.pending_low);
  a(k.write_msb), a(k.write_lsb);
  a(k.read_msb), a(k.count_latched), a(k.latch), a(k.latch_msb), a(k.status_latched);
  a(k.status), a(k.last_line), a(k.line_edges);
}

void Pit::save_state(StateWriter& out) const {
  out.tag("PIT ");
  auto put = [&out](const auto& field) { out.put(field); };
  for (const Counter& k : counters_) each_field(put, k);
}

void Pit::load_state(StateReader& in) {
  in.tag("PIT ");
  auto get = [&in](auto& field) { in.get(field); };
  // The IRQ line's level is restored with the interrupt controller.
  for (Counter& k : counters_) each_field(get, k);
}

}  // namespace rv785
