#include "bus/memory_map.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace rv785 {

namespace {

constexpr size_t page_of(PhysAddr addr) {
  return addr >> Bus::kPageShift;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05Xh", v);
  return buf;
}

}  // namespace

MemoryMap::MemoryMap(Bus& bus)
    : bus_(bus),
      ram_(kMaxRamKb * 1024u, 0),
      option_area_(kRomBase - kOptionRomFirst, 0xFF),
      rom_(kRomSize, 0xFF),
      shadow_(kRomSize, 0xFF) {
  bus_.map_ports(kShadowPort, kShadowPort, this);
  remap_all();
}

void MemoryMap::set_ram_kb(uint32_t kb) {
  if (kb < kRamStepKb || kb > kMaxRamKb || kb % kRamStepKb != 0)
    throw std::invalid_argument("memory size must be a multiple of 16 KB from 16 to 640 KB, not " +
                                std::to_string(kb) + " KB");
  ram_kb_ = kb;
  remap(0, kDisplayFirst);
}

void MemoryMap::clear_roms() {
  std::fill(rom_.begin(), rom_.end(), 0xFF);
  std::fill(option_area_.begin(), option_area_.end(), 0xFF);
  option_roms_.clear();
  remap(kOptionRomFirst, Bus::kAddressMask + 1);
}

void MemoryMap::load_rom(PhysAddr base, std::span<const uint8_t> image) {
  if (base < kRomBase || image.size() > (Bus::kAddressMask + 1) - base)
    throw std::invalid_argument("a system ROM image of " + std::to_string(image.size()) +
                                " bytes does not fit at " + hex(base));
  std::copy(image.begin(), image.end(), rom_.begin() + (base - kRomBase));
}

void MemoryMap::add_option_rom(PhysAddr base, std::span<const uint8_t> image) {
  const size_t size = image.size();
  if (size == 0 || size % 512 != 0 || base % 512 != 0 || base < kOptionRomFirst ||
      base >= kOptionRomEnd || size > kOptionRomEnd - base)
    throw std::invalid_argument(
        "an option ROM must be a multiple of 512 bytes at a 512-byte "
        "boundary inside C0000h-FBFFFh (" +
        std::to_string(size) + " bytes at " + hex(base) + ")");
  for (auto [b, s] : option_roms_)
    if (base < b + s && b < base + size)
      throw std::invalid_argument("the option ROM at " + hex(base) + " overlaps the one at " +
                                  hex(b));
  option_roms_.emplace_back(base, size);
  if (base >= kRomBase) {
    std::copy(image.begin(), image.end(), rom_.begin() + (base - kRomBase));
  } else {
    const size_t in_area = std::min<size_t>(size, kRomBase - base);
    std::copy_n(image.begin(), in_area, option_area_.begin() + (base - kOptionRomFirst));
    if (in_area < size)
      std::copy(image.begin() + static_cast<std::ptrdiff_t>(in_area), image.end(), rom_.begin());
  }
  remap(base & ~(Bus::kPageSize - 1),
        std::min<PhysAddr>(kRomBase, base + static_cast<PhysAddr>(size) + Bus::kPageSize));
}

void MemoryMap::map_display(PhysAddr base, size_t size, uint8_t* memory) {
  if (base < kDisplayFirst || base % Bus::kPageSize || size % Bus::kPageSize ||
      size > kDisplayEnd - base)
    throw std::invalid_argument("a display window must be page-aligned inside A0000h-BFFFFh");
  for (PhysAddr off = 0; off < size; off += Bus::kPageSize)
    display_[page_of(base + off)] = {memory + off, memory + off, nullptr};
  remap(base, base + static_cast<PhysAddr>(size));
}

void MemoryMap::map_display(PhysAddr base, size_t size, MemoryHandler* handler) {
  if (base < kDisplayFirst || base % Bus::kPageSize || size % Bus::kPageSize ||
      size > kDisplayEnd - base)
    throw std::invalid_argument("a display window must be page-aligned inside A0000h-BFFFFh");
  for (PhysAddr off = 0; off < size; off += Bus::kPageSize)
    display_[page_of(base + off)] = {nullptr, nullptr, handler};
  remap(base, base + static_cast<PhysAddr>(size));
}

void MemoryMap::add_stuck_bits(PhysAddr addr, uint8_t mask, uint8_t value) {
  addr &= Bus::kAddressMask;
  stuck_.push_back({addr, mask, static_cast<uint8_t>(value & mask)});
  remap(addr & ~(Bus::kPageSize - 1), (addr & ~(Bus::kPageSize - 1)) + Bus::kPageSize);
}

void MemoryMap::set_io_check_segment(std::optional<uint16_t> segment) {
  if (segment && (*segment & 0x0FFF))
    throw std::invalid_argument("the I/O-check segment must be one of 0000h, 1000h, ... F000h");
  io_check_segment_ = segment;
  remap_all();
}

void MemoryMap::clear_faults() {
  stuck_.clear();
  io_check_segment_.reset();
  remap_all();
}

void MemoryMap::power_on() {
  // A power cycle loses what RAM held (a warm-boot flag left in it must not
  // make the next cold start look warm); it comes back cleared.
  std::fill(ram_.begin(), ram_.end(), 0);
  shadow_selected_ = false;
  shadow_write_open_ = false;
  std::fill(shadow_.begin(), shadow_.end(), 0xFF);
  remap(kRomBase, Bus::kAddressMask + 1);
}

uint8_t MemoryMap::in(uint16_t) {
  shadow_write_open_ = false;
  shadow_selected_ = true;
  remap(kRomBase, Bus::kAddressMask + 1);
  return 0xFF;
}

void MemoryMap::out(uint16_t, uint8_t) {
  const bool opens = !shadow_write_open_;
  shadow_write_open_ = true;
  remap(kRomBase, Bus::kAddressMask + 1);
  if (opens && shadow_opened_) shadow_opened_();
}

MemoryMap::Backing MemoryMap::backing_of(size_t page) const {
  const PhysAddr addr = static_cast<PhysAddr>(page) << Bus::kPageShift;
  if (addr < kDisplayFirst) {
    if (addr >= ram_kb_ * 1024u) return {};
    auto* p = const_cast<uint8_t*>(ram_.data()) + addr;
    return {p, p, nullptr};
  }
  if (addr < kDisplayEnd) return display_[page];
  if (addr < kRomBase) {
    const PhysAddr off = addr - kOptionRomFirst;
    return {option_area_.data() + off, nullptr, nullptr};
  }
  const PhysAddr off = addr - kRomBase;
  auto* shadow = const_cast<uint8_t*>(shadow_.data()) + off;
  return {shadow_selected_ ? shadow : rom_.data() + off, shadow_write_open_ ? shadow : nullptr,
          nullptr};
}

bool MemoryMap::page_has_fault(size_t page) const {
  if (io_check_segment_ && (page >> 4) == (*io_check_segment_ >> 12)) return true;
  return std::any_of(stuck_.begin(), stuck_.end(),
                     [page](const StuckBits& s) { return page_of(s.addr) == page; });
}

void MemoryMap::remap(PhysAddr first, PhysAddr end) {
  for (size_t page = page_of(first); page < page_of(end - 1) + 1 && page < Bus::kPages; ++page) {
    const PhysAddr base = static_cast<PhysAddr>(page) << Bus::kPageShift;
    Backing b = backing_of(page);
    const bool has_fault = page_has_fault(page);
    // A display page no adapter registered here is left as it is on the bus
    // (an adapter a test attached to the bus directly keeps its memory).
    if (base >= kDisplayFirst && base < kDisplayEnd && !b.read && !b.write && !b.handler &&
        !has_fault)
      continue;
    if (has_fault) {
      backing_[page] = b;
      bus_.map_handler(base, Bus::kPageSize, &fault_pages_);
    } else if (b.handler) {
      bus_.map_handler(base, Bus::kPageSize, b.handler);
    } else {
      bus_.map_direct(base, Bus::kPageSize, b.read, b.write);
    }
  }
}

uint8_t MemoryMap::FaultPages::peek(PhysAddr addr) const {
  const Backing& b = map_.backing_[page_of(addr)];
  const PhysAddr off = addr & (Bus::kPageSize - 1);
  uint8_t value = b.handler ? b.handler->peek(addr) : b.read ? b.read[off] : 0xFF;
  for (const auto& s : map_.stuck_)
    if (s.addr == addr) value = static_cast<uint8_t>((value & ~s.mask) | s.value);
  return value;
}

uint8_t MemoryMap::FaultPages::read(PhysAddr addr) {
  const Backing& b = map_.backing_[page_of(addr)];
  const PhysAddr off = addr & (Bus::kPageSize - 1);
  uint8_t value = b.handler ? b.handler->read(addr) : b.read ? b.read[off] : 0xFF;
  for (const auto& s : map_.stuck_)
    if (s.addr == addr) value = static_cast<uint8_t>((value & ~s.mask) | s.value);
  if (map_.io_check_segment_ && (addr >> 16) == (*map_.io_check_segment_ >> 12) &&
      map_.raise_io_check_)
    map_.raise_io_check_();
  return value;
}

void MemoryMap::FaultPages::write(PhysAddr addr, uint8_t value) {
  const Backing& b = map_.backing_[page_of(addr)];
  if (b.handler)
    b.handler->write(addr, value);
  else if (b.write)
    b.write[addr & (Bus::kPageSize - 1)] = value;
}

void MemoryMap::save_state(StateWriter& out) const {
  out.tag("MEMO");
  out.put(ram_kb_);
  out.put_bytes(ram_);
  out.put_bytes(option_area_);
  out.put_bytes(rom_);
  out.put_bytes(shadow_);
  out.put(shadow_selected_);
  out.put(shadow_write_open_);
}

void MemoryMap::load_state(StateReader& in) {
  in.tag("MEMO");
  if (in.get<uint32_t>() != ram_kb_)
    throw SnapshotError("snapshot was taken on a machine with another memory size");
  in.get_bytes(ram_);
  in.get_bytes(option_area_);
  in.get_bytes(rom_);
  in.get_bytes(shadow_);
  in.get(shadow_selected_);
  in.get(shadow_write_open_);
  remap_all();
}

}  // namespace rv785
