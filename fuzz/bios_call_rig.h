// The BIOS-call checker shared by the fuzz target bios_call_fuzz and its
// regression tests (tests/fuzz): a machine booted with the built firmware up
// to the boot sector, one interrupt service called on it from a stub in RAM,
// and a check of what the call changed against bios_call_areas.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bios_call_areas.h"
#include "fuzz_input.h"
#include "cpu/breakpoint_set.h"
#include "machine/firmware_map.h"
#include "machine/machine.h"

namespace rv785::fuzz {

// The registers of one call. CS:IP are the stub's; SS:SP the caller's stack.
struct BiosCall {
  uint8_t vector = 0;
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0, ss = 0, sp = 0, flags = 0;
  // Scan codes the keyboard starts sending just before the INT (one a
  // millisecond), so that the keyboard interrupt comes during the call.
  std::vector<uint8_t> scan_codes;
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
};

std::string describe(const BiosCall& call);

struct CallResult {
  bool returned = false;   // back at the stub within the time limit
  bool restarted = false;  // the machine restarted (Ctrl+Alt+Del): nothing is checked
  bool keys_fed = false;   // key strokes were fed while it waited
  uint64_t clocks = 0;     // virtual time the call took
  std::vector<std::string> findings;  // empty: the call kept to its areas and registers
  CpuRegisters out{};                 // the registers as the call left them
  std::vector<uint32_t> changed;      // every byte the call changed, allowed or not
                                      // (linear; shadow RAM from 100000h on)
  bool wrote(uint32_t addr) const;
};

class BiosCallRig {
 public:
  // The stub (INT n, then a HLT that is never reached) sits at 0000:0700,
  // between the data area and the stacks the calls use.
  static constexpr uint32_t kStub = 0x0700;
  // The part of memory a call's stack and buffers are kept out of: the
  // vectors, the data area and the stub.
  static constexpr uint32_t kLowEnd = 0x0800;

  // Powers a machine on with the firmware image and its map and runs it until
  // INT 19h has loaded the boot sector of a diskette this rig writes (into
  // `work_dir`) and is about to run it at 0000:7C00; throws std::runtime_error
  // if the boot does not get there.
  BiosCallRig(const std::filesystem::path& image, const std::filesystem::path& map,
              const std::filesystem::path& work_dir);
  ~BiosCallRig();

  // The vectors whose services the call may reach: every vector of the
  // booted machine's table that points into the firmware image in segment
  // F000 at code (not at the parameter tables and the font that some vectors
  // point to, nor outside the image as an empty INT 1Fh does), less the two
  // that hand the machine to a boot program and never return (INT 18h, 19h).
  const std::vector<uint8_t>& vectors() const { return vectors_; }

  // Moves the stack and the buffer of a call where the call can run: SS:SP
  // at least kStackDepth bytes above kLowEnd and below the display memory,
  // SP not wrapping; a sector buffer that would overlap the low area or the
  // stack, or reach past RAM, moved to another segment. (Past RAM lie the
  // display adapters, whose memory repeats through their segments: a byte
  // written there shows at several addresses, which the byte-for-byte check
  // cannot tell from a write outside the buffer.) Other registers stay as
  // given.
  BiosCall placed(BiosCall call) const;

  // A call made from the input's next bytes (the fuzz target's, described at
  // its head), placed: the vector, AH (three times in four one of the
  // functions the service documents), the other registers, a bias towards
  // the unit numbers and diskette geometry the services take, and scan codes
  // one call in four.
  BiosCall call_from(Input& in) const;

  // Brings the machine back to the boot moment, makes the call and checks it
  // against `areas` and `registers` (the tables of bios_call_areas.h unless a
  // test gives others).
  CallResult run(const BiosCall& call, const std::vector<WriteArea>& areas = write_areas(),
                 const std::vector<PreservedRegisters>& registers = preserved_registers());
  // Calls in a row from the boot moment, each checked on its own (a call
  // finds the machine as the one before left it), up to the first that does
  // not return or has a finding, whose result it is (its index in `failed`).
  CallResult run(const std::vector<BiosCall>& calls, size_t* failed);

  Machine& machine() { return *machine_; }
  const FirmwareMap& map() const { return map_; }

 private:
  CallResult call(const BiosCall& call, const std::vector<WriteArea>& areas,
                  const std::vector<PreservedRegisters>& registers);
  std::vector<bool> allowed_writes(const BiosCall& call, bool keys_fed,
                                   const std::vector<WriteArea>& areas) const;
  uint16_t preserved(const BiosCall& call, const std::vector<PreservedRegisters>& registers,
                     std::string* reason) const;
  std::vector<uint8_t> memory() const;

  FirmwareMap map_;
  std::filesystem::path diskette_;
  std::unique_ptr<Machine> machine_;
  Snapshot booted_;
  bool keys_sent_ = false;
  BreakpointSet restart_;  // the standard entry, where Ctrl+Alt+Del restarts  // scan codes went to the keyboard since the boot moment
  std::vector<uint8_t> vectors_;
  uint16_t unexpected_handler_ = 0, dummy_return_ = 0;
  uint32_t ram_end_ = 0;
};

}  // namespace rv785::fuzz
