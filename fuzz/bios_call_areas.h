// What a call of a firmware interrupt service may change: the memory it may
// write and the registers it must give back. The BIOS-call checker
// (bios_call_rig.h) allows a write only inside an area of this table that
// matches the call's vector and function (AH); every other byte of the 1 MB
// and of the shadow RAM must be as it was before the call. Each entry says
// why the service writes there, from the service's documentation (the docs
// named in the reason). Data-area fields are named through
// firmware_addresses.h, so a field that moves moves here too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "firmware_addresses.h"

namespace rv785::fuzz {

inline constexpr int kAnyFunction = -1;
// An entry of this vector applies to every call: the hardware interrupts that
// may come while a service runs.
inline constexpr int kDuringAnyCall = -1;

// A buffer of the caller's that the call writes.
enum class CallerBuffer {
  kNone,
  kSectorsAtEsBx,  // AL sectors of 512 bytes at ES:BX (linear, wrapping at 1 MB)
};

struct WriteArea {
  int vector;    // interrupt number, or kDuringAnyCall
  int function;  // AH, or kAnyFunction
  std::vector<const fw::DataField*> fields;
  bool display_memory = false;  // B000:0000-B800:FFFF, both adapters' display segments
  CallerBuffer buffer = CallerBuffer::kNone;
  // Only when the checker fed key strokes during the call (a service waiting
  // for a key): the keyboard interrupt's own fields.
  bool only_with_keys = false;
  const char* reason;
};

// The stack below the caller's SP that a call may use (its own frame, nested
// calls, the hardware interrupts taken meanwhile): the interrupt frame of the
// INT, the register frames of INT 10h and INT 13h (DS, ES, PUSHA), a nested
// INT 10h of the teletype or print screen, a timer or keyboard interrupt on
// top. 512 bytes is several times what the deepest such chain needs.
inline constexpr uint32_t kStackDepth = 512;

inline const std::vector<WriteArea>& write_areas() {
  using namespace fw;
  static const std::vector<WriteArea> areas = {
      // Hardware interrupts during any call (docs/clock.md, docs/keyboard.md).
      {kDuringAnyCall, kAnyFunction, {&kTickCount, &kDayRollover, &kMotorOffCount, &kMotorState},
       false, CallerBuffer::kNone, false,
       "the timer tick counts tick_count, notes midnight in day_rollover and runs the diskette "
       "motors' count down, switching them off in motor_state"},
      {kDuringAnyCall, kAnyFunction, {&kLastIrqBits}, false, CallerBuffer::kNone, false,
       "a hardware interrupt on a line without a service of its own reaches the unexpected-"
       "interrupt handler, which records its in-service bits in last_irq_bits"},
      {kDuringAnyCall, kAnyFunction,
       {&kShiftState, &kKeyDownState, &kAltKeypadValue, &kKeyBufferHead, &kKeyBufferTail,
        &kKeyBuffer, &kKeyboardMode, &kLockIndicators, &kBreakFlag, &kPrintScreenStatus,
        &kCursorPositions},
       false, CallerBuffer::kNone, true,
       "scan codes fed during the call: the keyboard interrupt queues key codes at the tail and "
       "keeps the shift, prefix and lock state; Ctrl+Break sets break_flag and empties the "
       "buffer; Print Screen runs INT 05h, which keeps print_screen_status and moves the cursor "
       "and puts it back (docs/keyboard.md, docs/ports.md)"},

      // INT 02h, 00h-07h and the other lines without a service of their own.
      {0x08, kAnyFunction, {&kTickCount, &kDayRollover, &kMotorOffCount, &kMotorState}, false,
       CallerBuffer::kNone, false, "INT 08h is the timer tick itself (docs/clock.md)"},
      {0x09, kAnyFunction,
       {&kShiftState, &kKeyDownState, &kAltKeypadValue, &kKeyBufferHead, &kKeyBufferTail,
        &kKeyBuffer, &kKeyboardMode, &kLockIndicators, &kBreakFlag, &kPrintScreenStatus},
       false, CallerBuffer::kNone, false,
       "INT 09h is the keyboard interrupt: it takes whatever byte port 60h holds and keeps the "
       "key buffer and the keyboard's state; Ctrl+Break sets break_flag and empties the buffer, "
       "Print Screen runs INT 05h (docs/keyboard.md)"},
      {0x0E, kAnyFunction, {&kDisketteCalibration}, false, CallerBuffer::kNone, false,
       "INT 0Eh, the diskette interrupt, sets the interrupt bit (bit 7) of "
       "diskette_calibration (docs/diskette-services.md)"},

      // INT 05h: print screen (docs/ports.md).
      {0x05, kAnyFunction, {&kPrintScreenStatus, &kCursorPositions}, false, CallerBuffer::kNone,
       false,
       "print screen claims the print in print_screen_status and leaves 00h or FFh there; it "
       "moves the page's cursor through INT 10h 02h and puts it back"},

      // INT 10h: video services (docs/video-services.md).
      {0x10, 0x00,
       {&kVideoMode, &kScreenColumns, &kRegenLength, &kRegenStart, &kCursorPositions,
        &kCursorType, &kActivePage, &kCrtcPort, &kModeControlCopy, &kColourSelectCopy},
       true, CallerBuffer::kNone, false,
       "set mode sets every video field of the data area and clears display memory"},
      {0x10, 0x01, {&kCursorType}, false, CallerBuffer::kNone, false,
       "set cursor type keeps the shape in cursor_type"},
      {0x10, 0x02, {&kCursorPositions}, false, CallerBuffer::kNone, false,
       "set cursor position stores the page's entry of cursor_positions (pages modulo 8)"},
      {0x10, 0x05, {&kActivePage, &kRegenStart}, false, CallerBuffer::kNone, false,
       "select active page sets active_page and regen_start"},
      {0x10, 0x06, {}, true, CallerBuffer::kNone, false, "scroll up moves display memory"},
      {0x10, 0x07, {}, true, CallerBuffer::kNone, false, "scroll down moves display memory"},
      {0x10, 0x09, {}, true, CallerBuffer::kNone, false,
       "write character and attribute writes display memory (runs go on into the next rows)"},
      {0x10, 0x0A, {}, true, CallerBuffer::kNone, false, "write character writes display memory"},
      {0x10, 0x0B, {&kColourSelectCopy}, false, CallerBuffer::kNone, false,
       "set colour palette keeps the colour-select value in colour_select_copy"},
      {0x10, 0x0C, {}, true, CallerBuffer::kNone, false, "write pixel writes display memory"},
      {0x10, 0x0E, {&kCursorPositions}, true, CallerBuffer::kNone, false,
       "teletype writes the character and scrolls display memory, and moves the cursor through "
       "function 02h"},
      {0x10, 0xEF, {&kCrtcPort, &kEquipmentWord}, false, CallerBuffer::kNone, false,
       "set display configuration sets crtc_port and bits 4-5 of equipment_word"},

      // INT 13h: diskette services and the memory disk (docs/diskette-services.md).
      {0x13, kAnyFunction,
       {&kDisketteCalibration, &kMotorState, &kMotorOffCount, &kDisketteStatus,
        &kControllerResults, &kDetectionStartState, &kMediaState, &kCurrentCylinder},
       false, CallerBuffer::kNone, false,
       "every diskette request keeps the status of the last request, the controller's results, "
       "the motors and their run-on count, the calibration bits and the drives' media state and "
       "cylinders; determining the media (before a transfer, in 19h and 1Ah) saves the state it "
       "starts from in detection_start_state"},
      {0x13, 0x02, {}, false, CallerBuffer::kSectorsAtEsBx, false,
       "read sectors writes AL sectors into the caller's buffer at ES:BX"},
      {0x13, 0x19, {&kDriveSetup}, false, CallerBuffer::kNone, false,
       "set media state sets the drive's media state and set-up"},
      {0x13, 0x1A, {&kDriveSetup}, false, CallerBuffer::kNone, false,
       "initialise drive takes the drive's set-up from the configuration memory"},

      // INT 16h: keyboard services (docs/keyboard.md).
      {0x16, kAnyFunction, {&kKeyBufferHead}, false, CallerBuffer::kNone, false,
       "the reads remove a key code by advancing key_buffer_head; the old peek removes the codes "
       "the old interface does not have"},
      {0x16, 0x05, {&kKeyBufferTail, &kKeyBuffer}, false, CallerBuffer::kNone, false,
       "store a key code puts CX at the tail of the buffer"},

      // INT 1Ah: time of day and the clock (docs/clock.md).
      {0x1A, 0x00, {&kDayRollover}, false, CallerBuffer::kNone, false,
       "read tick count clears day_rollover"},
      {0x1A, 0x01, {&kTickCount, &kDayRollover}, false, CallerBuffer::kNone, false,
       "set tick count stores CX:DX in tick_count and clears day_rollover"},
  };
  return areas;
}

// Registers a call must give back as the caller had them. SS, SP and CS:IP
// are checked for every call (the call returns to the caller's next
// instruction on the caller's stack).
enum Register : uint16_t {
  kAX = 1 << 0,
  kBX = 1 << 1,
  kCX = 1 << 2,
  kDX = 1 << 3,
  kSI = 1 << 4,
  kDI = 1 << 5,
  kBP = 1 << 6,
  kDS = 1 << 7,
  kES = 1 << 8,
  kFlags = 1 << 9,  // every flag as at the call
};
inline constexpr uint16_t kAllRegisters = kAX | kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES;

inline constexpr int kAnyDrive = -1;

struct PreservedRegisters {
  int vector;
  int function;  // AH, or kAnyFunction; the first matching entry counts
  int drive;     // DL, or kAnyDrive
  uint16_t registers;
  const char* reason;
};

inline const std::vector<PreservedRegisters>& preserved_registers() {
  static const std::vector<PreservedRegisters> table = {
      {0x02, kAnyFunction, kAnyDrive, kAllRegisters | kFlags, "the NMI handler returns to the program"},
      {0x05, kAnyFunction, kAnyDrive, kAllRegisters,
       "print screen: all registers are preserved (docs/ports.md)"},
      {0x08, kAnyFunction, kAnyDrive, kAllRegisters | kFlags, "the timer tick preserves all registers"},
      {0x09, kAnyFunction, kAnyDrive, kAllRegisters | kFlags,
       "the keyboard interrupt saves and restores what it uses"},
      {0x0E, kAnyFunction, kAnyDrive, kAllRegisters | kFlags, "the diskette interrupt returns to the program"},
      {0x10, 0x03, kAnyDrive, kAX | kBX | kSI | kDI | kBP | kDS | kES | kFlags,
       "get cursor returns CX and DX; every return restores the caller's flags"},
      {0x10, 0x04, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "read light pen returns AH = 00h, BX, CX, DX unchanged"},
      {0x10, 0x08, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "read character returns AX"},
      {0x10, 0x0D, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags, "read pixel returns AL"},
      {0x10, 0x0F, kAnyDrive, kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags, "get mode returns AX and BH"},
      {0x10, 0xEF, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "set display configuration returns AX = 0000h"},
      {0x10, kAnyFunction, kAnyDrive, kAllRegisters | kFlags,
       "registers not listed as results come back unchanged, and the caller's flags"},
      {0x11, kAnyFunction, kAnyDrive, kAllRegisters & ~kAX, "equipment list returns AX; the rest as at the call"},
      {0x12, kAnyFunction, kAnyDrive, kAllRegisters & ~kAX, "memory size returns AX; the rest as at the call"},
      {0x13, 0x08, 0x80, kBX | kSI | kDI | kBP | kDS | kES,
       "the memory disk's drive parameters return CX and DX; BX, ES and DI unchanged"},
      {0x13, 0x15, 0x80, kBX | kSI | kDI | kBP | kDS | kES,
       "the memory disk's drive type returns AH = 03h and the sector count in CX:DX"},
      {0x13, 0x08, kAnyDrive, kSI | kBP | kDS, "drive parameters return BX, CX, DX, ES:DI"},
      {0x13, 0x18, kAnyDrive, kBX | kCX | kDX | kSI | kBP | kDS, "media type for format returns ES:DI"},
      {0x13, kAnyFunction, kAnyDrive, kAllRegisters & ~kAX,
       "the frame exit restores every register a function does not name"},
      {0x14, kAnyFunction, kAnyDrive, kBX | kCX | kDX | kDI | kDS,
       "BX, CX, DX, DI and DS are preserved (docs/ports.md)"},
      {0x15, kAnyFunction, kAnyDrive, kAllRegisters, "AX and all other registers unchanged, carry set"},
      {0x16, 0x00, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "read key returns AX through IRET"},
      {0x16, 0x02, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "shift state returns AX through IRET"},
      {0x16, kAnyFunction, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES,
       "BX, CX and DS are preserved; DX, SI, DI, BP and ES are not touched"},
      {0x17, kAnyFunction, kAnyDrive, kBX | kCX | kDX | kSI | kDS,
       "BX, CX, DX, SI and DS are preserved (docs/ports.md)"},
      {0x1A, 0x00, kAnyDrive, kBX | kSI | kDI | kBP | kDS | kES | kFlags,
       "read tick count returns AX, CX, DX with the caller's flags"},
      {0x1A, 0x01, kAnyDrive, kBX | kCX | kDX | kSI | kDI | kBP | kDS | kES | kFlags,
       "set tick count returns AX with the caller's flags"},
      {0x1A, kAnyFunction, kAnyDrive, kBX | kDS, "the clock functions keep BX and DS for the caller"},
  };
  return table;
}

}  // namespace rv785::fuzz
