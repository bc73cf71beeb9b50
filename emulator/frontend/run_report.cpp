#include "frontend/run_report.h"

#include <nlohmann/json.hpp>
#include <span>

#include "core/host_file.h"
#include "core/text.h"
#include "firmware_addresses.h"
#include "machine/builtin_roms.h"
#include "machine/dos_program.h"
#include "machine/firmware_map.h"
#include "machine/hardware_rule_report.h"
#include "machine/rom_files.h"

namespace fs = std::filesystem;

namespace rv785 {

namespace {

std::string hex4(unsigned v) {
  return format("%04X", v & 0xFFFF);
}

// The rows of the screen as the monitor shows them (none without a text picture).
std::vector<std::string> shown_rows(Machine& m) {
  const TextScreen screen = m.display().screen();
  if (screen.content != TextScreen::Content::kText) return std::vector<std::string>(screen.rows);
  return screen.lines(true);
}

void write_program_report(Machine& m, const ProgramReport& p, const std::vector<uint8_t>& segment,
                          std::ostream& out) {
  const double hz = m.clock().cpu_hz;
  if (p.restarted_at) {
    out << format("%s restarted the machine at %04X:%04X after %.3f s\n", p.name.c_str(),
                  fw::kFirmwareSegment, fw::kStandardEntry, double(*p.restarted_at) / hz);
  } else if (program_end(m.cpu()) == ProgramEnd::kDosExit) {
    out << format("%s ended with exit code %u\n", p.name.c_str(), dos_exit_code(m.bus()));
  } else {
    out << format("%s had not exited when the run ended\n", p.name.c_str());
  }
  size_t changed = 0;
  for (size_t i = 0; i < segment.size(); ++i) changed += segment[i] != p.segment_before[i];
  const std::string version = version_at(m.bus(), fw::kVersionWord);
  const std::string first = version_at(m.bus(), fw::kFirstVersionWord);
  out << format("firmware version %s%s, first version %s%s: ", p.version_before.c_str(),
                version == p.version_before ? "" : (" -> " + version).c_str(),
                p.first_version_before.c_str(),
                first == p.first_version_before ? "" : (" -> " + first).c_str());
  if (changed == 0)
    out << "nothing installed (segment F000 unchanged)\n";
  else
    out << format("%zu byte%s of segment F000 changed\n", changed, changed == 1 ? "" : "s");
}

// "met at 23.102 s", "typed at ...", "not met".
std::string step_outcome(const RunStep& step, const StepProgress& p, double hz) {
  const char* done = step.kind == RunStep::Kind::kType ? "typed"
                     : step.kind == RunStep::Kind::kExpect || step.kind == RunStep::Kind::kUntil
                         ? "met"
                         : "done";
  if (p.done) return format("%s at %.3f s", done, double(*p.done) / hz);
  if (!p.failure.empty()) return "failed: " + p.failure;
  if (step.kind == RunStep::Kind::kType && p.began)
    return format("%zu of %zu keys typed", p.keys_typed, step.keys.size());
  return p.began ? "not met" : "not reached";
}

}  // namespace

std::string version_at(const Bus& bus, uint16_t offset) {
  const unsigned major = bus.peek8(fw::linear(offset)), minor = bus.peek8(fw::linear(offset) + 1u);
  if (major == 0xFF && minor == 0xFF) return "none";
  return format("%X.%02X", major, minor);
}

std::vector<uint8_t> firmware_segment(const Bus& bus) {
  std::vector<uint8_t> bytes(0x10000);
  bus.peek(fw::linear(0), bytes);
  return bytes;
}

namespace {

// Whether a ROM image of 64 or 128 KB holds the running firmware: its segment
// F000 (the top 64 KB) equal to the running one at D000h-FFFFh, the
// first-version word aside.
bool holds_running_firmware(std::span<const uint8_t> image, const std::vector<uint8_t>& running) {
  if (image.size() != 0x10000 && image.size() != 0x20000) return false;
  const auto segment = image.subspan(image.size() - 0x10000);
  for (uint32_t off = fw::kImageFirst; off <= 0xFFFF; ++off)
    if (off != fw::kFirstVersionWord && off != fw::kFirstVersionWord + 1u &&
        segment[off] != running[off])
      return false;
  return true;
}

}  // namespace

std::optional<FirmwareMap> running_firmware_map(const std::string& rom_image,
                                                const std::vector<uint8_t>& running) {
  std::vector<fs::path> candidates;
  if (!rom_image.empty() && !find_builtin_rom(rom_image)) {
    candidates.push_back(rom_image);
    std::error_code ec;
    const fs::path folder = fs::path(rom_image).parent_path();
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec))
      if (entry.path().extension() == ".bin" && entry.path() != candidates.front())
        candidates.push_back(entry.path());
  }
  for (const fs::path& image : candidates) {
    const fs::path map = fs::path(image).replace_extension(".map");
    std::error_code ec;
    if (!fs::is_regular_file(map, ec)) continue;
    try {
      if (holds_running_firmware(read_rom_image(image.string()), running))
        return FirmwareMap::load(map);
    } catch (const ConfigError&) {
      // Not a ROM image: not the one running.
    }
  }
  for (const BuiltinRom& rom : builtin_roms())
    if (holds_running_firmware(rom.image, running))
      return FirmwareMap::parse(std::string(rom.map), "of the built-in ROM " + std::string(rom.name));
  return std::nullopt;
}

ProgramReport program_report_before(Machine& m, const std::string& name) {
  return ProgramReport{name, version_at(m.bus(), fw::kVersionWord),
                       version_at(m.bus(), fw::kFirstVersionWord), firmware_segment(m.bus()),
                       std::nullopt};
}

void write_program_report(Machine& m, const ProgramReport& program, std::ostream& out) {
  write_program_report(m, program, firmware_segment(m.bus()), out);
}

void write_end_line(Machine& m, RunEnd end, std::ostream& out) {
  out << facts_of(end).description
      << format("; %.3f s of virtual time\n", double(m.clock().now) / m.clock().cpu_hz);
}

void write_end_of_run(Machine& m, RunEnd end, const StepRunner* steps,
                      const std::optional<ProgramReport>& program, const std::string& rom_image,
                      std::ostream& out) {
  const double hz = m.clock().cpu_hz;
  const auto screen = m.display().screen();
  if (screen.content == TextScreen::Content::kText) {
    out << "+" << std::string(screen.columns, '-') << "+\n";
    for (const auto& line : screen.lines(false)) out << "|" << line << "|\n";
    out << "+" << std::string(screen.columns, '-') << "+\n";
  } else {
    out << (screen.content == TextScreen::Content::kGraphics ? "(the screen shows graphics)\n"
                                                             : "(the monitor shows no text)\n");
  }
  for (const auto& s : m.speaker().timeline())
    if (s.kind == SpeakerSegment::Kind::kTone)
      out << format("speaker: %.0f Hz for %.3f s from %.3f s\n", s.frequency(),
                    double(s.end - s.start) / hz, double(s.start) / hz);
  if (steps)
    for (size_t i = 0; i < steps->steps().size(); ++i) {
      const RunStep& step = steps->steps()[i];
      out << "step " << step_name(step) << ": " << step_outcome(step, steps->progress()[i], hz)
          << '\n';
    }
  const std::vector<uint8_t> segment = firmware_segment(m.bus());
  if (program) write_program_report(m, *program, segment, out);
  const CpuRegisters& regs = m.cpu().regs();
  std::string where = hex4(regs.cs) + ":" + hex4(regs.ip);
  if (program && program_end(m.cpu()) == ProgramEnd::kDosExit) {
    where += " (the DOS stand-in, after the program's exit)";
  } else if (regs.cs == fw::kFirmwareSegment && !rom_image.empty()) {
    try {
      if (const auto map = running_firmware_map(rom_image, segment))
        if (const std::string label = map->label_at(regs.ip); !label.empty())
          where += " (" + label + ")";
    } catch (const std::runtime_error&) {
      // An unreadable map only costs the label.
    }
  }
  out << format("%s; %.3f s of virtual time, %llu instructions; CPU at %s\n",
                std::string(facts_of(end).description).c_str(), double(m.clock().now) / hz,
                static_cast<unsigned long long>(m.cpu().instructions()), where.c_str());
}

void write_run_report(Machine& m, const RunReportFacts& facts, const std::string& path) {
  const double hz = m.clock().cpu_hz;
  nlohmann::json faults = nlohmann::json::array();
  for (const auto& e : m.faults().log())
    faults.push_back({{"fault", e.fault}, {"event", e.what}, {"seconds", double(e.clock) / hz}});
  nlohmann::json armed = nlohmann::json::array();
  for (const auto& f : m.faults().armed()) armed.push_back(f.text);
  const TextScreen screen = m.display().screen();
  nlohmann::json tones = nlohmann::json::array();
  for (const auto& s : m.speaker().timeline())
    if (s.kind == SpeakerSegment::Kind::kTone)
      tones.push_back(
          {{"start", double(s.start) / hz}, {"end", double(s.end) / hz}, {"hz", s.frequency()}});
  nlohmann::json steps = nlohmann::json::array();
  if (facts.steps)
    for (size_t i = 0; i < facts.steps->steps().size(); ++i) {
      const RunStep& step = facts.steps->steps()[i];
      const StepProgress& p = facts.steps->progress()[i];
      auto seconds = [hz](const std::optional<uint64_t>& clock) {
        return clock ? nlohmann::json(double(*clock) / hz) : nlohmann::json(nullptr);
      };
      nlohmann::json entry = {{"step", step_word(step.kind)},
                              {"argument", step.argument},
                              {"origin", step.origin},
                              {"began", seconds(p.began)},
                              {"done", seconds(p.done)}};
      if (step.kind == RunStep::Kind::kType) {
        std::string left;
        for (size_t k = p.keys_typed; k < step.keys.size(); ++k) left += step.keys[k].text;
        entry["keys_left"] = left;
      }
      if (!p.failure.empty()) entry["failure"] = p.failure;
      steps.push_back(entry);
    }
  nlohmann::json report = {
      {"exit", facts_of(facts.end).word},
      {"exit_status", facts.status},
      {"virtual_seconds", double(m.clock().now) / hz},
      {"instructions", m.cpu().instructions()},
      {"steps", steps},
      {"screen", shown_rows(m)},
      {"tones", tones},
      {"firmware_version", version_at(m.bus(), fw::kVersionWord)},
      {"resets", facts.resets},
      {"cursor",
       {{"row", screen.cursor.row},
        {"column", screen.cursor.column},
        {"visible", screen.cursor.visible}}},
      {"video_mode", m.bus().peek8(fw::kVideoMode.offset)},
      {"faults", faults},
      {"faults_armed", armed},
      {"hardware_rules", hardware_rules_json(m.hardware_rules().breaches(), m.config().cpu_hz)},
  };
  write_output(path, report.dump(2) + "\n", "report file");
}

}  // namespace rv785
