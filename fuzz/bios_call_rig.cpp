/*
 * Boots an emulated machine once, snapshots it at the boot sector and then checks single interrupt
 * calls against tables of what each may write and must preserve. call_from() turns fuzz bytes into
 * a call and placed() moves its stack and read buffer to usable RAM. Both run() overloads restore
 * the snapshot and hand over to call(), which compares memory and registers from before and after.
 * The calls of one sequence share the machine's state and keys_sent_, so each meets what the
 * earlier ones left. Nothing here works before the constructor has taken the snapshot and
 * collected the callable vectors.
 */
#include "bios_call_rig.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

#include "firmware_addresses.h"

namespace rv785::fuzz {

namespace {

constexpr uint32_t kMemoryBytes = Bus::kAddressMask + 1;
// The two display segments, B000h and B800h, 64 KB each: the video services
// address display memory inside the segment of the adapter in use.
constexpr uint32_t kDisplayFirst = 0xB0000, kDisplayEnd = 0xC8000;
constexpr uint32_t kBootSector = 0x7C00;

// Real-mode addressing with the 1 MB wrap: FFFF:0010 gives FFFF0h + 10h = 100000h, which the mask
// turns into 0.
uint32_t linear(uint16_t seg, uint16_t off) {
  return ((uint32_t{seg} << 4) + off) & Bus::kAddressMask;
}

// The digits argument is a minimum width, so larger values print in full.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// A 1.44 MB diskette: a boot sector that only loops, every other sector
// filled with its own number, so that reads bring in something to see.
void write_diskette(const std::filesystem::path& path) {
  // 80 cylinders x 2 heads x 18 sectors x 512 bytes = 1,474,560.
  std::vector<uint8_t> image(1'474'560);
  // Starts at 1 to leave the boot sector alone. Byte i of sector s is (s + i) modulo 256, so
  // neighbouring sectors differ, but sectors 256 apart hold the same bytes.
  for (size_t sector = 1; sector < image.size() / 512; ++sector)
    for (size_t i = 0; i < 512; ++i) image[sector * 512 + i] = static_cast<uint8_t>(sector + i);
  image[0] = 0xEB, image[1] = 0xFE;  // jmp $
  // The boot signature in the last two bytes marks the sector as bootable.
  image[510] = 0x55, image[511] = 0xAA;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Drive 0 holds the diskette and drive 1 has none, so requests to both kinds can be tried. The
// constructor's boot limit repeats this cpu_hz as a number; change the two together.
MachineConfig board(const std::filesystem::path& image, const std::filesystem::path& diskette) {
  MachineConfig c;
  c.memory_kb = 640;
  c.cpu_hz = 8'000'000;
  c.clock_start = "1991-01-25 10:00:00";
  c.rom_image = image.string();
  c.drives = {DriveConfig{DriveKind::k1440K, diskette.string(), std::nullopt, false},
              DriveConfig{DriveKind::k720K, "", std::nullopt, false}};
  c.serial_ports = {{SerialEndpointKind::kNone, "", false}};
  c.parallel_ports = {{ParallelEndpointKind::kPrinter, "ready"}};
  return c;
}

// Ranges are half-open and each is also tried 1 MB higher. For example, 200h bytes at FFF00h reach
// 100h bytes past the top; a range at 0 is missed unshifted but found at 100000h, which is below
// 100100h.
bool overlaps(uint32_t a, uint32_t a_len, uint32_t b, uint32_t b_len) {
  // Both ranges may wrap at 1 MB: compare every piece.
  for (uint32_t i = 0; i < 2; ++i) {
    const uint64_t a0 = a + uint64_t{i} * kMemoryBytes;
    for (uint32_t j = 0; j < 2; ++j) {
      const uint64_t b0 = b + uint64_t{j} * kMemoryBytes;
      if (a0 < b0 + b_len && b0 < a0 + a_len) return true;
    }
  }
  return false;
}

// The name of the data-area field at a linear address, or the address.
std::string where(uint32_t addr) {
  // Indexes come from memory(), which puts the shadow RAM right behind the 1 MB, so the excess
  // over 1 MB is the offset in the shadow RAM.
  if (addr >= kMemoryBytes) {
    std::string text = "shadow RAM +";
    return text.append(hex(addr - kMemoryBytes, 5));
  }
  for (const fw::DataField& f : fw::kDataAreaFields) {
    if (addr < f.offset || addr >= f.offset + f.width) continue;
    std::string text = f.name;
    if (addr != f.offset) text.append("+").append(std::to_string(addr - f.offset));
    return text.append(" (").append(hex(addr, 5)).append("h)");
  }
  return hex(addr, 5) + "h";
}

// Takes exactly one bit of Register; a combination of bits would fall through to "flags".
const char* register_name(uint16_t bit) {
  switch (bit) {
    case kAX: return "AX";
    case kBX: return "BX";
    case kCX: return "CX";
    case kDX: return "DX";
    case kSI: return "SI";
    case kDI: return "DI";
    case kBP: return "BP";
    case kDS: return "DS";
    case kES: return "ES";
    default: return "flags";
  }
}

}  // namespace

// Searches all changed bytes, permitted ones included. The list stays empty when the call
// restarted the machine, as call() then returns before comparing memory.
bool CallResult::wrote(uint32_t addr) const {
  for (const uint32_t a : changed)
    if (a == addr) return true;
  return false;
}

std::string describe(const BiosCall& c) {
  return "INT " + hex(c.vector, 2) + "h AX=" + hex(c.ax, 4) + " BX=" + hex(c.bx, 4) +
         " CX=" + hex(c.cx, 4) + " DX=" + hex(c.dx, 4) + " SI=" + hex(c.si, 4) +
         " DI=" + hex(c.di, 4) + " BP=" + hex(c.bp, 4) + " DS=" + hex(c.ds, 4) +
         " ES=" + hex(c.es, 4) + " SS:SP=" + hex(c.ss, 4) + ":" + hex(c.sp, 4) +
         " flags=" + hex(c.flags, 4);
}

namespace {

// The functions each service documents (docs/video-services.md,
// docs/diskette-services.md, docs/keyboard.md, docs/ports.md, docs/clock.md).
const std::map<uint8_t, std::vector<uint8_t>>& documented_functions() {
  // Vectors without an entry keep the raw AH byte from the input.
  static const std::map<uint8_t, std::vector<uint8_t>> table = {
      {0x10, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
              0x0D, 0x0E, 0x0F, 0xEF}},
      {0x13, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0C, 0x15, 0x16, 0x17, 0x18, 0x19,
              0x1A}},
      {0x14, {0x00, 0x01, 0x02, 0x03}},
      {0x16, {0x00, 0x01, 0x02, 0x03, 0x05, 0x10, 0x11, 0x12}},
      {0x17, {0x00, 0x01, 0x02}},
      {0x1A, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
  };
  return table;
}

uint8_t set_low(uint16_t& reg, uint8_t v) {
  reg = static_cast<uint16_t>((reg & 0xFF00) | v);
  return v;
}
void set_high(uint16_t& reg, uint8_t v) { reg = static_cast<uint16_t>((reg & 0x00FF) | v << 8); }

}  // namespace

BiosCall BiosCallRig::call_from(Input& in) const {
  BiosCall c;
  // Every vector in vectors_ is equally reachable; the constructor has already dropped those that
  // are not callable services.
  c.vector = vectors_[in.byte() % vectors_.size()];
  const uint8_t pick = in.byte();
  const auto known = documented_functions().find(c.vector);
  uint8_t ah = in.byte();
  // The low two bits of pick decide whether to use the table and the rest choose the entry: pick =
  // 0Bh gives 11 % 4 = 3, so the table is used, and 11 / 4 = 2 takes its third function. The AH
  // byte is read either way, so the fields after it keep their place in the input.
  if (known != documented_functions().end() && pick % 4 != 0)
    ah = known->second[pick / 4 % known->second.size()];
  c.ax = static_cast<uint16_t>(ah << 8 | in.byte());
  c.bx = in.word(), c.cx = in.word(), c.dx = in.word();
  c.si = in.word(), c.di = in.word(), c.bp = in.word();
  c.ds = in.word(), c.es = in.word(), c.ss = in.word(), c.sp = in.word();
  c.flags = in.word();
  const uint8_t bias = in.byte();
  if (bias % 4 != 0) {
    switch (c.vector) {
      case 0x13: {
        constexpr uint8_t kDrives[] = {0x00, 0x01, 0x80};
        // With bias = 47h, 71 % 4 = 3 enters this switch, 71 / 4 % 3 = 2 picks drive 80h, and bit
        // 6 also confines the request to the geometry below.
        set_low(c.dx, kDrives[bias / 4 % 3]);
        if (bias & 0x40) {  // a request on the diskette's geometry
          // One to 36 sectors, so a request can run past the end of an 18-sector track. Cylinders
          // are 0-79, heads 0-1, and sectors count from 1; a CL of 1-18 also leaves its two top
          // bits, the high cylinder bits, clear.
          set_low(c.ax, static_cast<uint8_t>(1 + c.al() % 36));
          set_high(c.cx, static_cast<uint8_t>((c.cx >> 8) % 80));
          set_low(c.cx, static_cast<uint8_t>(1 + c.cx % 18));
          set_high(c.dx, static_cast<uint8_t>((c.dx >> 8) & 1));
        }
        break;
      }
      case 0x14:
      case 0x17:
        c.dx = static_cast<uint16_t>(bias / 4 % 4);
        break;
      case 0x10:
        if (bias & 0x40) set_high(c.bx, static_cast<uint8_t>((c.bx >> 8) & 7));  // a page 0-7
        if (bias & 0x80 && ah == 0x00) set_low(c.ax, static_cast<uint8_t>(c.al() & 7));
        break;
    }
  }
  const uint8_t keys = in.byte();
  if (keys >= 0xC0)  // one call in four meets scan codes from the keyboard
    for (unsigned i = 0; i < 1u + keys % 8; ++i) c.scan_codes.push_back(in.byte());
  // Must come last: placed() depends on the final AH, AL, BX, ES, SS and SP.
  return placed(c);
}

BiosCallRig::BiosCallRig(const std::filesystem::path& image, const std::filesystem::path& map,
                         const std::filesystem::path& work_dir)
    : map_(FirmwareMap::load(map)), diskette_(work_dir / "bios-call-diskette.img") {
  // The order matters: the directory must exist before the image is written, and the image before
  // the machine is built with its path.
  std::filesystem::create_directories(work_dir);
  write_diskette(diskette_);
  machine_ = std::make_unique<Machine>(board(image, diskette_));
  ram_end_ = machine_->config().memory_kb * 1024u;
  machine_->power_on();
  const RunResult boot = machine_->run_until(kBootSector, nullptr, 60ull * 8'000'000);
  if (boot.reason != StopReason::kBreakpoint)
    throw std::runtime_error("the firmware did not reach the boot sector at 0000:7C00");
  booted_ = machine_->snapshot();
  // Added only after the boot, so that the run above cannot stop here. call() uses this breakpoint
  // to notice a restart.
  restart_.add(fw::linear(fw::kStandardEntry));
  machine_->set_breakpoints(&restart_);

  auto label = [&](const char* name) {
    const auto v = map_.find_label(name);
    if (!v) throw std::runtime_error(std::string("the firmware map has no label ") + name);
    return *v;
  };
  // Some vectors point at data instead of code. Their targets are looked up here so that the loop
  // below can leave them out; calling one would execute table bytes.
  const uint16_t tables[] = {label("crtc_parameter_table"), label("diskette_parameter_table"),
                             label("character_font")};
  unexpected_handler_ = label("unexpected_interrupt_handler");
  dummy_return_ = label("dummy_return");
  const Bus& bus = machine_->bus();
  for (unsigned v = 0; v < 256; ++v) {
    // Each vector is four bytes, offset first: INT 13h has its offset at 4Ch and its segment at
    // 4Eh.
    const uint16_t off = bus.peek16(v * 4), seg = bus.peek16(v * 4 + 2);
    // Outside the image (INT 1Fh's F000:0000, no table of codes 80h-FFh) is no service.
    if (seg != fw::kFirmwareSegment || off < fw::kImageFirst || v == 0x18 || v == 0x19) continue;
    bool table = false;
    for (const uint16_t t : tables) table = table || off == t;
    if (!table) vectors_.push_back(static_cast<uint8_t>(v));
  }
}

BiosCallRig::~BiosCallRig() {
  // The machine goes first, so that it no longer uses the diskette image when the file is removed.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  machine_.reset();
  std::error_code ignored;
  std::filesystem::remove(diskette_, ignored);
}

BiosCall BiosCallRig::placed(BiosCall c) const {
  // Leaves at least kStackDepth + 16 bytes below SP in the segment, so subtracting kStackDepth
  // from SP later cannot wrap.
  if (c.sp < kStackDepth + 16) c.sp = static_cast<uint16_t>(c.sp + 0x400);
  auto top = [&] { return linear(c.ss, 0) + c.sp; };
  // The new SS is at most 8EFFh, and 8EFF0h + FFFFh = 9EFEFh stays under the 9F000h limit whatever
  // SP is.
  if (top() < kLowEnd + kStackDepth || top() >= 0x9F000)
    c.ss = static_cast<uint16_t>(0x0100 + c.ss % 0x8E00);
  if (c.vector == 0x13 && c.ah() == 0x02) {
    const uint32_t length = c.al() * 512u;
    // Each pass tests the current ES and replaces it only if the buffer does not fit, so the
    // caller's own ES is tried first, then 2000h. 6000h needs no test: even 255 sectors from BX =
    // FFFFh end below 90000h, and the 2000h buffer ends below 50000h, so one stack area cannot
    // touch both.
    for (const uint16_t es : {uint16_t{0x2000}, uint16_t{0x6000}}) {
      const uint32_t start = linear(c.es, c.bx);
      if (start >= kLowEnd && start + length <= ram_end_ &&
          !overlaps(start, length, top() - kStackDepth, kStackDepth))
        break;
      c.es = es;
    }
  }
  return c;
}

std::vector<uint8_t> BiosCallRig::memory() const {
  std::vector<uint8_t> bytes(kMemoryBytes);
  machine_->bus().peek(0, bytes);
  const auto shadow = const_cast<Machine&>(*machine_).memory().shadow();
  bytes.insert(bytes.end(), shadow.begin(), shadow.end());
  return bytes;
}

std::vector<bool> BiosCallRig::allowed_writes(const BiosCall& c, bool keys_fed,
                                              const std::vector<WriteArea>& areas) const {
  // Indexed like memory(). The mask in allow() keeps addresses within the first 1 MB, so shadow
  // RAM is never permitted and any change there becomes a finding.
  std::vector<bool> allowed(kMemoryBytes + machine_->memory().shadow().size());
  auto allow = [&](uint32_t from, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) allowed[(from + i) & Bus::kAddressMask] = true;
  };
  for (const WriteArea& a : areas) {
    // All matching entries add up, unlike in preserved(), where the first match wins. INT 13h with
    // AH = 02h gets the entries for any call, those for any diskette function and its own buffer,
    // 1024 bytes if AL = 2.
    if (a.vector != kDuringAnyCall && a.vector != c.vector) continue;
    if (a.function != kAnyFunction && a.function != c.ah()) continue;
    if (a.only_with_keys && !keys_fed) continue;
    for (const fw::DataField* f : a.fields) allow(f->offset, f->width);
    if (a.display_memory) allow(kDisplayFirst, kDisplayEnd - kDisplayFirst);
    if (a.buffer == CallerBuffer::kSectorsAtEsBx) allow(linear(c.es, c.bx), c.al() * 512u);
  }
  allow(linear(c.ss, static_cast<uint16_t>(c.sp - kStackDepth)), kStackDepth);
  return allowed;
}

uint16_t BiosCallRig::preserved(const BiosCall& c, const std::vector<PreservedRegisters>& registers,
                               std::string* reason) const {
  const uint16_t handler = machine_->bus().peek16(c.vector * 4u);
  // Tested before the table because a vector may lead to one of these plain handlers, whose
  // promise is stricter than the table's entry for that number.
  if (handler == unexpected_handler_ || handler == dummy_return_) {
    *reason = "the unexpected-interrupt handler and the dummy return preserve every register "
              "and flag";
    return kAllRegisters | kFlags;
  }
  for (const PreservedRegisters& p : registers) {
    if (p.vector != c.vector || (p.function != kAnyFunction && p.function != c.ah())) continue;
    // Entries for one drive must stand before those for any drive: AH = 08h with DL = 80h stops at
    // the memory disk's entry, while DL = 01h goes on to the general one.
    if (p.drive != kAnyDrive && p.drive != (c.dx & 0xFF)) continue;
    *reason = p.reason;
    return p.registers;
  }
  *reason = "";
  // Without an entry no register is compared, though call() still checks SS:SP.
  return 0;
}

CallResult BiosCallRig::run(const BiosCall& c, const std::vector<WriteArea>& areas,
                            const std::vector<PreservedRegisters>& registers) {
  machine_->restore(booted_);
  keys_sent_ = false;
  return call(c, areas, registers);
}

CallResult BiosCallRig::run(const std::vector<BiosCall>& calls, size_t* failed) {
  machine_->restore(booted_);
  // Cleared only along with the machine, not between calls, since keys sent during one call may
  // still arrive during the next.
  keys_sent_ = false;
  CallResult result;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Stops at the first finding, and also when a call did not return, as the next call needs the
    // machine back at the stub. failed then holds the index of the last call run; it is not
    // written if calls is empty.
    result = call(calls[i], write_areas(), preserved_registers());
    *failed = i;
    if (!result.findings.empty() || !result.returned) break;
  }
  return result;
}

CallResult BiosCallRig::call(const BiosCall& c, const std::vector<WriteArea>& areas,
                             const std::vector<PreservedRegisters>& registers) {
  Machine& m = *machine_;
  Bus& bus = m.bus();
  const uint8_t stub[] = {0xCD, c.vector, 0xF4};  // int n; hlt (never reached)
  // INT n takes two bytes, so a returning service arrives at kStub + 2, where run_until() stops
  // before the HLT.
  for (uint32_t i = 0; i < sizeof stub; ++i) bus.write8(kStub + i, stub[i]);
  CpuRegisters& r = m.cpu().regs();
  r = CpuRegisters{};
  r.ax = c.ax, r.bx = c.bx, r.cx = c.cx, r.dx = c.dx, r.si = c.si, r.di = c.di, r.bp = c.bp;
  r.sp = c.sp, r.ds = c.ds, r.es = c.es, r.ss = c.ss;
  r.ip = static_cast<uint16_t>(kStub);
  // TF is cleared because the returning IRET would restore it and raise a single-step interrupt.
  // The comparison later uses this adjusted value, not c.flags, which may have bits the CPU does
  // not keep.
  r.flags = static_cast<uint16_t>((c.flags & cpu_flags::kWritable & ~cpu_flags::kTF) |
                                  cpu_flags::kFixedOnes);
  const uint16_t caller_flags = r.flags;
  // Taken after the stub is written, so the stub's own bytes do not count as changes.
  const std::vector<uint8_t> before = memory();

  CallResult result;
  if (!c.scan_codes.empty()) {
    m.keyboard().send_scan_codes(c.scan_codes);
    keys_sent_ = true;
  }
  // Diskette requests may spin a motor up, seek and time out on the empty
  // drive; the rest return within milliseconds unless they wait for a key or
  // a device (the printer, the serial port's time-out), which takes seconds.
  const uint64_t limit = (c.vector == 0x13 ? 12ull : 6ull) * m.clock().cpu_hz;
  // At 8 MHz a slice is 2 million clocks, giving up to 48 slices for INT 13h and 24 for other
  // vectors. Keys can be fed only between slices.
  const uint64_t slice = m.clock().cpu_hz / 4;
  while (result.clocks < limit) {
    const RunResult run = m.run_until(kStub + 2, nullptr, slice);
    result.clocks += run.clocks;
    if (run.reason == StopReason::kBreakpoint) {
      // Ctrl+Alt+Del among the scan codes restarts the machine at the
      // standard entry (a breakpoint of the rig's set): the call is over for good.
      const CpuRegisters& at = m.cpu().regs();
      result.restarted = at.cs == fw::kFirmwareSegment && at.ip == fw::kStandardEntry;
      // The firmware is starting afresh, so memory and registers say nothing about the service;
      // the result carries no changes or findings.
      if (result.restarted) return result;
      result.returned = true;
      break;
    }
    // A machine that cannot wake again would only use up the time limit. Memory is still compared
    // below.
    if (m.halted_for_good()) break;
    if (c.vector == 0x16 || keys_sent_) {  // a read (or a paused keyboard) waits for a key
      // A key press and its release, sent again after each slice that ends without a return.
      const uint8_t key[] = {0x1E, 0x9E};
      m.keyboard().send_scan_codes(key);
      keys_sent_ = true;
    }
  }
  // Uses the state of the whole sequence, so a call without scan codes of its own is still allowed
  // the keyboard fields if an earlier one had keys.
  result.keys_fed = keys_sent_;

  const std::vector<uint8_t> after = memory();
  const std::vector<bool> allowed = allowed_writes(c, result.keys_fed, areas);
  unsigned reported = 0, total = 0;
  for (uint32_t a = 0; a < after.size(); ++a) {
    if (after[a] == before[a]) continue;
    result.changed.push_back(a);
    if (allowed[a]) continue;
    ++total;
    // Reports only the first byte of each run of stray writes, for at most eight runs, while total
    // counts every byte. A single run of 600 bytes gives one "wrote" line and the count 600.
    if (reported < 8 && (a == 0 || after[a - 1] == before[a - 1] || allowed[a - 1])) {
      ++reported;
      result.findings.push_back("wrote " + where(a) + ": " + hex(before[a], 2) + "h -> " +
                                hex(after[a], 2) + "h");
    }
  }
  if (total > 0)
    result.findings.push_back(std::to_string(total) + " bytes written outside the call's areas");

  result.out = m.cpu().regs();
  // A call that ran out of time stopped somewhere inside the service, where its registers are
  // still in use, so they are compared only after a return.
  if (result.returned) {
    const CpuRegisters& out = result.out;
    if (out.ss != c.ss || out.sp != c.sp)
      result.findings.push_back("SS:SP came back as " + hex(out.ss, 4) + ":" + hex(out.sp, 4));
    std::string reason;
    const uint16_t keep = preserved(c, registers, &reason);
    const std::pair<uint16_t, std::pair<uint16_t, uint16_t>> regs[] = {
        {kAX, {c.ax, out.ax}}, {kBX, {c.bx, out.bx}}, {kCX, {c.cx, out.cx}},
        {kDX, {c.dx, out.dx}}, {kSI, {c.si, out.si}}, {kDI, {c.di, out.di}},
        {kBP, {c.bp, out.bp}}, {kDS, {c.ds, out.ds}}, {kES, {c.es, out.es}},
        {kFlags, {caller_flags, out.flags}}};
    for (const auto& [bit, values] : regs)
      if ((keep & bit) && values.first != values.second)
        result.findings.push_back(std::string(register_name(bit)) + " came back as " +
                                  hex(values.second, 4) + "h, not " + hex(values.first, 4) +
                                  "h (" + reason + ")");
  }
  return result;
}

}  // namespace rv785::fuzz
