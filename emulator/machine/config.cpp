#include "machine/config.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <vector>

#include "core/host_file.h"
#include "hostio/serial_backend.h"
#include "media/diskette_backing.h"

namespace rv785 {

namespace {

using nlohmann::json;

// A number given as a JSON number or as a hexadecimal string ("C8000", "0xC8000").
uint32_t address_value(const json& v, const std::string& field) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFFFFFFu) return v.get<uint32_t>();
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.starts_with("0x") || s.starts_with("0X")) s = s.substr(2);
    if (!s.empty() && s.back() == 'h') s.pop_back();
    size_t used = 0;
    unsigned long value = 0;
    try {
      value = std::stoul(s, &used, 16);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == s.size() && !s.empty() && value <= 0xFFFFFFFFul)
      return static_cast<uint32_t>(value);
  }
  throw ConfigError(field + ": expected a number or a hexadecimal string");
}

// A configuration of at most this size is read; far more than any machine needs.
constexpr uint64_t kLargestConfigFile = 1u << 20;

// The parser takes a NUL byte for the end of the text and ignores what
// follows it: a text with one is refused instead.
void refuse_nul(std::string_view text, const std::string& what) {
  if (const size_t at = text.find('\0'); at != std::string_view::npos)
    throw ConfigError(what + " is not valid JSON: a NUL byte at byte " + std::to_string(at + 1));
}

// The parser keeps the last of two equal keys in an object; a configuration
// that gives a field twice is refused instead, naming the key and both lines.
// `text` is valid JSON, so a string followed by a colon is a key of the
// innermost open object.
void refuse_duplicate_keys(std::string_view text) {
  std::vector<std::map<std::string, unsigned>> objects;  // the open ones, innermost last
  unsigned line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '{') {
      objects.emplace_back();
    } else if (c == '}') {
      objects.pop_back();
    } else if (c == '[') {
      objects.emplace_back();  // an array's strings are values: this frame stays empty
    } else if (c == ']') {
      objects.pop_back();
    } else if (c == '"') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      size_t after = i + 1;
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t' ||
                                     text[after] == '\r' || text[after] == '\n'))
        ++after;
      if (after >= text.size() || text[after] != ':') continue;
      // Compared as the parser reads them: "a" and "\u0061" are one key.
      const std::string key = json::parse(text.substr(start, i + 1 - start)).get<std::string>();
      const auto [at, added] = objects.back().emplace(key, line);
      if (!added)
        throw ConfigError("key \"" + key + "\" is given twice, on line " +
                          std::to_string(at->second) + " and line " + std::to_string(line));
    }
  }
}

template <typename T>
T typed(const json& v, const std::string& field) {
  // The library converts any number to any number type: a fraction or a value
  // out of the field's range would come out as some other valid-looking value.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!v.is_number_integer())
      throw ConfigError(field + ": wrong type (" + std::string(v.type_name()) + ")");
    const bool fits =
        v.is_number_unsigned()
            ? v.get<uint64_t>() <= uint64_t{std::numeric_limits<T>::max()}
            : std::is_signed_v<T> && v.get<int64_t>() >= std::numeric_limits<T>::min();
    if (!fits) throw ConfigError(field + ": " + v.dump() + " is out of range");
  }
  try {
    return v.get<T>();
  } catch (const json::exception&) {
    throw ConfigError(field + ": wrong type (" + std::string(v.type_name()) + ")");
  }
}

uint8_t byte_value(const json& v, const std::string& field) {
  uint32_t x = address_value(v, field);
  if (x > 0xFF) throw ConfigError(field + ": must be 0-255");
  return static_cast<uint8_t>(x);
}

void check_keys(const json& object, const std::string& where,
                std::initializer_list<const char*> known) {
  if (!object.is_object()) throw ConfigError(where + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw ConfigError(where + ": unknown field \"" + key + "\"");
  }
}

// A choice given by its word: `parse` reads the word, `words` says which
// there are in the message for any other.
template <typename Parse>
auto choice(const json& v, const std::string& field, Parse parse, const char* words) {
  const std::string word = typed<std::string>(v, field);
  const auto value = parse(word);
  if (!value) throw ConfigError(field + " must be " + words + ", not \"" + word + "\"");
  return *value;
}

std::optional<ConfigMemoryState> parse_config_memory_state(std::string_view word) {
  if (word == "factory") return ConfigMemoryState::kFactory;
  if (word == "battery_failed") return ConfigMemoryState::kBatteryFailed;
  return std::nullopt;
}

std::optional<ParallelEndpointKind> parse_parallel_endpoint_kind(std::string_view word) {
  if (word == "none") return ParallelEndpointKind::kNone;
  if (word == "file") return ParallelEndpointKind::kFile;
  if (word == "printer") return ParallelEndpointKind::kPrinter;
  return std::nullopt;
}

ParallelEndpointKind parallel_endpoint_kind(std::string_view word) {
  const auto kind = parse_parallel_endpoint_kind(word);
  if (!kind)
    throw ConfigError("a parallel port is none, file or printer, not \"" + std::string(word) +
                      "\"");
  return *kind;
}

// A serial port's entry: its kind, target and allow_remote.
PortBackendConfig serial_port(const json& v, const std::string& where) {
  check_keys(v, where, {"kind", "target", "allow_remote"});
  PortBackendConfig b;
  if (v.contains("kind"))
    b.kind = choice(v["kind"], where + ".kind", parse_serial_endpoint_kind,
                    "none, absent, tcp, tcp-listen, pty, file or stdio");
  if (v.contains("target")) b.target = typed<std::string>(v["target"], where + ".target");
  if (v.contains("allow_remote"))
    b.allow_remote = typed<bool>(v["allow_remote"], where + ".allow_remote");
  return b;
}

// A parallel port's entry takes the fields of a serial port's; allow_remote,
// which only a serial listener heeds, means nothing here.
ParallelPortConfig parallel_port(const json& v, const std::string& where) {
  check_keys(v, where, {"kind", "target", "allow_remote"});
  ParallelPortConfig p;
  if (v.contains("kind"))
    p.kind = parallel_endpoint_kind(typed<std::string>(v["kind"], where + ".kind"));
  if (v.contains("target")) p.target = typed<std::string>(v["target"], where + ".target");
  if (v.contains("allow_remote")) typed<bool>(v["allow_remote"], where + ".allow_remote");
  return p;
}

void apply(MachineConfig& c, const std::string& key, const json& v) {
  if (key == "memory_kb") {
    c.memory_kb = typed<uint32_t>(v, key);
  } else if (key == "cpu_hz") {
    c.cpu_hz = typed<uint32_t>(v, key);
  } else if (key == "display_adapter") {
    c.display_adapter = choice(v, key, parse_display_adapters, "both, colour or mono");
  } else if (key == "monitor") {
    c.monitor = choice(v, key, parse_monitor_kind, "colour or mono");
  } else if (key == "keyboard_layout") {
    c.keyboard_layout = choice(v, key, keyboard_layout_from_name, "\"xt\" or \"enhanced\"");
  } else if (key == "typematic_delay_ms") {
    c.typematic_delay_ms = typed<uint32_t>(v, key);
  } else if (key == "typematic_rate") {
    c.typematic_rate = typed<double>(v, key);
  } else if (key == "clock_start") {
    c.clock_start = typed<std::string>(v, key);
  } else if (key == "config_memory_file") {
    c.config_memory_file = typed<std::string>(v, key);
  } else if (key == "config_memory_state") {
    c.config_memory_state =
        choice(v, key, parse_config_memory_state, "\"factory\" or \"battery_failed\"");
  } else if (key == "serial_number") {
    c.serial_number = typed<std::string>(v, key);
  } else if (key == "io_chip") {
    c.io_chip = choice(v, key, parse_io_chip_variant, "\"standard\" or \"silent\"");
  } else if (key == "rom_image") {
    c.rom_image = typed<std::string>(v, key);
  } else if (key == "memory_disk_image") {
    c.memory_disk_image = typed<std::string>(v, key);
  } else if (key == "mode_switch") {
    c.mode_switch = typed<bool>(v, key);
  } else if (key == "snapshot") {
    c.snapshot = typed<bool>(v, key);
  } else if (key == "hardware_rules") {
    const auto mode = parse_hardware_rules_mode(typed<std::string>(v, key));
    if (!mode)
      throw ConfigError("hardware_rules must be \"off\", \"report\" or \"strict\", not " +
                        v.dump());
    c.hardware_rules = *mode;
  } else if (key == "drives") {
    c.drives.clear();
    for (const auto& d : typed<json::array_t>(v, key)) {
      check_keys(d, key, {"kind", "image", "change_line", "read_only"});
      DriveConfig drive;
      // An empty word leaves the kind to the image, as no word does.
      if (d.contains("kind") && d["kind"] != "")
        drive.kind = choice(d["kind"], "drives.kind", kind_from_name,
                            "\"360K\", \"720K\", \"1.2M\" or \"1.44M\"");
      if (d.contains("image")) drive.image = typed<std::string>(d["image"], "drives.image");
      if (d.contains("change_line"))
        drive.change_line = typed<bool>(d["change_line"], "drives.change_line");
      if (d.contains("read_only"))
        drive.read_only = typed<bool>(d["read_only"], "drives.read_only");
      c.drives.push_back(drive);
    }
  } else if (key == "game_port") {
    c.game_port = typed<bool>(v, key);
  } else if (key == "serial_ports") {
    c.serial_ports.clear();
    for (const auto& p : typed<json::array_t>(v, key))
      c.serial_ports.push_back(serial_port(p, key));
  } else if (key == "parallel_ports") {
    c.parallel_ports.clear();
    for (const auto& p : typed<json::array_t>(v, key))
      c.parallel_ports.push_back(parallel_port(p, key));
  } else if (key == "option_roms") {
    c.option_roms.clear();
    for (const auto& r : typed<json::array_t>(v, key)) {
      check_keys(r, key, {"address", "path"});
      if (!r.contains("address") || !r.contains("path"))
        throw ConfigError("option_roms: each entry needs \"address\" and \"path\"");
      c.option_roms.push_back({address_value(r["address"], "option_roms.address"),
                               typed<std::string>(r["path"], "option_roms.path")});
    }
  } else if (key == "faults") {
    check_keys(v, key,
               {"stuck_bits", "io_check_segment", "pic_mask_stuck", "irq_ignores_mask",
                "keyboard_absent", "timer_input_hz", "uart_transmitter_stuck"});
    c.faults = {};
    if (v.contains("stuck_bits"))
      for (const auto& f : typed<json::array_t>(v["stuck_bits"], "faults.stuck_bits")) {
        check_keys(f, "faults.stuck_bits", {"address", "mask", "value"});
        c.faults.stuck_bits.push_back(
            {address_value(f.value("address", json(0)), "faults.stuck_bits.address"),
             byte_value(f.value("mask", json(0)), "faults.stuck_bits.mask"),
             byte_value(f.value("value", json(0)), "faults.stuck_bits.value")});
      }
    if (v.contains("io_check_segment")) {
      uint32_t seg = address_value(v["io_check_segment"], "faults.io_check_segment");
      if (seg > 0xFFFF) throw ConfigError("faults.io_check_segment: must be a segment");
      c.faults.io_check_segment = static_cast<uint16_t>(seg);
    }
    if (v.contains("pic_mask_stuck")) {
      const json& f = v["pic_mask_stuck"];
      check_keys(f, "faults.pic_mask_stuck", {"mask", "value"});
      c.faults.pic_mask_stuck =
          PicMaskFault{byte_value(f.value("mask", json(0)), "faults.pic_mask_stuck.mask"),
                       byte_value(f.value("value", json(0)), "faults.pic_mask_stuck.value")};
    }
    if (v.contains("irq_ignores_mask")) {
      const json& f = v["irq_ignores_mask"];
      check_keys(f, "faults.irq_ignores_mask", {"line", "every_us"});
      c.faults.irq_ignores_mask = StrayIrqFault{
          typed<uint8_t>(f.value("line", json(0u)), "faults.irq_ignores_mask.line"),
          typed<uint32_t>(f.value("every_us", json(1000u)), "faults.irq_ignores_mask.every_us")};
    }
    if (v.contains("keyboard_absent"))
      c.faults.keyboard_absent = typed<bool>(v["keyboard_absent"], "faults.keyboard_absent");
    if (v.contains("timer_input_hz"))
      c.faults.timer_input_hz = typed<uint32_t>(v["timer_input_hz"], "faults.timer_input_hz");
    if (v.contains("uart_transmitter_stuck")) {
      uint32_t base = address_value(v["uart_transmitter_stuck"], "faults.uart_transmitter_stuck");
      if (base > 0xFFFF) throw ConfigError("faults.uart_transmitter_stuck: must be a port");
      c.faults.uart_transmitter_stuck = static_cast<uint16_t>(base);
    }
  } else {
    throw ConfigError("unknown configuration field \"" + key + "\"");
  }
}

}  // namespace

std::optional<ParallelPrinterConfig> parallel_printer(const ParallelPortConfig& port) {
  if (port.kind == ParallelEndpointKind::kNone) return std::nullopt;
  ParallelPrinterConfig p;
  if (port.kind == ParallelEndpointKind::kFile) {
    if (port.target.empty()) throw ConfigError("a parallel port's file backend needs a path");
    p.file = port.target;
    return p;
  }
  std::string_view rest = port.target;
  while (!rest.empty()) {
    if (rest.starts_with("file=")) {
      p.file = rest.substr(5);
      if (p.file.empty()) throw ConfigError("printer option file= needs a path");
      break;
    }
    const size_t comma = rest.find(',');
    const std::string_view option = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (const auto condition = parse_printer_condition(option)) {
      p.condition = *condition;
    } else if (option.starts_with("busy-us=")) {
      const std::string digits(option.substr(8));
      size_t used = 0;
      unsigned long long us = 0;
      try {
        us = std::stoull(digits, &used, 10);
      } catch (const std::exception&) {
        used = 0;
      }
      if (digits.empty() || used != digits.size() || digits[0] == '-' || us > 10'000'000)
        throw ConfigError("printer option busy-us= takes 0-10000000, not \"" + digits + "\"");
      p.busy_us = us;
    } else {
      throw ConfigError("unknown printer option \"" + std::string(option) +
                        "\" (ready, busy, paper-out, offline, error, busy-us=N, file=PATH)");
    }
  }
  return p;
}

ParallelPortConfig parse_parallel_backend(std::string_view text) {
  ParallelPortConfig b;
  const size_t colon = text.find(':');
  b.kind = parallel_endpoint_kind(text.substr(0, colon));
  if (colon != std::string_view::npos) b.target = std::string(text.substr(colon + 1));
  if (b.kind == ParallelEndpointKind::kNone && colon != std::string_view::npos)
    throw ConfigError("parallel port \"" + std::string(text) + "\": none takes nothing after it");
  parallel_printer(b);  // refuses what the port cannot use
  return b;
}

void validate(const MachineConfig& c) {
  if (c.memory_kb < 16 || c.memory_kb > 640 || c.memory_kb % 16 != 0)
    throw ConfigError("memory_kb must be a multiple of 16 from 16 to 640, not " +
                      std::to_string(c.memory_kb));
  if (c.cpu_hz < 1'000'000 || c.cpu_hz > 100'000'000)
    throw ConfigError("cpu_hz must be from 1000000 to 100000000, not " + std::to_string(c.cpu_hz));
  if (c.faults.io_check_segment && (*c.faults.io_check_segment & 0x0FFF))
    throw ConfigError("faults.io_check_segment must be one of 0000, 1000, ... F000");
  for (const auto& f : c.faults.stuck_bits)
    if (f.address > 0xFFFFF) throw ConfigError("faults.stuck_bits.address must be below 100000h");
  if (const auto& f = c.faults.irq_ignores_mask) {
    if (f->line > 7) throw ConfigError("faults.irq_ignores_mask.line must be 0-7");
    if (f->every_us < 10 || f->every_us > 1'000'000)
      throw ConfigError("faults.irq_ignores_mask.every_us must be from 10 to 1000000");
  }
  if (c.faults.timer_input_hz &&
      (*c.faults.timer_input_hz < 10'000 || *c.faults.timer_input_hz > 100'000'000))
    throw ConfigError("faults.timer_input_hz must be from 10000 to 100000000");
  if (const auto& base = c.faults.uart_transmitter_stuck) {
    bool fitted_socket = false;
    for (const uint16_t b : kSerialSocketBases) fitted_socket |= *base == b;
    if (!fitted_socket)
      throw ConfigError("faults.uart_transmitter_stuck must be 3F8, 2F8, 1F8 or 0F8");
  }
  if (c.drives.size() > 2)
    throw ConfigError("drives: at most two drives (A: and B:), not " +
                      std::to_string(c.drives.size()));
  for (const auto& d : c.drives) {
    if (!d.kind && d.image.empty()) throw ConfigError("drives: a drive needs a kind or an image");
    try {
      parse_diskette_name(d.image);
    } catch (const DisketteImageError& e) {
      throw ConfigError(std::string("drives.image: ") + e.what());
    }
  }
  if (c.typematic_delay_ms < 1 || c.typematic_delay_ms > 10000 || !(c.typematic_rate >= 0.5) ||
      c.typematic_rate > 50.0)
    throw ConfigError("typematic_delay_ms must be 1-10000 and typematic_rate 0.5-50");
  if (c.parallel_ports.size() > kParallelSockets)
    throw ConfigError("parallel_ports has room for 3 ports (3BCh, 378h, 278h), not " +
                      std::to_string(c.parallel_ports.size()));
  for (const auto& p : c.parallel_ports) parallel_printer(p);
  if (!c.serial_number.empty() &&
      (c.serial_number.size() != 6 ||
       c.serial_number.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
    throw ConfigError("serial_number must be six hexadecimal digits, not \"" + c.serial_number +
                      "\"");
}

MachineConfig parse_config(std::string_view json_text) {
  refuse_nul(json_text, "configuration");
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const json::exception& e) {  // a syntax error, or a number too large to hold
    // Without the library's "[json.exception.parse_error.101] " tag.
    std::string why = e.what();
    if (why.starts_with("[json.exception.")) why.erase(0, why.find("] ") + 2);
    throw ConfigError("configuration is not valid JSON: " + why);
  }
  if (!doc.is_object()) throw ConfigError("configuration must be a JSON object");
  refuse_duplicate_keys(json_text);
  MachineConfig c;
  for (const auto& [key, value] : doc.items()) apply(c, key, value);
  validate(c);
  return c;
}

MachineConfig load_config_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = read_input_text(
        path, {.what = "configuration file", .max_bytes = kLargestConfigFile, .stream = true});
  } catch (const HostFileError& e) {
    throw ConfigError(e.what());
  }
  try {
    return parse_config(text);
  } catch (const ConfigError& e) {
    throw ConfigError(path.string() + ": " + e.what());
  }
}

void apply_setting(MachineConfig& config, std::string_view setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string_view::npos || eq == 0)
    throw ConfigError("setting \"" + std::string(setting) + "\" is not field=value");
  const std::string key(setting.substr(0, eq));
  const std::string text(setting.substr(eq + 1));
  refuse_nul(text, key);
  json value;
  bool parsed = true;
  try {
    value = json::parse(text);
  } catch (const json::exception&) {
    value = text;  // a bare word (or a number too large to hold) is a string
    parsed = false;
  }
  try {
    if (parsed) refuse_duplicate_keys(text);
  } catch (const ConfigError& e) {
    throw ConfigError(key + ": " + e.what());
  }
  // A refused setting leaves the configuration as it was.
  MachineConfig changed = config;
  try {
    apply(changed, key, value);
  } catch (const ConfigError&) {
    // Digits alone parse as a number; a field that takes text says so.
    MachineConfig as_text = config;
    bool takes_text = parsed && value.is_number();
    if (takes_text) try {
        apply(as_text, key, json(text));
      } catch (const ConfigError&) {
        takes_text = false;
      }
    if (takes_text)
      throw ConfigError(key + " takes a JSON string, not the number " + text +
                        ": quote it, --set '" + key + "=\"" + text + "\"'");
    throw;
  }
  validate(changed);
  config = std::move(changed);
}

void set_serial_port(MachineConfig& config, unsigned socket, std::string_view endpoint) {
  if (socket >= kSerialSockets) throw ConfigError("serial ports are COM1-COM4");
  const PortBackendConfig port = parse_serial_endpoint(endpoint);
  if (config.serial_ports.size() <= socket) config.serial_ports.resize(socket + 1);
  const bool allow_remote = config.serial_ports[socket].allow_remote;
  config.serial_ports[socket] = port;
  config.serial_ports[socket].allow_remote = allow_remote;
}

}  // namespace rv785
