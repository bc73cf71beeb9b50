#include "core/nasm_map.h"

#include <algorithm>
#include <sstream>

#include "core/host_file.h"

namespace rv785::fwmap {
namespace {

bool parse_hex(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<std::uint32_t>(digit);
  }
  value = v;
  return true;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

NasmMap NasmMap::parse(const std::string& text) {
  enum class Part { kNone, kSummary, kSymbolsConstants, kSymbolsSection, kOther };
  NasmMap map;
  Part part = Part::kNone;
  std::string current_section;
  bool saw_summary = false;
  std::istringstream in(text);
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (starts_with(line, "-- Sections (summary)")) {
      part = Part::kSummary;
      saw_summary = true;
      continue;
    }
    if (starts_with(line, "-- Symbols")) {
      part = Part::kOther;
      continue;
    }
    if (starts_with(line, "---- No Section")) {
      part = Part::kSymbolsConstants;
      continue;
    }
    if (starts_with(line, "---- Section ")) {
      if (part == Part::kSymbolsConstants || part == Part::kSymbolsSection) {
        std::vector<std::string> w = words(line.substr(13));
        current_section = w.empty() ? std::string() : w.front();
        part = Part::kSymbolsSection;
      }
      continue;
    }
    if (starts_with(line, "--")) {
      part = Part::kOther;
      continue;
    }
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (part == Part::kSummary) {
      if (w[0] == "Vstart") continue;
      std::uint32_t vstart, start, stop, length;
      if (w.size() < 6 || !parse_hex(w[0], vstart) || !parse_hex(w[1], start) ||
          !parse_hex(w[2], stop) || !parse_hex(w[3], length)) {
        throw MapError("map line " + std::to_string(line_number) + ": not a section line");
      }
      map.sections_.push_back(Section{w[5], start, vstart, length});
    } else if (part == Part::kSymbolsConstants) {
      std::uint32_t value;
      if (w[0] == "Value") continue;
      if (w.size() < 2 || !parse_hex(w[0], value)) {
        throw MapError("map line " + std::to_string(line_number) + ": not a symbol line");
      }
      map.symbols_.push_back(Symbol{w[1], "", value});
      map.constants_[w[1]] = value;
    } else if (part == Part::kSymbolsSection) {
      std::uint32_t real, virt;
      if (w[0] == "Real") continue;
      if (w.size() < 3 || !parse_hex(w[0], real) || !parse_hex(w[1], virt)) {
        throw MapError("map line " + std::to_string(line_number) + ": not a label line");
      }
      map.symbols_.push_back(Symbol{w[2], current_section, virt});
      map.labels_[w[2]] = virt;
    }
  }
  if (!saw_summary) throw MapError("not a NASM map file (no section summary)");
  return map;
}

NasmMap NasmMap::load(const std::string& path) {
  // The firmware's map is about 60 KB; nothing larger is a map of a 64 KB image.
  constexpr uint64_t kLargestMap = 16u << 20;
  std::string text;
  try {
    text = read_input_text(path, InputLimits{.what = "map file", .max_bytes = kLargestMap});
  } catch (const HostFileError& e) {
    throw MapError(e.what());
  }
  try {
    return parse(text);
  } catch (const MapError& e) {
    throw MapError(path + ": " + e.what());
  }
}

const Section* NasmMap::section(const std::string& name) const {
  for (const Section& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<std::uint32_t> NasmMap::label(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> NasmMap::constant(const std::string& name) const {
  auto it = constants_.find(name);
  if (it == constants_.end()) return std::nullopt;
  return it->second;
}

std::vector<Section> NasmMap::occupied_sections() const {
  std::vector<Section> out;
  for (const Section& s : sections_) {
    if (s.length != 0) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Section& a, const Section& b) { return a.start < b.start; });
  return out;
}

std::vector<Run> occupied_runs(const NasmMap& map) {
  std::vector<Run> runs;
  for (const Section& s : map.occupied_sections()) {
    if (!runs.empty() && s.start <= runs.back().end()) {
      runs.back().length = std::max(runs.back().end(), s.end()) - runs.back().start;
    } else {
      runs.push_back(Run{s.start, s.length});
    }
  }
  return runs;
}

}  // namespace rv785::fwmap
