#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace rv785 {

using PhysAddr = uint32_t;

// A memory region that needs more than plain bytes (display memory with side
// effects, injected faults, absent memory). Reached only for pages that have no
// direct pointer.
class MemoryHandler {
 public:
  virtual ~MemoryHandler() = default;
  virtual uint8_t read(PhysAddr addr) = 0;
  virtual void write(PhysAddr addr, uint8_t value) = 0;
  // The byte read() would return now, with none of its side effects: for
  // whatever only looks at memory (traces, reports, the test harness).
  virtual uint8_t peek(PhysAddr addr) const = 0;
};

// A device that owns a range of I/O ports. The machine's bus is 8 bits wide:
// a 16-bit access is two byte accesses, low port first.
class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
};

struct PortAccess {
  uint64_t time;  // CPU clocks
  uint16_t port;
  uint8_t value;
  bool is_write;
};

// The 1 MB address space and the 64 K port space. Memory is mapped in 4 KB
// pages: a page either has direct read/write pointers (RAM, ROM, shadow RAM;
// the hot path is one table look-up and one load) or goes to a handler.
class Bus {
 public:
  static constexpr PhysAddr kAddressMask = 0xFFFFF;
  static constexpr unsigned kPageShift = 12;
  static constexpr PhysAddr kPageSize = 1u << kPageShift;
  static constexpr size_t kPages = (kAddressMask + 1) >> kPageShift;

  Bus();

  // The direct pointers of the page holding `addr`, or null for a page served
  // by a handler (or, for writes, a read-only page). The CPU uses them for
  // instruction fetch and for word accesses inside one page.
  const uint8_t* read_page(PhysAddr addr) const {
    return read_page_[(addr & kAddressMask) >> kPageShift];
  }
  uint8_t* write_page(PhysAddr addr) const {
    return write_page_[(addr & kAddressMask) >> kPageShift];
  }
  uint8_t read8(PhysAddr addr) {
    addr &= kAddressMask;
    const uint8_t* page = read_page_[addr >> kPageShift];
    if (page) [[likely]]
      return page[addr & (kPageSize - 1)];
    return handler_[addr >> kPageShift]->read(addr);
  }
  void write8(PhysAddr addr, uint8_t value) {
    addr &= kAddressMask;
    uint8_t* page = write_page_[addr >> kPageShift];
    if (page) [[likely]] {
      page[addr & (kPageSize - 1)] = value;
      return;
    }
    handler_[addr >> kPageShift]->write(addr, value);
  }
  // Word accesses are two byte accesses; the second address wraps at 1 MB.
  uint16_t read16(PhysAddr addr) {
    return static_cast<uint16_t>(read8(addr) | (read8(addr + 1) << 8));
  }
  void write16(PhysAddr addr, uint16_t value) {
    write8(addr, static_cast<uint8_t>(value));
    write8(addr + 1, static_cast<uint8_t>(value >> 8));
  }

  // Looking without touching: the bytes read8() and read16() would return, but
  // a page on a handler is asked through MemoryHandler::peek, so no injected
  // fault raises the I/O channel check and no device sees an access. RAM,
  // display memory, option ROMs and the ROM or shadow RAM (whichever is
  // selected) read as the CPU would see them. Addresses wrap at 1 MB.
  uint8_t peek8(PhysAddr addr) const {
    addr &= kAddressMask;
    const uint8_t* page = read_page_[addr >> kPageShift];
    if (page) [[likely]]
      return page[addr & (kPageSize - 1)];
    return handler_[addr >> kPageShift]->peek(addr);
  }
  uint16_t peek16(PhysAddr addr) const {
    return static_cast<uint16_t>(peek8(addr) | (peek8(addr + 1) << 8));
  }
  // Fills `out` with the bytes from `addr` on.
  void peek(PhysAddr addr, std::span<uint8_t> out) const {
    for (size_t i = 0; i < out.size(); ++i) out[i] = peek8(addr + static_cast<PhysAddr>(i));
  }

  // A polling loop makes port accesses all the time: they are one handler
  // call, inline, with the port log and the watches (when set) out of line.
  uint8_t in8(uint16_t port) {
    PortHandler* h = ports_[port];
    const uint8_t value = h ? h->in(port) : 0xFF;
    if (observed_) [[unlikely]]
      observe(port, value, false);
    return value;
  }
  void out8(uint16_t port, uint8_t value) {
    if (log_ports_) [[unlikely]]
      log_port(port, value, true);
    if (PortHandler* h = ports_[port]) h->out(port, value);
    if (any_watch_) [[unlikely]]
      watch({now_ ? *now_ : 0, port, value, true});
  }
  uint16_t in16(uint16_t port) {
    uint8_t lo = in8(port);
    return static_cast<uint16_t>(lo | (in8(static_cast<uint16_t>(port + 1)) << 8));
  }
  void out16(uint16_t port, uint16_t value) {
    out8(port, static_cast<uint8_t>(value));
    out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }

  // Mapping. `base` and `size` are multiples of kPageSize. A null write pointer
  // makes the pages read-only (writes are dropped); a null read pointer makes
  // them read FFh.
  void map_direct(PhysAddr base, size_t size, const uint8_t* read, uint8_t* write);
  void map_handler(PhysAddr base, size_t size, MemoryHandler* handler);
  void unmap(PhysAddr base, size_t size);  // absent: reads FFh, writes ignored
  void map_ports(uint16_t first, uint16_t last, PortHandler* handler);
  // The device that claimed a port, or null.
  PortHandler* port_handler(uint16_t port) const { return ports_[port]; }
  // Counts the changes of the memory map (every map_direct, map_handler and
  // unmap): the CPU's fetch window, which reads a page through its direct
  // pointer, is valid only while this stays what it was when the window opened.
  uint64_t map_generation() const { return map_generation_; }

  // The port log records every port access while enabled (tests read it).
  void set_port_log(bool enabled) {
    log_ports_ = enabled;
    observed_ = log_ports_ || any_watch_;
  }
  const std::vector<PortAccess>& port_log() const { return port_log_; }
  void clear_port_log() { port_log_.clear(); }

  // Called after every port access while set (the debugger's port
  // breakpoints); a read reports the value the device answered.
  void set_port_watch(std::function<void(const PortAccess&)> watch) {
    port_watch_ = std::move(watch);
    any_watch_ = port_watch_ || machine_watch_;
    observed_ = log_ports_ || any_watch_;
  }
  // A second watch, the machine's own (its faults waiting for a port access),
  // called after the first; the two are set independently.
  void set_machine_port_watch(std::function<void(const PortAccess&)> watch) {
    machine_watch_ = std::move(watch);
    any_watch_ = port_watch_ || machine_watch_;
    observed_ = log_ports_ || any_watch_;
  }

  // Set by the machine so that the port log carries virtual time.
  void set_time_source(const uint64_t* now) { now_ = now; }

 private:
  std::array<const uint8_t*, kPages> read_page_{};
  std::array<uint8_t*, kPages> write_page_{};
  [[gnu::noinline]] void watch(const PortAccess& access);
  [[gnu::noinline]] void log_port(uint16_t port, uint8_t value, bool is_write);
  [[gnu::noinline]] void observe(uint16_t port, uint8_t value, bool is_write);

  std::array<MemoryHandler*, kPages> handler_{};
  std::vector<PortHandler*> ports_;  // 65536 entries, nullptr = unclaimed
  bool log_ports_ = false;
  std::vector<PortAccess> port_log_;
  std::function<void(const PortAccess&)> port_watch_, machine_watch_;
  bool any_watch_ = false;
  bool observed_ = false;  // the log or a watch is on
  const uint64_t* now_ = nullptr;
  uint64_t map_generation_ = 0;
};

}  // namespace rv785
