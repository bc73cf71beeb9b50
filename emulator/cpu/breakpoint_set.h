#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/bus.h"

namespace rv785 {

// Linear addresses where a run stops before executing the instruction there:
// one bit for each byte of the 1 MB space, so the CPU's check is one load,
// and a count for each 4 KB page, so that code on a page without one runs
// without the check.
class BreakpointSet {
 public:
  BreakpointSet() : bits_((Bus::kAddressMask + 1) / 64, 0) {}

  // Adds an address (wrapped at 1 MB); true if it was not there yet.
  bool add(uint32_t linear) {
    uint64_t& word = bits_[index(linear)];
    const uint64_t bit = mask(linear);
    if (word & bit) return false;
    word |= bit;
    ++count_;
    ++page_count_[page(linear)];
    return true;
  }
  // Removes an address; true if it was there.
  bool remove(uint32_t linear) {
    uint64_t& word = bits_[index(linear)];
    const uint64_t bit = mask(linear);
    if (!(word & bit)) return false;
    word &= ~bit;
    --count_;
    --page_count_[page(linear)];
    return true;
  }
  bool contains(uint32_t linear) const { return bits_[index(linear)] & mask(linear); }
  // Whether the 4 KB page holding `linear` holds an address of the set.
  bool page_has(uint32_t linear) const { return page_count_[page(linear)] != 0; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  static size_t index(uint32_t linear) { return (linear & Bus::kAddressMask) >> 6; }
  static uint64_t mask(uint32_t linear) { return uint64_t{1} << (linear & 63); }
  static size_t page(uint32_t linear) { return (linear & Bus::kAddressMask) >> Bus::kPageShift; }

  std::vector<uint64_t> bits_;
  std::array<uint16_t, Bus::kPages> page_count_{};
  size_t count_ = 0;
};

}  // namespace rv785
