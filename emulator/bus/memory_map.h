#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bus/bus.h"
#include "core/state.h"

namespace rv785 {

// What lies at each address of the machine, and the shadow-control port E4h.
//
//   00000h-9FFFFh  RAM, fitted in 16 KB steps from 0; absent memory reads FFh
//   A0000h-BFFFFh  display memory windows, mapped by the video adapters
//   C0000h-DFFFFh  option ROMs loaded from files (FFh where none lies)
//   E0000h-FFFFFh  the 128 KB system ROM (memory disk, firmware at the top)
//                  with a 128 KB shadow RAM behind it
//
// Shadow RAM: reads come from the ROM until the first read of port E4h and
// from the shadow RAM after it; writes reach the shadow RAM only while the
// write path is open (a write to E4h opens it, a read closes it, the value is
// ignored and a read returns FFh). Power-on clears the RAM, closes the path,
// selects the ROM again and leaves the shadow RAM filled with FFh: an update
// lasts until the next power cycle. All of this keeps the direct page pointers of the bus; an
// E4h access remaps the 32 pages of the ROM area.
//
// Injected faults (for tests) put the affected 4 KB pages on a handler:
// stuck bits read back their stuck value whatever was written, and reading any
// byte of the I/O-check segment raises the I/O channel check.
class MemoryMap final : public PortHandler, public Stateful {
 public:
  static constexpr uint16_t kShadowPort = 0xE4;
  static constexpr uint32_t kRamStepKb = 16;
  static constexpr uint32_t kMaxRamKb = 640;
  static constexpr PhysAddr kDisplayFirst = 0xA0000, kDisplayEnd = 0xC0000;
  static constexpr PhysAddr kOptionRomFirst = 0xC0000, kOptionRomEnd = 0xFC000;
  static constexpr PhysAddr kRomBase = 0xE0000;
  static constexpr size_t kRomSize = 0x20000;

  explicit MemoryMap(Bus& bus);
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // RAM size in KB: a multiple of 16 from 16 to 640 (throws std::invalid_argument).
  void set_ram_kb(uint32_t kb);
  uint32_t ram_kb() const { return ram_kb_; }
  std::span<uint8_t> ram() { return {ram_.data(), ram_kb_ * 1024u}; }

  // Clears the ROM to FFh and drops option ROMs (the images are loaded again
  // after this, as at power-on).
  void clear_roms();
  // Copies `image` into the system ROM at `base` (E0000h-FFFFFh).
  void load_rom(PhysAddr base, std::span<const uint8_t> image);
  // An option ROM: 512-byte multiple at a 512-byte boundary inside C0000h-FBFFFh,
  // not overlapping another. One placed at E0000h or above replaces those bytes
  // of the system ROM image, the way the memory disk would carry it.
  void add_option_rom(PhysAddr base, std::span<const uint8_t> image);
  std::span<const uint8_t> rom() const { return rom_; }
  std::span<const uint8_t> shadow() const { return shadow_; }
  std::span<uint8_t> shadow() { return shadow_; }

  // Display windows (page-aligned, inside A0000h-BFFFFh): either plain memory
  // the adapter owns, or a handler for memory with side effects.
  void map_display(PhysAddr base, size_t size, uint8_t* memory);
  void map_display(PhysAddr base, size_t size, MemoryHandler* handler);

  // Faults. Bits set in `mask` read as the matching bits of `value` at `addr`.
  void add_stuck_bits(PhysAddr addr, uint8_t mask, uint8_t value);
  // Reading any byte of 64 KB segment `segment` >> 12 (0000h, 1000h, ... F000h)
  // calls `raise` (the I/O channel check line).
  void set_io_check_segment(std::optional<uint16_t> segment);
  // Called when a write to port E4h opens the shadow RAM's write path (it was
  // closed before).
  void set_shadow_open_listener(std::function<void()> opened) { shadow_opened_ = std::move(opened); }
  void set_io_check_line(std::function<void()> raise) { raise_io_check_ = std::move(raise); }
  void clear_faults();

  bool shadow_selected() const { return shadow_selected_; }
  bool shadow_write_open() const { return shadow_write_open_; }
  void power_on();

  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;

  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  struct Backing {
    const uint8_t* read = nullptr;  // null with no handler: reads FFh
    uint8_t* write = nullptr;       // null: writes dropped
    MemoryHandler* handler = nullptr;
  };
  struct StuckBits {
    PhysAddr addr;
    uint8_t mask, value;
  };
  // Reaches the page's own backing and applies the faults on the way.
  class FaultPages final : public MemoryHandler {
   public:
    explicit FaultPages(MemoryMap& map) : map_(map) {}
    uint8_t read(PhysAddr addr) override;
    void write(PhysAddr addr, uint8_t value) override;
    uint8_t peek(PhysAddr addr) const override;

   private:
    MemoryMap& map_;
  };

  Backing backing_of(size_t page) const;
  bool page_has_fault(size_t page) const;
  void remap(PhysAddr first, PhysAddr end);
  void remap_all() { remap(0, Bus::kAddressMask + 1); }

  Bus& bus_;
  uint32_t ram_kb_ = kMaxRamKb;
  std::vector<uint8_t> ram_;
  std::vector<uint8_t> option_area_;  // C0000h-DFFFFh
  std::vector<std::pair<PhysAddr, size_t>> option_roms_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> shadow_;
  bool shadow_selected_ = false;
  bool shadow_write_open_ = false;
  std::array<Backing, Bus::kPages> display_{};
  std::array<Backing, Bus::kPages> backing_{};  // as mapped under a fault handler
  std::vector<StuckBits> stuck_;
  std::optional<uint16_t> io_check_segment_;
  std::function<void()> raise_io_check_;
  std::function<void()> shadow_opened_;
  FaultPages fault_pages_{*this};
};

}  // namespace rv785
