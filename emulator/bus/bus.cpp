#include "bus/bus.h"

#include <cassert>

namespace rv785 {

namespace {

// Reads of absent memory see a floating bus (FFh); writes vanish.
class AbsentMemory final : public MemoryHandler {
 public:
  uint8_t read(PhysAddr) override { return 0xFF; }
  void write(PhysAddr, uint8_t) override {}
  uint8_t peek(PhysAddr) const override { return 0xFF; }
};

AbsentMemory absent_memory;

const uint8_t* ff_page() {
  static const std::array<uint8_t, Bus::kPageSize> page = [] {
    std::array<uint8_t, Bus::kPageSize> p{};
    p.fill(0xFF);
    return p;
  }();
  return page.data();
}

}  // namespace

Bus::Bus() : ports_(0x10000, nullptr) {
  unmap(0, kAddressMask + 1);
}

void Bus::map_direct(PhysAddr base, size_t size, const uint8_t* read, uint8_t* write) {
  assert(base % kPageSize == 0 && size % kPageSize == 0);
  ++map_generation_;
  for (size_t off = 0; off < size; off += kPageSize) {
    size_t page = (base + off) >> kPageShift;
    read_page_[page] = read ? read + off : ff_page();
    write_page_[page] = write ? write + off : nullptr;
    handler_[page] = &absent_memory;  // catches writes to read-only pages
  }
}

void Bus::map_handler(PhysAddr base, size_t size, MemoryHandler* handler) {
  assert(base % kPageSize == 0 && size % kPageSize == 0);
  ++map_generation_;
  for (size_t off = 0; off < size; off += kPageSize) {
    size_t page = (base + off) >> kPageShift;
    read_page_[page] = nullptr;
    write_page_[page] = nullptr;
    handler_[page] = handler;
  }
}

void Bus::unmap(PhysAddr base, size_t size) {
  map_direct(base, size, nullptr, nullptr);
}

void Bus::map_ports(uint16_t first, uint16_t last, PortHandler* handler) {
  for (uint32_t p = first; p <= last; ++p) ports_[p] = handler;
}

void Bus::observe(uint16_t port, uint8_t value, bool is_write) {
  if (log_ports_) log_port(port, value, is_write);
  if (any_watch_) watch({now_ ? *now_ : 0, port, value, is_write});
}

void Bus::watch(const PortAccess& access) {
  if (port_watch_) port_watch_(access);
  if (machine_watch_) machine_watch_(access);
}

void Bus::log_port(uint16_t port, uint8_t value, bool is_write) {
  port_log_.push_back({now_ ? *now_ : 0, port, value, is_write});
}

}  // namespace rv785
