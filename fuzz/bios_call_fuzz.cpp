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
  for (BiosCall& c : calls) c = r.call_from(in);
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
