// libFuzzer target: calls of the firmware's interrupt services on a booted
// machine. The machine boots the built firmware (build/firmware/bios.bin and
// its map; RV785_FIRMWARE_IMAGE and RV785_FIRMWARE_MAP name others) once, up
// to the boot sector INT 19h loaded; every input starts from that moment
// (a snapshot restored), issues INT n from a stub in RAM with registers from
// the input and runs until the service returns to the stub (bios_call_rig.h).
//
// The input: the number of calls (1-3), then for each call the vector (one of
// those the booted machine's vector table points at in the image), AH (three
// times in four one of the functions the service documents, else any byte),
// AL, BX, CX, DX, SI, DI, BP, DS, ES, SS, SP and the flags. For the services
// that take a unit number, DL is the drive (0, 1 or 80h) or the port (0-3)
// three times in four, and the count, cylinder, sector and head of a
// diskette request lie mostly on the diskette. The stack and a read's buffer
// are moved where the call can run (BiosCallRig::placed). One call in four
// has one to eight scan codes from the input sent by the keyboard while it
// runs, so the keyboard interrupt (with its Print Screen, Ctrl+Break, SysReq
// and Pause paths) comes in the middle of the services; Ctrl+Alt+Del ends the
// input unchecked, as the machine restarts.
//
// A finding: a byte changed outside the areas bios_call_areas.h allows that
// call (data-area fields, the caller's buffer, display memory, the stack
// below SP), a register the service must preserve that came back changed, or
// SS:SP not as at the call. A call that does not return within its virtual
// time limit is no finding by itself (the checks of memory still hold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

#include "bios_call_rig.h"
#include "fuzz_input.h"

#ifndef RV785_DEFAULT_FIRMWARE_IMAGE
#define RV785_DEFAULT_FIRMWARE_IMAGE "build/firmware/bios.bin"
#define RV785_DEFAULT_FIRMWARE_MAP "build/firmware/bios.map"
#endif

namespace {

using namespace rv785;
using namespace rv785::fuzz;

// The functions each service documents (docs/video-services.md,
// docs/diskette-services.md, docs/keyboard.md, docs/ports.md, docs/clock.md).
const std::map<uint8_t, std::vector<uint8_t>>& documented_functions() {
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

BiosCallRig& rig() {
  static BiosCallRig r = [] {
    const char* image = std::getenv("RV785_FIRMWARE_IMAGE");
    const char* map = std::getenv("RV785_FIRMWARE_MAP");
    return BiosCallRig(image ? image : RV785_DEFAULT_FIRMWARE_IMAGE,
                       map ? map : RV785_DEFAULT_FIRMWARE_MAP,
                       std::filesystem::temp_directory_path() /
                           ("rv785-bios-call-fuzz-" + std::to_string(getpid())));
  }();
  return r;
}

uint8_t set_low(uint16_t& reg, uint8_t v) {
  reg = static_cast<uint16_t>((reg & 0xFF00) | v);
  return v;
}
void set_high(uint16_t& reg, uint8_t v) { reg = static_cast<uint16_t>((reg & 0x00FF) | v << 8); }

// One call from the input's next bytes.
BiosCall next_call(fuzz::Input& in, const BiosCallRig& r) {
  BiosCall c;
  c.vector = r.vectors()[in.byte() % r.vectors().size()];
  const uint8_t pick = in.byte();
  const auto known = documented_functions().find(c.vector);
  uint8_t ah = in.byte();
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
        set_low(c.dx, kDrives[bias / 4 % 3]);
        if (bias & 0x40) {  // a request on the diskette's geometry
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
  return r.placed(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BiosCallRig& r = rig();
  std::fprintf(stderr, "bios_call_fuzz: vectors into F000:");
  for (const uint8_t v : r.vectors()) std::fprintf(stderr, " %02Xh", v);
  std::fprintf(stderr, "\n");
  return 0;
}

// One to three calls in a row, so that a call also meets the state an
// earlier one left (another video mode or page, a diskette request's
// aftermath, a key code stored).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BiosCallRig& r = rig();
  fuzz::Input in(data, size);
  std::vector<BiosCall> calls(1 + in.byte() % 3);
  for (BiosCall& c : calls) c = next_call(in, r);
  size_t failed = 0;
  const CallResult result = r.run(calls, &failed);
  if (!result.findings.empty()) {
    for (size_t i = 0; i < failed; ++i)
      std::fprintf(stderr, "bios_call_fuzz: after %s\n", describe(calls[i]).c_str());
    std::fprintf(stderr, "bios_call_fuzz: %s (%s after %llu clocks)\n",
                 describe(calls[failed]).c_str(), result.returned ? "returned" : "did not return",
                 static_cast<unsigned long long>(result.clocks));
    for (const auto& f : result.findings) std::fprintf(stderr, "  %s\n", f.c_str());
    __builtin_trap();
  }
  return 0;
}
