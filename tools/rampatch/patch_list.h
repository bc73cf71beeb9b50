// The patch list: the records that carry the firmware inside the installer.
//
//   data record    length n (1..FFFEh), offset, segment, then n bytes
//   repeat record  0000h: the block just written is written again right after it
//   end marker     FFFFh
//   closing count  FFFFh = no closing message, else c character/attribute pairs follow
//
// All words are little-endian. A list is parsed (and so validated) completely
// before anything is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/nasm_map.h"

namespace rv785::rampatch {

class PatchListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kRepeatRecord = 0x0000;
inline constexpr std::uint16_t kEndMarker = 0xFFFF;
inline constexpr std::uint16_t kNoClosingMessage = 0xFFFF;
inline constexpr std::uint16_t kFirmwareSegment = 0xF000;

struct Record {
  enum class Kind { kData, kRepeat };
  Kind kind = Kind::kData;
  std::size_t at = 0;         // offset of the record's first word in the list
  std::uint16_t segment = 0;  // destination segment
  std::uint16_t offset = 0;   // destination offset of the first byte written
  std::uint16_t length = 0;   // bytes written (for a repeat: the last data length)
  std::size_t data_at = 0;    // data records: offset of the bytes in the list
};

struct PatchList {
  std::vector<Record> records;
  std::size_t end_marker_at = 0;
  std::size_t closing_count_at = 0;
  std::optional<std::vector<std::uint8_t>> closing_message;  // character/attribute pairs
  std::size_t size = 0;  // bytes from the first record to the end of the closing field

  // The version word carried by the first two bytes of the last data record,
  // as major x 256 + minor; empty when there is none of at least two bytes.
  std::optional<std::uint16_t> version_word(std::span<const std::uint8_t> list) const;
};

// Walks the list as the installer's skip pass does, validating every record.
PatchList parse_patch_list(std::span<const std::uint8_t> list);

// Applies the list as the installer's apply pass does, to a 65536-byte image of
// segment F000. Throws PatchListError (and changes nothing) when a record would
// write outside that segment's 64 KB.
void apply_patch_list(std::span<const std::uint8_t> list, std::vector<std::uint8_t>& image);

// Builds lists record by record.
class PatchListWriter {
 public:
  void data(std::uint16_t segment, std::uint16_t offset, std::span<const std::uint8_t> bytes);
  void repeat();
  // Ends the list: end marker, then the closing-message field.
  std::vector<std::uint8_t> finish(
      const std::optional<std::vector<std::uint8_t>>& closing_pairs = std::nullopt);

 private:
  void word(std::uint16_t w);
  std::vector<std::uint8_t> bytes_;
};

// The list for a firmware image: one data record per contiguous run of the
// map's sections, ascending, then the end marker and the closing field.
std::vector<std::uint8_t> build_patch_list(
    std::span<const std::uint8_t> image, const fwmap::NasmMap& map,
    const std::optional<std::vector<std::uint8_t>>& closing_pairs = std::nullopt);

std::string format_version(std::uint16_t version);  // 0102h -> "1.02"

}  // namespace rv785::rampatch
