#include "debug/monitor.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "debug/breakpoints.h"
#include "firmware_addresses.h"
#include "machine/fault_injection.h"
#include "machine/inspect.h"

namespace rv785::debug {

namespace {

// A bad command: its one-line message.
struct CommandError {
  std::string message;
};

[[noreturn]] void bad(const std::string& message) {
  throw CommandError{message};
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> w;
  std::istringstream in{std::string(line)};
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A count of 1 to `max`.
std::optional<unsigned> count_of(std::string_view s, unsigned max) {
  const auto v = parse_decimal(s, max);
  return v && *v > 0 ? v : std::nullopt;
}

// A span of virtual time to run: more than nothing.
std::optional<double> seconds_of(std::string_view s) {
  const auto v = parse_seconds(s);
  return v && *v > 0 ? v : std::nullopt;
}

const char* const kHelp =
    "commands (numbers in hexadecimal; N a decimal count; TIME virtual seconds):\n"
    "  r, registers            the registers, the flags by name, the next instruction\n"
    "  d, dump WHERE [LEN]     LEN bytes (default 80h) in hex and as characters\n"
    "  u, unassemble WHERE [N] N instructions (default 10), labels at their places and as targets\n"
    "  bda, data-area          the BIOS data area, field by field\n"
    "  pic                     the 8259: IRR, ISR, IMR, initialisation, the highest request\n"
    "  pit                     the 8253: each counter's mode, count, latch, output, gate\n"
    "  fdc                     the 765: status, phase, command and result bytes, the drives\n"
    "  info drives             each drive: kind, diskette and image, write protect, change line\n"
    "changing the machine:\n"
    "  e WHERE BYTES           writes bytes (hex, blank-separated) as the CPU would: ROM stays\n"
    "  rset REG VALUE          sets a register (ax..di, al..dh, cs..ss, ip, flags) or a flag\n"
    "                          (cf pf af zf sf tf if df of: 0 or 1); r REG=VALUE does the same\n"
    "  i PORT                  reads a port through the bus: the device sees the read (a\n"
    "                          status may clear, a byte be taken), as with IN AL,DX\n"
    "  o PORT VALUE            writes a byte to a port through the bus, as OUT DX,AL does\n"
    "  change A: PATH          ejects the diskette and inserts PATH (an image or folder:DIR)\n"
    "  eject A:                ejects the diskette (the change line goes active)\n"
    "  commit [A:]             writes a diskette's changes back: an image in snapshot mode,\n"
    "                          a folder's files (default: every drive)\n"
    "  fault TEXT              injects a fault, WHEN counting from now (docs/faults.md)\n"
    "  faults                  the faults injected and those still armed\n"
    "  rules                   the hardware rules the running code broke so far\n"
    "running:\n"
    "  s, step [N]             executes N instructions (default 1)\n"
    "  p, proceed              one instruction, a CALL, INT or REP string instruction whole\n"
    "  finish                  runs to the return of the current routine (RET, RETF, IRET)\n"
    "  g, go TIME|WHERE        runs TIME seconds, or to an address or label (at most 60 s)\n"
    "  b, break TEXT           a breakpoint: F000:E987, a label, int:13:02, in:60, out:61, "
    "io:3D4-3D5\n"
    "  bl, breakpoints         lists the breakpoints\n"
    "  bd, delete ID           removes one\n"
    "  c, continue             the run goes on (at a --monitor stop, in the pane, on the\n"
    "                          monitor socket)\n"
    "  q, quit                 ends the run (--monitor, the pane, the monitor socket)\n"
    "  help                    this list\n"
    "WHERE: SEGMENT:OFFSET (a register name for either: cs:ip, ds:si), a linear address,\n"
    "a firmware label (optionally +OFFSET) or a data-area field name.\n";

// The instruction at CS:IP after its prefixes: the opcode, the byte after
// it, and whether a REP prefix came first.
struct Opcode {
  uint8_t code = 0, next = 0;
  bool rep = false;
};

Opcode opcode_at(const Bus& bus, const CpuRegisters& r) {
  Opcode op;
  uint16_t ip = r.ip;
  auto byte = [&](uint16_t at) {
    return bus.peek8(((uint32_t{r.cs} << 4) + at) & Bus::kAddressMask);
  };
  for (int prefixes = 0; prefixes < 8; ++prefixes, ++ip) {
    const uint8_t b = byte(ip);
    if (b == 0xF2 || b == 0xF3)
      op.rep = true;
    else if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0xF0)
      break;
  }
  op.code = byte(ip);
  op.next = byte(static_cast<uint16_t>(ip + 1));
  return op;
}

// CALL (near, far, indirect), INT n, INT 3, INTO, and a REP string instruction.
bool steps_over(const Opcode& op) {
  switch (op.code) {
    case 0xE8:
    case 0x9A:
    case 0xCC:
    case 0xCD:
    case 0xCE:
      return true;
    case 0xFF:
      return ((op.next >> 3) & 7) == 2 || ((op.next >> 3) & 7) == 3;
    default:
      break;
  }
  const bool string = (op.code >= 0x6C && op.code <= 0x6F) || (op.code >= 0xA4 && op.code <= 0xA7) ||
                      (op.code >= 0xAA && op.code <= 0xAF);
  return op.rep && string;
}

// RET, RET n, RETF, RETF n, IRET.
bool returns(const Opcode& op) {
  return op.code == 0xC3 || op.code == 0xC2 || op.code == 0xCB || op.code == 0xCA ||
         op.code == 0xCF;
}

// "A:" or "B:" (either case, the colon optional): the drive's number.
std::optional<unsigned> drive_of(std::string_view text) {
  std::string t = lower(std::string(text));
  if (t.size() == 2 && t[1] == ':') t.pop_back();
  if (t == "a") return 0u;
  if (t == "b") return 1u;
  return std::nullopt;
}

}  // namespace

struct Monitor::Impl {
  Machine& machine;
  const FirmwareMap* map;
  Debugger* shared = nullptr;
  std::vector<std::string> own_breaks;  // texts, for the debugger set up per run

  Impl(Machine& m, const FirmwareMap* fm) : machine(m), map(fm) {}

  // ---- addresses ---------------------------------------------------------
  struct Place {
    uint16_t segment = 0, offset = 0;
    uint32_t linear() const { return ((uint32_t{segment} << 4) + offset) & Bus::kAddressMask; }
  };

  std::optional<uint16_t> register_named(std::string_view name) const {
    const CpuRegisters& r = machine.cpu().regs();
    const std::string n = lower(std::string(name));
    const std::pair<const char*, uint16_t> regs[] = {
        {"ax", r.ax}, {"bx", r.bx}, {"cx", r.cx}, {"dx", r.dx}, {"sp", r.sp},
        {"bp", r.bp}, {"si", r.si}, {"di", r.di}, {"cs", r.cs}, {"ds", r.ds},
        {"es", r.es}, {"ss", r.ss}, {"ip", r.ip}};
    for (const auto& [rn, v] : regs)
      if (n == rn) return v;
    return std::nullopt;
  }

  std::optional<uint16_t> word_of(std::string_view s) const {
    if (auto r = register_named(s)) return r;
    if (auto v = rv785::parse_hex(s, 4)) return static_cast<uint16_t>(*v);
    return std::nullopt;
  }

  Place place(const std::string& text) const {
    if (const size_t colon = text.find(':'); colon != std::string::npos) {
      const auto seg = word_of(text.substr(0, colon)), off = word_of(text.substr(colon + 1));
      if (!seg || !off) bad("\"" + text + "\" is not SEGMENT:OFFSET");
      return {*seg, *off};
    }
    if (const fw::DataField* f = fw::find_data_field(text))
      return {fw::kDataAreaSegment, f->in_segment()};
    std::string name = text;
    uint32_t plus = 0;
    if (const size_t at = name.find('+'); at != std::string::npos) {
      const auto off = rv785::parse_hex(name.substr(at + 1), 4);
      if (!off) bad("\"" + text + "\": the offset after + must be hexadecimal");
      plus = *off;
      name.resize(at);
    }
    if (map)
      if (const auto off = map->find_label(name))
        return {fw::kFirmwareSegment, static_cast<uint16_t>(*off + plus)};
    if (plus == 0)
      if (const auto linear = rv785::parse_hex(text, 5))
        return {static_cast<uint16_t>((*linear >> 4) & 0xF000),
                static_cast<uint16_t>(*linear & 0xFFFF)};
    bad("\"" + text + "\" is no address, label or data-area field" +
        std::string(map ? "" : " (no firmware map: no labels)"));
  }

  std::string label_exact(const Place& p) const {
    if (!map || p.segment != fw::kFirmwareSegment) return {};
    std::string l = map->label_at(p.offset);
    if (!l.ends_with("+0000")) return {};
    l.resize(l.size() - 5);
    return l;
  }
  std::string label_near(uint16_t offset) const {
    if (!map) return {};
    std::string l = map->label_at(offset);
    if (l.ends_with("+0000")) l.resize(l.size() - 5);
    return l;
  }

  uint8_t peek(uint32_t linear) const { return machine.bus().peek8(linear & Bus::kAddressMask); }
  uint16_t peek16(uint32_t linear) const {
    return static_cast<uint16_t>(peek(linear) | peek(linear + 1) << 8);
  }

  // ---- commands ----------------------------------------------------------
  std::string registers() const {
    const CpuRegisters& r = machine.cpu().regs();
    static const std::pair<uint16_t, const char*> flags[] = {
        {cpu_flags::kOF, "OF"}, {cpu_flags::kDF, "DF"}, {cpu_flags::kIF, "IF"},
        {cpu_flags::kTF, "TF"}, {cpu_flags::kSF, "SF"}, {cpu_flags::kZF, "ZF"},
        {cpu_flags::kAF, "AF"}, {cpu_flags::kPF, "PF"}, {cpu_flags::kCF, "CF"}};
    std::string set;
    for (const auto& [bit, name] : flags)
      if (r.flags & bit) set += std::string(set.empty() ? "" : " ") + name;
    std::string s = format("AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X BP=%04X SI=%04X DI=%04X\n",
                           r.ax, r.bx, r.cx, r.dx, r.sp, r.bp, r.si, r.di);
    s += format("CS=%04X DS=%04X ES=%04X SS=%04X IP=%04X FLAGS=%04X (%s)\n", r.cs, r.ds, r.es, r.ss,
                r.ip, r.flags, set.empty() ? "none set" : set.c_str());
    if (!machine.powered()) return s + "the power is off\n";
    int length = 0;
    std::string at = format("%04X:%04X", r.cs, r.ip);
    if (r.cs == fw::kFirmwareSegment)
      if (const std::string l = label_near(r.ip); !l.empty()) at += " " + l;
    s += "at " + at + ": " + disassemble_at(machine.bus(), r, &length) +
         (machine.cpu().halted() ? " (halted)" : "") + "\n";
    const double hz = machine.clock().cpu_hz;
    s += format("clock %llu (%.6f s), %llu instructions\n",
                static_cast<unsigned long long>(machine.clock().now),
                double(machine.clock().now) / hz,
                static_cast<unsigned long long>(machine.cpu().instructions()));
    return s;
  }

  std::string dump(const std::vector<std::string>& w) const {
    if (w.size() < 2 || w.size() > 3) bad("usage: d WHERE [LEN]");
    const Place p = place(w[1]);
    uint32_t length = 0x80;
    if (w.size() == 3) {
      const auto n = rv785::parse_hex(w[2], 5);
      if (!n || *n == 0 || *n > 0x10000) bad("LEN must be 1-10000 (hexadecimal)");
      length = *n;
    }
    std::string s;
    for (uint32_t line = 0; line < length; line += 16) {
      const uint16_t off = static_cast<uint16_t>(p.offset + line);
      s += format("%04X:%04X ", p.segment, off);
      std::string chars;
      for (uint32_t i = 0; i < 16; ++i) {
        if (line + i >= length) {
          s += "   ";
          continue;
        }
        const uint8_t b = peek((uint32_t{p.segment} << 4) + static_cast<uint16_t>(off + i));
        s += format(" %02X", b);
        chars += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      }
      s += "  |" + chars + "|\n";
    }
    return s;
  }

  // The label of a call's or jump's target in segment F000, " <label>".
  std::string target_label(const std::string& text, uint16_t cs) const {
    if (!map) return {};
    static const std::regex far(R"(^(call|jmp) 0?([0-9A-F]{1,4})h:0?([0-9A-F]{1,4})h$)");
    static const std::regex near(R"(^(call|jmp|j[a-z]+|loop[a-z]*) 0?([0-9A-F]{1,4})h$)");
    std::smatch m;
    std::optional<uint16_t> offset;
    if (std::regex_match(text, m, far)) {
      if (std::stoul(m[2].str(), nullptr, 16) == fw::kFirmwareSegment)
        offset = static_cast<uint16_t>(std::stoul(m[3].str(), nullptr, 16));
    } else if (std::regex_match(text, m, near) && cs == fw::kFirmwareSegment) {
      offset = static_cast<uint16_t>(std::stoul(m[2].str(), nullptr, 16));
    }
    if (!offset) return {};
    const std::string l = label_near(*offset);
    return l.empty() ? std::string() : " <" + l + ">";
  }

  std::string unassemble(const std::vector<std::string>& w) const {
    if (w.size() > 3) bad("usage: u WHERE [N]");
    const CpuRegisters& now = machine.cpu().regs();
    Place p = w.size() >= 2 ? place(w[1]) : Place{now.cs, now.ip};
    unsigned n = 10;
    if (w.size() == 3) {
      const auto c = count_of(w[2], 1000);
      if (!c) bad("N must be 1-1000");
      n = *c;
    }
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
      if (const std::string l = label_exact(p); !l.empty()) s += l + ":\n";
      CpuRegisters r = now;
      r.cs = p.segment;
      r.ip = p.offset;
      int length = 0;
      const std::string text = disassemble_at(machine.bus(), r, &length);
      length = std::max(length, 1);
      std::string bytes;
      for (int b = 0; b < length && b < 6; ++b)
        bytes +=
            format("%02X", peek((uint32_t{p.segment} << 4) + static_cast<uint16_t>(p.offset + b)));
      s += format("  %04X:%04X  %-12s  %s%s\n", p.segment, p.offset, bytes.c_str(), text.c_str(),
                  target_label(text, p.segment).c_str());
      p.offset = static_cast<uint16_t>(p.offset + length);
    }
    return s;
  }

  std::string data_area() const {
    auto byte = [&](const fw::DataField& f) { return peek(f.offset); };
    auto word = [&](const fw::DataField& f) { return peek16(f.offset); };
    auto head = [&](const fw::DataField& f) {
      return format("%-22s 0040:%04X = ", f.name, f.in_segment());
    };
    std::string s;
    auto ports = [&](const fw::DataField& f, const char* kind) {
      std::string line = head(f);
      for (unsigned i = 0; i < f.width / 2u; ++i) {
        const uint16_t base = peek16(f.offset + 2u * i);
        line += format("%s%s%u %s", i ? ", " : "", kind, i + 1,
                       base ? format("%04X", base).c_str() : "none");
      }
      return line + "\n";
    };
    s += ports(fw::kSerialPortTable, "COM");
    s += ports(fw::kPrinterPortTable, "LPT");
    const uint16_t eq = word(fw::kEquipmentWord);
    static const char* const video[] = {"0 (adapter with its own ROM)", "1 (40x25 colour)",
                                        "2 (80x25 colour)", "3 (80x25 monochrome)"};
    s += head(fw::kEquipmentWord) +
         format(
             "%04X: diskette drives %u, initial video %s, serial ports %u, game port %s, "
             "parallel ports %u\n",
             eq, (eq & 1) ? ((eq >> 6) & 3) + 1u : 0u, video[(eq >> 4) & 3], (eq >> 9) & 7u,
             (eq & 0x1000) ? "yes" : "no", eq >> 14);
    s += head(fw::kMemorySize) + format("%u KB\n", word(fw::kMemorySize));
    static const char* const shifts[] = {"right shift", "left shift", "ctrl",      "alt",
                                         "scroll lock", "num lock",   "caps lock", "insert"};
    const uint8_t shift = byte(fw::kShiftState);
    std::string names;
    for (int b = 0; b < 8; ++b)
      if (shift & (1 << b)) names += std::string(names.empty() ? "" : ", ") + shifts[b];
    s += head(fw::kShiftState) +
         format("%02X%s%s\n", shift, names.empty() ? "" : ": ", names.c_str());
    s += head(fw::kKeyDownState) + format("%02X\n", byte(fw::kKeyDownState));
    const uint16_t kh = word(fw::kKeyBufferHead), kt = word(fw::kKeyBufferTail);
    uint16_t first = word(fw::kKeyBufferStart), limit = word(fw::kKeyBufferEnd);
    if (first >= limit || limit - first > 0x100) {  // not set up: the standard ring
      first = fw::kKeyBuffer.in_segment();
      limit = static_cast<uint16_t>(first + fw::kKeyBuffer.width);
    }
    s += head(fw::kKeyBufferHead) + format("%04X\n", kh);
    s += head(fw::kKeyBufferTail) + format("%04X\n", kt);
    std::string keys;
    unsigned count = 0;
    for (uint16_t at = kh; at != kt && count < 16; ++count) {
      if (at < first || at >= limit) break;
      const uint16_t code = peek16((uint32_t{fw::kDataAreaSegment} << 4) + at);
      const char c = static_cast<char>(code & 0xFF);
      keys += format(" %04X", code) + (c >= 0x20 && c < 0x7F ? format("('%c')", c) : "");
      at = static_cast<uint16_t>(at + 2 >= limit ? first : at + 2);
    }
    s += format("%-22s %04X-%04X: %u key%s%s%s\n", fw::kKeyBuffer.name, first, limit - 1, count,
                count == 1 ? "" : "s", count ? ":" : "", keys.c_str());
    const uint8_t cal = byte(fw::kDisketteCalibration), motor = byte(fw::kMotorState);
    s += head(fw::kDisketteCalibration) +
         format("%02X: calibrated A: %s, B: %s; interrupt seen %s\n", cal, (cal & 1) ? "yes" : "no",
                (cal & 2) ? "yes" : "no", (cal & 0x80) ? "yes" : "no");
    s += head(fw::kMotorState) + format("%02X: motor A: %s, B: %s\n", motor,
                                        (motor & 1) ? "on" : "off", (motor & 2) ? "on" : "off");
    s += head(fw::kMotorOffCount) + format("%u ticks\n", byte(fw::kMotorOffCount));
    s += head(fw::kDisketteStatus) + format("%02X\n", byte(fw::kDisketteStatus));
    std::string results;
    for (unsigned i = 0; i < fw::kControllerResults.width; ++i)
      results += format("%s%02X", i ? " " : "", peek(fw::kControllerResults.offset + i));
    s += head(fw::kControllerResults) + results + "\n";
    s += head(fw::kVideoMode) + format("%02X\n", byte(fw::kVideoMode));
    s += head(fw::kScreenColumns) + format("%u\n", word(fw::kScreenColumns));
    s += head(fw::kRegenLength) + format("%04X\n", word(fw::kRegenLength));
    s += head(fw::kRegenStart) + format("%04X\n", word(fw::kRegenStart));
    std::string cursors;
    for (unsigned page = 0; page < 8; ++page) {
      const uint16_t c = peek16(fw::kCursorPositions.offset + 2 * page);
      cursors += format("%s%u:%u,%u", page ? " " : "", page, c >> 8, c & 0xFF);
    }
    s += head(fw::kCursorPositions) + "page:row,column " + cursors + "\n";
    const uint16_t ct = word(fw::kCursorType);
    s += head(fw::kCursorType) + format("%04X: lines %u-%u\n", ct, (ct >> 8) & 0x1F, ct & 0x1F);
    s += head(fw::kActivePage) + format("%u\n", byte(fw::kActivePage));
    s += head(fw::kCrtcPort) + format("%04X\n", word(fw::kCrtcPort));
    s += head(fw::kModeControlCopy) + format("%02X\n", byte(fw::kModeControlCopy));
    s += head(fw::kColourSelectCopy) + format("%02X\n", byte(fw::kColourSelectCopy));
    s += head(fw::kOptionRomEntry) + format("%04X:%04X\n", peek16(fw::kOptionRomEntry.offset + 2),
                                            peek16(fw::kOptionRomEntry.offset));
    s += head(fw::kLastIrqBits) + format("%02X\n", byte(fw::kLastIrqBits));
    const uint32_t ticks =
        peek16(fw::kTickCount.offset) | uint32_t{peek16(fw::kTickCount.offset + 2)} << 16;
    // The tick: 65536 periods of the 1,193,182 Hz timer input.
    const uint64_t centis = uint64_t{ticks} * 65536 * 100 / Clock::kTimerHz;
    s += head(fw::kTickCount) + format("%08X = %u ticks = %02llu:%02llu:%02llu.%02llu\n", ticks,
                                       ticks, static_cast<unsigned long long>(centis / 360000),
                                       static_cast<unsigned long long>(centis / 6000 % 60),
                                       static_cast<unsigned long long>(centis / 100 % 60),
                                       static_cast<unsigned long long>(centis % 100));
    s += head(fw::kDayRollover) + format("%02X\n", byte(fw::kDayRollover));
    s += head(fw::kBreakFlag) + format("%02X\n", byte(fw::kBreakFlag));
    const uint16_t warm = word(fw::kWarmBootFlag);
    s += head(fw::kWarmBootFlag) +
         format("%04X%s\n", warm, warm == fw::kWarmBootMagic ? " (warm start)" : "");
    auto counts = [&](const fw::DataField& f) {
      std::string line = head(f);
      for (unsigned i = 0; i < f.width; ++i)
        line += format("%s%u", i ? " " : "", peek(f.offset + i));
      return line + "\n";
    };
    s += counts(fw::kPrinterTimeouts);
    s += counts(fw::kSerialTimeouts);
    s += head(fw::kKeyBufferStart) + format("%04X\n", word(fw::kKeyBufferStart));
    s += head(fw::kKeyBufferEnd) + format("%04X\n", word(fw::kKeyBufferEnd));
    s += head(fw::kDetectionStartState) + format("%02X\n", byte(fw::kDetectionStartState));
    auto pair = [&](const fw::DataField& f) {
      return head(f) + format("A: %02X, B: %02X\n", peek(f.offset), peek(f.offset + 1u));
    };
    s += pair(fw::kMediaState);
    s += pair(fw::kDriveSetup);
    s += pair(fw::kCurrentCylinder);
    s += head(fw::kKeyboardMode) + format("%02X\n", byte(fw::kKeyboardMode));
    s += head(fw::kLockIndicators) + format("%02X\n", byte(fw::kLockIndicators));
    s += head(fw::kHardwareErrorFlag) + format("%02X\n", byte(fw::kHardwareErrorFlag));
    s += format("%-22s 0000:%04X = %02X\n", fw::kPrintScreenStatus.name,
                fw::kPrintScreenStatus.offset, byte(fw::kPrintScreenStatus));
    return s;
  }

  std::string pic() const {
    const Pic& p = machine.pic();
    std::string s;
    if (p.awaited_icw() != 0)
      s += format("8259: initialising, ICW%d awaited; ICW1=%02X\n", p.awaited_icw(), p.icw1());
    else if (!p.initialised())
      s += "8259: waiting for ICW1 (not initialised since power-on)\n";
    else
      s += format("8259: initialised; ICW1=%02X (%s, %s), vector base %02X, ICW4=%02X (%s EOI)\n",
                  p.icw1(), (p.icw1() & 0x02) ? "single" : "cascade",
                  (p.icw1() & 0x08) ? "level" : "edge", p.vector_base(), p.icw4(),
                  (p.icw4() & 0x02) ? "automatic" : "normal");
    s += format("IRR=%02X ISR=%02X IMR=%02X\n", p.irr(), p.isr(), p.imr());
    const int hi = p.highest_pending();
    if (hi < 0)
      s += "highest pending: none\n";
    else
      s += format("highest pending: IRQ %d (INT %02X)\n", hi, (p.vector_base() + hi) & 0xFF);
    s += format("lowest priority IRQ %u; reads %s; special mask %s; INTR %s\n", p.lowest_priority(),
                p.reads_isr() ? "ISR" : "IRR", p.special_mask_mode() ? "on" : "off",
                p.intr() ? "high" : "low");
    return s;
  }

  std::string pit() const {
    Pit& p = machine.pit();
    static const char* const rw[] = {"latch", "LSB only", "MSB only", "LSB then MSB"};
    std::string s;
    for (unsigned c = 0; c < 3; ++c) {
      const Pit::Settings k = p.settings(c);
      s += format(
          "counter %u: mode %u, %s, %s, count register %04X, count now %04X, output %s, "
          "gate %s, latch %s%s\n",
          c, k.mode, rw[k.rw & 3], k.bcd ? "BCD" : "binary", k.reg, p.count(c),
          p.output(c) ? "high" : "low", p.gate(c) ? "high" : "low",
          k.count_latched ? format("%04X", k.latch).c_str() : "none",
          k.status_latched ? ", status latched" : "");
    }
    return s;
  }

  std::string fdc() const {
    const FloppyController& f = machine.floppy();
    auto bytes = [](std::span<const uint8_t> b) {
      std::string s;
      for (size_t i = 0; i < b.size(); ++i) s += format("%s%02X", i ? " " : "", b[i]);
      return s.empty() ? std::string("none") : s;
    };
    std::string s = format("765: MSR=%02X DOR=%02X, phase %s, interrupt %s\n", f.main_status(),
                           f.dor(), f.phase_name(), f.interrupt_line() ? "high" : "low");
    s += "command bytes: " + bytes(f.command_received()) + "\n";
    s += "result bytes: " + bytes(f.result_bytes()) +
         (f.result_bytes().empty() ? "" : format(" (%u read)", f.result_read())) + "\n";
    for (unsigned n = 0; n < 2; ++n) {
      const FloppyDrive& d = f.drive(n);
      const char* name = n ? "B:" : "A:";
      if (!d.fitted()) {
        s += format("drive %s none\n", name);
        continue;
      }
      std::string media = "no diskette";
      if (const Diskette* disk = d.diskette())
        media = std::string(format_name(disk->format())) + " diskette" +
                (disk->write_protected() ? ", write protected" : "");
      s += format("drive %s %s, cylinder %u head %u (at track %u), motor %s, change line %s, %s\n",
                  name, std::string(kind_name(d.kind())).c_str(), f.present_cylinder(n),
                  f.head_named(n), d.physical_track(), d.motor_on() ? "on" : "off",
                  !d.has_change_line() ? "none"
                  : d.change_line()    ? "active"
                                       : "clear",
                  media.c_str());
    }
    return s;
  }

  // ---- changing ------------------------------------------------------------
  std::string enter(const std::vector<std::string>& w) {
    if (w.size() < 3) bad("usage: e WHERE BYTES (hexadecimal, blank-separated)");
    if (w.size() - 2 > 0x1000) bad("at most 1000h bytes at a time");
    const Place p = place(w[1]);
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < w.size(); ++i) {
      const auto b = rv785::parse_hex(w[i], 2);
      if (!b) bad("\"" + w[i] + "\" is not a byte (00-FF)");
      bytes.push_back(static_cast<uint8_t>(*b));
    }
    // The CPU's way, wrapping inside the segment as its addressing does.
    size_t refused = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint32_t at =
          (uint32_t{p.segment} << 4) + static_cast<uint16_t>(p.offset + static_cast<uint16_t>(i));
      machine.bus().write8(at & Bus::kAddressMask, bytes[i]);
      refused += peek(at) != bytes[i];
    }
    std::string s = format("%04X:%04X: %zu byte%s written", p.segment, p.offset, bytes.size(),
                           bytes.size() == 1 ? "" : "s");
    if (refused)
      s += format("; %zu read back otherwise (ROM, absent memory or a device's own register)",
                  refused);
    return s + "\n";
  }

  // "rset REG VALUE" or "r REG=VALUE".
  std::string set_register(const std::string& name_text, const std::string& value_text) {
    CpuRegisters& r = machine.cpu().regs();
    const std::string name = lower(name_text);
    static const std::pair<const char*, uint16_t> flag_bits[] = {
        {"cf", cpu_flags::kCF}, {"pf", cpu_flags::kPF}, {"af", cpu_flags::kAF},
        {"zf", cpu_flags::kZF}, {"sf", cpu_flags::kSF}, {"tf", cpu_flags::kTF},
        {"if", cpu_flags::kIF}, {"df", cpu_flags::kDF}, {"of", cpu_flags::kOF}};
    for (const auto& [flag, bit] : flag_bits) {
      if (name != flag) continue;
      if (value_text != "0" && value_text != "1") bad("a flag is 0 or 1");
      r.flags = static_cast<uint16_t>(value_text == "1" ? r.flags | bit : r.flags & ~bit);
      return registers();
    }
    uint16_t* const words[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.sp, &r.bp, &r.si,
                               &r.di, &r.cs, &r.ds, &r.es, &r.ss, &r.ip};
    const char* const word_names[] = {"ax", "bx", "cx", "dx", "sp", "bp", "si",
                                      "di", "cs", "ds", "es", "ss", "ip"};
    for (size_t i = 0; i < std::size(words); ++i) {
      if (name != word_names[i]) continue;
      const auto v = rv785::parse_hex(value_text, 4);
      if (!v) bad("\"" + value_text + "\" is not a word (0000-FFFF)");
      *words[i] = static_cast<uint16_t>(*v);
      return registers();
    }
    if (name == "flags") {
      const auto v = rv785::parse_hex(value_text, 4);
      if (!v) bad("\"" + value_text + "\" is not a word (0000-FFFF)");
      // Bits 12-15 and 1 read 1 and bits 3 and 5 read 0 on this processor.
      r.flags = static_cast<uint16_t>((*v & cpu_flags::kWritable) | cpu_flags::kFixedOnes);
      return registers();
    }
    static const char halves[] = "acdb";  // al, cl, dl, bl ... as the x-registers
    if (name.size() == 2 && (name[1] == 'l' || name[1] == 'h')) {
      if (const char* at = std::strchr(halves, name[0]); at && *at) {
        uint16_t* const regs[] = {&r.ax, &r.cx, &r.dx, &r.bx};
        uint16_t& reg = *regs[at - halves];
        const auto v = rv785::parse_hex(value_text, 2);
        if (!v) bad("\"" + value_text + "\" is not a byte (00-FF)");
        reg = name[1] == 'l' ? static_cast<uint16_t>((reg & 0xFF00) | *v)
                             : static_cast<uint16_t>((reg & 0x00FF) | *v << 8);
        return registers();
      }
    }
    bad("no register \"" + name_text + "\" (ax..di, al..dh, cs..ss, ip, flags, cf..of)");
  }

  std::string rset(const std::vector<std::string>& w) {
    if (w.size() != 3) bad("usage: rset REG VALUE");
    return set_register(w[1], w[2]);
  }

  std::optional<uint16_t> port_of(const std::string& text) const {
    const auto v = rv785::parse_hex(text, 4);
    return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
  }

  std::string port_in(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: i PORT");
    const auto port = port_of(w[1]);
    if (!port) bad("\"" + w[1] + "\" is not a port (0000-FFFF)");
    return format("port %04X read: %02X\n", *port, machine.bus().in8(*port));
  }

  std::string port_out(const std::vector<std::string>& w) {
    if (w.size() != 3) bad("usage: o PORT VALUE");
    const auto port = port_of(w[1]);
    if (!port) bad("\"" + w[1] + "\" is not a port (0000-FFFF)");
    const auto value = rv785::parse_hex(w[2], 2);
    if (!value) bad("\"" + w[2] + "\" is not a byte (00-FF)");
    machine.bus().out8(*port, static_cast<uint8_t>(*value));
    return format("port %04X written: %02X\n", *port, *value);
  }

  // ---- diskettes -------------------------------------------------------------
  unsigned drive_named(const std::string& text) const {
    const auto n = drive_of(text);
    if (!n) bad("\"" + text + "\" is no drive (A: or B:)");
    if (!machine.floppy().drive(*n).fitted()) bad("no drive " + text.substr(0, 1) + ": is fitted");
    return *n;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }

  std::string change(const std::vector<std::string>& w, std::string_view line) {
    if (w.size() < 3) bad("usage: change A: PATH (an image file or folder:DIR[,KIND][,write-back])");
    const unsigned n = drive_named(w[1]);
    // The path is the rest of the line, blanks and all.
    const size_t drive_at = line.find(w[1], line.find(w[0]) + w[0].size());
    std::string path(line.substr(drive_at + w[1].size()));
    path.erase(0, path.find_first_not_of(" \t"));
    path.erase(path.find_last_not_of(" \t\r") + 1);
    std::vector<std::string> lines;
    try {
      lines = machine.change_diskette(n, path, false);
    } catch (const std::exception& e) {
      bad(e.what());
    }
    return joined(lines) + format("%c: %s inserted\n", 'A' + n, path.c_str());
  }

  std::string eject(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: eject A:");
    const unsigned n = drive_named(w[1]);
    if (!machine.floppy().drive(n).diskette()) bad(format("%c: holds no diskette", 'A' + n));
    const std::vector<std::string> lines = machine.eject_diskette(n);
    return joined(lines) + format("%c: ejected\n", 'A' + n);
  }

  std::string commit(const std::vector<std::string>& w) {
    if (w.size() > 2) bad("usage: commit [A:]");
    std::optional<unsigned> n;
    if (w.size() == 2) n = drive_named(w[1]);
    return joined(machine.commit_diskettes(n));
  }

  std::string info(const std::vector<std::string>& w) const {
    if (w.size() != 2 || lower(w[1]) != "drives") bad("usage: info drives");
    const FloppyController& f = machine.floppy();
    std::string s;
    for (unsigned n = 0; n < 2; ++n) {
      const FloppyDrive& d = f.drive(n);
      if (!d.fitted()) {
        s += format("%c: no drive\n", 'A' + n);
        continue;
      }
      s += format("%c: %s drive, change line %s", 'A' + n,
                  std::string(kind_name(d.kind())).c_str(),
                  !d.has_change_line() ? "none" : d.change_line() ? "active" : "clear");
      const Diskette* disk = d.diskette();
      if (!disk) {
        s += "; no diskette\n";
        continue;
      }
      s += format("; %s diskette, write protect %s", std::string(format_name(disk->format())).c_str(),
                  disk->write_protected() ? "on" : "off");
      if (const DisketteBacking* b = machine.diskette_backing(n))
        s += "; " + b->name() + ": " + b->writes();
      s += "\n";
    }
    return s;
  }

  // ---- running -------------------------------------------------------------
  // The debugger the run goes through: the shared one, or one set up for it
  // with the monitor's breakpoints.
  template <typename F>
  std::string with_debugger(F&& f) {
    if (shared) return f(*shared);
    Debugger d(machine, map);
    for (const std::string& text : own_breaks)
      if (!text.empty()) d.add(text);
    return f(d);
  }

  std::string after_stop(Debugger& d, const Stop& stop) const {
    std::string s = d.describe(stop) + "\n";
    return s + registers();
  }

  std::string step(const std::vector<std::string>& w) {
    unsigned n = 1;
    if (w.size() > 2) bad("usage: s [N]");
    if (w.size() == 2) {
      const auto c = count_of(w[1], 100000);
      if (!c) bad("N must be 1-100000");
      n = *c;
    }
    return steps(n);
  }

  std::string steps(unsigned n) {
    return with_debugger([&](Debugger& d) {
      Stop stop{Stop::Kind::kStep};
      for (unsigned i = 0; i < n; ++i) {
        stop = d.step(machine.clock().cpu_hz);  // a halted CPU waits up to 1 s
        if (stop.kind != Stop::Kind::kStep) break;
      }
      return after_stop(d, stop);
    });
  }

  std::string go(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: g TIME|WHERE");
    const uint64_t hz = machine.clock().cpu_hz;
    if (const auto secs = seconds_of(w[1])) {
      return with_debugger([&](Debugger& d) {
        return after_stop(d, d.run(static_cast<uint64_t>(*secs * double(hz))));
      });
    }
    const Place p = place(w[1]);
    return with_debugger([&](Debugger& d) {
      Breakpoint b;
      b.linear = p.linear();
      b.text = w[1];
      const int id = d.add(b);
      const std::string out = after_stop(d, d.run(60 * hz));
      d.remove(id);
      return out;
    });
  }

  // A CALL, an INT or a REP string instruction as one step: the run goes to
  // the instruction after it, back on this stack level (a recursive call
  // passes there deeper first).
  std::string proceed(const std::vector<std::string>& w) {
    if (w.size() != 1) bad("usage: p");
    const CpuRegisters r = machine.cpu().regs();
    if (!machine.powered() || !steps_over(opcode_at(machine.bus(), r))) return steps(1);
    int length = 0;
    disassemble_at(machine.bus(), r, &length);
    const uint32_t after =
        ((uint32_t{r.cs} << 4) + static_cast<uint16_t>(r.ip + std::max(length, 1))) &
        Bus::kAddressMask;
    const uint64_t hz = machine.clock().cpu_hz, end = machine.clock().now + 60 * hz;
    return with_debugger([&](Debugger& d) {
      Breakpoint b;
      b.linear = after;
      b.text = "the instruction after";
      const int id = d.add(b);
      Stop stop;
      for (;;) {
        const uint64_t now = machine.clock().now;
        stop = d.run(now < end ? end - now : 0);
        const CpuRegisters& at = machine.cpu().regs();
        if (stop.kind != Stop::Kind::kBreakpoint || stop.breakpoint != id ||
            (at.ss == r.ss && at.sp >= r.sp))
          break;
      }
      d.remove(id);
      if (stop.kind == Stop::Kind::kBreakpoint && stop.breakpoint == id)
        return "stepped over to " + d.where() + "\n" + registers();
      return after_stop(d, stop);
    });
  }

  // Runs until a return instruction (RET, RETF, IRET) executes on the stack
  // level of this moment or above: the current routine's, not that of one it
  // calls or of an interrupt that comes in meanwhile, whose returns run
  // deeper.
  std::string finish(const std::vector<std::string>& w) {
    if (w.size() != 1) bad("usage: finish");
    const CpuRegisters start = machine.cpu().regs();
    const Cpu& cpu = machine.cpu();
    bool returning = false;
    uint64_t marked = 0;
    const auto returned = [&] {
      if (returning) {
        if (cpu.instructions() != marked) return true;
        returning = false;  // an interrupt was taken before the return
      }
      const CpuRegisters& r = cpu.regs();
      if (!cpu.halted() && r.ss == start.ss && r.sp >= start.sp &&
          returns(opcode_at(machine.bus(), r))) {
        returning = true;
        marked = cpu.instructions();
      }
      return false;
    };
    const uint64_t hz = machine.clock().cpu_hz;
    return with_debugger([&](Debugger& d) {
      const Stop stop = d.run(60 * hz, {}, 80000, returned);
      if (stop.kind == Stop::Kind::kInterrupted) return "returned to " + d.where() + "\n" + registers();
      return after_stop(d, stop);
    });
  }

  std::string add_break(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: b TEXT");
    Breakpoint b;
    try {
      b = parse_breakpoint(w[1], map);
    } catch (const BreakpointError& e) {
      bad(e.what());
    }
    if (shared) return format("breakpoint %d: %s\n", shared->add(b), w[1].c_str());
    own_breaks.push_back(w[1]);
    return format("breakpoint %zu: %s\n", own_breaks.size(), w[1].c_str());
  }

  std::string list_breaks() const {
    std::string s;
    if (shared) {
      for (const auto& [id, b] : shared->breakpoints()) s += format("%d: %s\n", id, b.text.c_str());
    } else {
      for (size_t i = 0; i < own_breaks.size(); ++i)
        if (!own_breaks[i].empty()) s += format("%zu: %s\n", i + 1, own_breaks[i].c_str());
    }
    return s.empty() ? "no breakpoints\n" : s;
  }

  std::string delete_break(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: bd ID");
    const auto id = count_of(w[1], 1000000);
    if (!id) bad("no breakpoint " + w[1]);
    if (shared) {
      if (!shared->remove(static_cast<int>(*id))) bad("no breakpoint " + w[1]);
    } else {
      if (*id > own_breaks.size() || own_breaks[*id - 1].empty()) bad("no breakpoint " + w[1]);
      own_breaks[*id - 1].clear();
    }
    return format("breakpoint %u deleted\n", *id);
  }

  std::string fault(const std::vector<std::string>& w) {
    if (w.size() != 2) bad("usage: fault TEXT (docs/faults.md)");
    try {
      const size_t before = machine.faults().log().size();
      machine.faults().arm(parse_fault(w[1], map));
      if (machine.faults().log().size() > before) return faults_since(before);
      return "fault " + w[1] + ": armed\n";
    } catch (const FaultError& e) {
      bad(e.what());
    }
  }

  std::string faults_since(size_t first) const {
    std::string s;
    const auto& log = machine.faults().log();
    for (size_t i = first; i < log.size(); ++i)
      s += format("fault %s: %s at %.6f s\n", log[i].fault.c_str(), log[i].what.c_str(),
                  double(log[i].clock) / machine.clock().cpu_hz);
    return s;
  }

  // The checker's record: each rule once per code address, with its time and
  // the firmware label there.
  std::string rules() const {
    const HardwareRuleRecord& record = machine.hardware_rules();
    if (record.mode() == HardwareRulesMode::kOff)
      return "the hardware-rules checker is off (--hardware-rules report turns it on)\n";
    std::string s;
    for (const HardwareRuleBreach& b : record.breaches()) {
      s += "hardware rule: " + describe_breach(b);
      if (b.at.segment == fw::kFirmwareSegment && map) s += " (" + label_near(b.at.offset) + ")";
      s += format(" at %.6f s\n", double(b.time) / machine.clock().cpu_hz);
    }
    return s.empty() ? "no hardware rule broken\n" : s;
  }

  std::string faults() const {
    std::string s = faults_since(0);
    for (const Fault& f : machine.faults().armed()) s += "fault " + f.text + ": armed\n";
    return s.empty() ? "no faults\n" : s;
  }

  std::string run(std::string_view line) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return {};
    const std::string c = lower(w[0]);
    auto none = [&](const char* usage) {
      if (w.size() != 1) bad(std::string("usage: ") + usage);
    };
    if (c == "help" || c == "?") return none("help"), kHelp;
    if ((c == "r" || c == "registers") && w.size() == 2 && w[1].find('=') != std::string::npos) {
      const size_t eq = w[1].find('=');
      return set_register(w[1].substr(0, eq), w[1].substr(eq + 1));
    }
    if (c == "r" || c == "registers") return none("r"), registers();
    if (c == "e" || c == "enter") return enter(w);
    if (c == "rset") return rset(w);
    if (c == "i" || c == "in") return port_in(w);
    if (c == "o" || c == "out") return port_out(w);
    if (c == "p" || c == "proceed") return proceed(w);
    if (c == "finish") return finish(w);
    if (c == "c" || c == "continue" || c == "q" || c == "quit")
      bad(c + " ends a monitor session at a stop of --monitor, in the monitor pane or on the "
              "monitor socket; under GDB, use its continue and kill");
    if (c == "d" || c == "dump") return dump(w);
    if (c == "u" || c == "unassemble") return unassemble(w);
    if (c == "bda" || c == "data-area") return none("bda"), data_area();
    if (c == "pic") return none("pic"), pic();
    if (c == "pit") return none("pit"), pit();
    if (c == "fdc") return none("fdc"), fdc();
    if (c == "s" || c == "step") return step(w);
    if (c == "g" || c == "go") return go(w);
    if (c == "b" || c == "break") return add_break(w);
    if (c == "bl" || c == "breakpoints") return none("bl"), list_breaks();
    if (c == "bd" || c == "delete") return delete_break(w);
    if (c == "change") return change(w, line);
    if (c == "eject") return eject(w);
    if (c == "commit") return commit(w);
    if (c == "info") return info(w);
    if (c == "fault") return fault(w);
    if (c == "faults") return none("faults"), faults();
    if (c == "rules") return none("rules"), rules();
    bad("unknown command \"" + w[0] + "\" (help lists them)");
  }
};

Monitor::Monitor(Machine& machine, const FirmwareMap* map)
    : impl_(std::make_unique<Impl>(machine, map)) {}

Monitor::Monitor(Debugger& debugger)
    : impl_(std::make_unique<Impl>(debugger.machine(), debugger.map())) {
  impl_->shared = &debugger;
}

Monitor::~Monitor() = default;

Monitor::Ending Monitor::ending(std::string_view line) {
  const std::vector<std::string> w = words(line);
  if (w.size() != 1) return Ending::kNone;
  const std::string c = lower(w[0]);
  if (c == "c" || c == "continue") return Ending::kContinue;
  if (c == "q" || c == "quit") return Ending::kQuit;
  return Ending::kNone;
}

std::string Monitor::execute(std::string_view line) {
  try {
    return impl_->run(line);
  } catch (const CommandError& e) {
    return "error: " + e.message + "\n";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what() + "\n";
  }
}

}  // namespace rv785::debug
