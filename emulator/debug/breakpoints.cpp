#include "debug/breakpoints.h"

#include "core/text.h"
#include "firmware_addresses.h"

namespace rv785::debug {

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

InterruptMatch parse_interrupt(std::string_view vector, std::optional<std::string_view> ah) {
  InterruptMatch m;
  m.vector = static_cast<uint8_t>(parse_hex(vector, 2, "interrupt vector"));
  if (ah) m.ah = static_cast<uint8_t>(parse_hex(*ah, 2, "function (AH)"));
  return m;
}

}  // namespace

uint32_t parse_hex(std::string_view text, unsigned digits, std::string_view what) {
  if (const auto v = rv785::parse_hex(text, digits)) return *v;
  throw BreakpointError(std::string(what) + " \"" + std::string(text) +
                        "\" is not a hexadecimal number of at most " + std::to_string(digits) +
                        " digits");
}

Breakpoint parse_breakpoint(std::string_view text, const FirmwareMap* map) {
  Breakpoint b;
  b.text = std::string(text);
  const std::vector<std::string_view> parts = split(text, ':');
  if (parts.front() == "int") {
    if (parts.size() < 2 || parts.size() > 3)
      throw BreakpointError("interrupt breakpoint \"" + b.text +
                            "\" is not int:VECTOR or int:VECTOR:AH");
    b.kind = Breakpoint::Kind::kInterrupt;
    b.interrupt =
        parse_interrupt(parts[1], parts.size() == 3 ? std::optional(parts[2]) : std::nullopt);
    return b;
  }
  if (parts.front() == "in" || parts.front() == "out" || parts.front() == "io") {
    if (parts.size() != 2)
      throw BreakpointError("port breakpoint \"" + b.text +
                            "\" is not in:PORT, out:PORT or io:PORT[-PORT]");
    b.kind = Breakpoint::Kind::kPort;
    b.on_read = parts[0] != "out";
    b.on_write = parts[0] != "in";
    const std::vector<std::string_view> range = split(parts[1], '-');
    if (range.size() > 2)
      throw BreakpointError("port range \"" + std::string(parts[1]) + "\" is not FIRST-LAST");
    b.first_port = static_cast<uint16_t>(parse_hex(range[0], 4, "port"));
    b.last_port =
        range.size() == 2 ? static_cast<uint16_t>(parse_hex(range[1], 4, "port")) : b.first_port;
    if (b.last_port < b.first_port)
      throw BreakpointError("port range \"" + std::string(parts[1]) + "\" ends before it starts");
    return b;
  }
  b.kind = Breakpoint::Kind::kAddress;
  if (parts.size() == 2) {
    const uint32_t seg = parse_hex(parts[0], 4, "segment"), off = parse_hex(parts[1], 4, "offset");
    b.linear = ((seg << 4) + off) & 0xFFFFF;
    return b;
  }
  if (parts.size() != 1 || text.empty())
    throw BreakpointError("breakpoint \"" + b.text +
                          "\" is not SEG:OFF, LABEL[+OFF], int:..., in:..., out:... or io:...");
  const size_t plus = text.find('+');
  const std::string_view name = text.substr(0, plus);
  for (char c : name)
    if (!is_name_char(c))
      throw BreakpointError("breakpoint \"" + b.text + "\" is not an address or a label");
  if (!map)
    throw BreakpointError("breakpoint on label \"" + std::string(name) +
                          "\" needs the firmware's map");
  // Constants (data-area fields, ports) are in the map too, but name no
  // place in the image.
  const std::optional<uint16_t> offset = map->find_label(name);
  if (!offset) throw BreakpointError("the firmware map has no label \"" + std::string(name) + "\"");
  uint32_t at = *offset;
  if (plus != std::string_view::npos)
    at += parse_hex(text.substr(plus + 1), 4, "offset after the label");
  if (at > 0xFFFF) throw BreakpointError("breakpoint \"" + b.text + "\" lies beyond segment F000");
  b.linear = fw::linear(static_cast<uint16_t>(at));
  return b;
}

std::vector<InterruptMatch> parse_interrupt_filter(std::string_view text) {
  std::vector<InterruptMatch> filter;
  if (text.empty() || text == "all") return filter;
  for (std::string_view item : split(text, ',')) {
    const std::vector<std::string_view> parts = split(item, ':');
    if (parts.size() > 2)
      throw BreakpointError("interrupt \"" + std::string(item) + "\" is not VECTOR or VECTOR:AH");
    filter.push_back(
        parse_interrupt(parts[0], parts.size() == 2 ? std::optional(parts[1]) : std::nullopt));
  }
  return filter;
}

}  // namespace rv785::debug
