#include "patch_list.h"

#include <cstdio>

#include "layout_check.h"

namespace rv785::rampatch {
namespace {

std::string hex4(std::size_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04zXh", v);
  return buf;
}

std::uint16_t word_at(std::span<const std::uint8_t> list, std::size_t at) {
  return static_cast<std::uint16_t>(list[at] | (list[at + 1] << 8));
}

}  // namespace

PatchList parse_patch_list(std::span<const std::uint8_t> list) {
  PatchList out;
  std::size_t at = 0;
  bool have_data = false;
  std::uint16_t last_length = 0;
  std::uint32_t position = 0;  // offset just past the last byte written
  std::uint16_t segment = 0;
  auto need = [&](std::size_t bytes, const char* what) {
    if (at + bytes > list.size()) {
      throw PatchListError("truncated patch list: " + std::string(what) + " at " + hex4(at) +
                           " runs past the end (" + std::to_string(list.size()) + " bytes)");
    }
  };
  for (;;) {
    if (at + 2 > list.size()) {
      throw PatchListError("patch list has no end marker (ends at " + hex4(list.size()) + ")");
    }
    const std::uint16_t w = word_at(list, at);
    if (w == kEndMarker) break;
    Record r;
    r.at = at;
    if (w == kRepeatRecord) {
      if (!have_data) {
        throw PatchListError("repeat record at " + hex4(at) + " has no data record before it");
      }
      if (position + last_length > 0x10000) {
        throw PatchListError("repeat record at " + hex4(at) + " runs past offset FFFFh");
      }
      r.kind = Record::Kind::kRepeat;
      r.segment = segment;
      r.offset = static_cast<std::uint16_t>(position);
      r.length = last_length;
      position += last_length;
      at += 2;
    } else {
      need(6, "record header");
      r.kind = Record::Kind::kData;
      r.length = w;
      r.offset = word_at(list, at + 2);
      r.segment = word_at(list, at + 4);
      r.data_at = at + 6;
      if (std::uint32_t{r.offset} + w > 0x10000) {
        throw PatchListError("data record at " + hex4(at) + " (" + hex4(r.segment) + ":" +
                             hex4(r.offset) + ", " + std::to_string(w) +
                             " bytes) runs past offset FFFFh");
      }
      at += 6;
      need(w, "record data");
      at += w;
      have_data = true;
      last_length = w;
      segment = r.segment;
      position = std::uint32_t{r.offset} + w;
    }
    out.records.push_back(r);
  }
  out.end_marker_at = at;
  at += 2;
  need(2, "closing-message count");
  out.closing_count_at = at;
  const std::uint16_t count = word_at(list, at);
  at += 2;
  if (count != kNoClosingMessage) {
    const std::size_t bytes = std::size_t{count} * 2;
    if (at + bytes > list.size()) {
      throw PatchListError("closing message of " + std::to_string(count) + " cells at " + hex4(at) +
                           " runs past the end of the list");
    }
    out.closing_message.emplace(list.begin() + static_cast<std::ptrdiff_t>(at),
                                list.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    at += bytes;
  }
  out.size = at;
  return out;
}

std::optional<std::uint16_t> PatchList::version_word(std::span<const std::uint8_t> list) const {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->kind != Record::Kind::kData) continue;
    if (it->length < 2) return std::nullopt;
    return static_cast<std::uint16_t>(list[it->data_at] << 8 | list[it->data_at + 1]);
  }
  return std::nullopt;
}

void apply_patch_list(std::span<const std::uint8_t> list, std::vector<std::uint8_t>& image) {
  if (image.size() != 0x10000) {
    throw PatchListError("the image must be 65536 bytes (segment F000), not " +
                         std::to_string(image.size()));
  }
  const PatchList parsed = parse_patch_list(list);
  constexpr std::uint32_t kBase = std::uint32_t{kFirmwareSegment} << 4;
  for (const Record& r : parsed.records) {
    const std::uint32_t first = (std::uint32_t{r.segment} << 4) + r.offset;
    if (first < kBase || first + r.length > kBase + 0x10000) {
      throw PatchListError("record at " + hex4(r.at) + " writes " + hex4(r.segment) + ":" +
                           hex4(r.offset) + ", outside segment F000");
    }
  }
  std::vector<std::uint8_t> result = image;
  for (const Record& r : parsed.records) {
    const std::uint32_t first = (std::uint32_t{r.segment} << 4) + r.offset - kBase;
    for (std::uint32_t i = 0; i < r.length; ++i) {
      // A repeat copies byte by byte from the block just before it, ascending.
      result[first + i] =
          r.kind == Record::Kind::kData ? list[r.data_at + i] : result[first + i - r.length];
    }
  }
  image.swap(result);
}

void PatchListWriter::word(std::uint16_t w) {
  bytes_.push_back(static_cast<std::uint8_t>(w & 0xFF));
  bytes_.push_back(static_cast<std::uint8_t>(w >> 8));
}

void PatchListWriter::data(std::uint16_t segment, std::uint16_t offset,
                           std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() >= kEndMarker || offset + bytes.size() > 0x10000) {
    throw PatchListError("a data record holds 1 to FFFEh bytes within its segment");
  }
  word(static_cast<std::uint16_t>(bytes.size()));
  word(offset);
  word(segment);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void PatchListWriter::repeat() {
  word(kRepeatRecord);
}

std::vector<std::uint8_t> PatchListWriter::finish(
    const std::optional<std::vector<std::uint8_t>>& closing_pairs) {
  word(kEndMarker);
  if (closing_pairs) {
    if (closing_pairs->size() % 2 != 0 || closing_pairs->size() / 2 >= kNoClosingMessage) {
      throw PatchListError("a closing message is a whole number of character/attribute pairs");
    }
    word(static_cast<std::uint16_t>(closing_pairs->size() / 2));
    bytes_.insert(bytes_.end(), closing_pairs->begin(), closing_pairs->end());
  } else {
    word(kNoClosingMessage);
  }
  std::vector<std::uint8_t> out;
  out.swap(bytes_);
  return out;
}

std::vector<std::uint8_t> build_patch_list(
    std::span<const std::uint8_t> image, const fwmap::NasmMap& map,
    const std::optional<std::vector<std::uint8_t>>& closing_pairs) {
  if (image.size() != 0x10000) {
    throw PatchListError("the firmware image must be 65536 bytes, not " +
                         std::to_string(image.size()));
  }
  const fwmap::LayoutReport report = fwmap::check_layout(map);
  if (!report.ok()) throw PatchListError("firmware layout: " + report.errors.front());
  PatchListWriter writer;
  for (const fwmap::Run& run : fwmap::occupied_runs(map)) {
    writer.data(kFirmwareSegment, static_cast<std::uint16_t>(run.start),
                image.subspan(run.start, run.length));
  }
  return writer.finish(closing_pairs);
}

std::string format_version(std::uint16_t version) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%02u", version >> 8, version & 0xFFu);
  return buf;
}

}  // namespace rv785::rampatch
