// RAMPATCH.EXE on the emulated machine, started by the DOS loader and by a far
// call. The BIOS that runs when it starts is the factory firmware (version
// 1.01) copied into shadow RAM as its reset does, with the identification
// bytes and the version words of each case, and with its own video service.
// Where a case needs a video service this firmware does not have (the
// write-string function of the closing message) or the exact registers of
// every call, a stand-in that records its calls takes the INT 10h vector.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos_loader.h"
#include "file_io.h"
#include "harness.h"
#include "installer_file.h"
#include "patch_list.h"
#include "video_calls.h"

namespace {

using rv785::rampatch::PatchList;
using rv785::rampatch::PatchListWriter;
using rv785::rampatch::Record;
using rv785::test::Harness;
using rv785::test::Regs;
using Bytes = std::vector<std::uint8_t>;
namespace fw = rv785::fw;

constexpr std::uint16_t kPspSegment = 0x1000;
constexpr std::uint16_t kVideoDoubleSegment = 0x0060;
constexpr std::uint16_t kVideoLogSegment = 0x2000;
constexpr std::uint16_t kFarCallStackSegment = 0x3000;
constexpr std::uint32_t kResetEntry = fw::linear(fw::kStandardEntry);
constexpr std::uint16_t kProbeWord = 0x1357;   // what 8000:8000 holds before each run
constexpr std::uint16_t kCursorWord = 0x0512;  // row 5, column 12h
// The word at 8000:8000 through a sound memory check: both patterns, then the saved word.
const std::vector<std::uint16_t> kProbed = {kProbeWord, 0x55AA, 0xAA55, kProbeWord};

// kFarCallMoved enters the same bytes as kFarCall, but through a segment one
// paragraph lower: every offset the code runs at is 10h higher than assembled.
enum class Entry { kDos, kFarCall, kFarCallMoved };
enum class Video { kFirmware, kRecorder };
enum class End { kDosExit, kFarReturn, kResetEntry, kLost };

struct VideoCall {
  std::uint16_t ax, bx, cx, dx, bp, es;
};

// What the BIOS stand-in holds where the installer looks.
struct RunningBios {
  std::string id = "RV785 ";
  std::uint8_t major = 0x01, minor = 0x01;
  std::uint16_t first_version = 0xFFFF;  // bytes FFEC (low) and FFED (high)
};

struct Outcome {
  End end{};
  std::uint8_t exit_code = 0xFF;
  Regs regs;
  std::vector<VideoCall> video;     // recorder: every call
  std::string teletype;             // recorder: the characters of the AH=0Eh calls
  std::vector<std::string> screen;  // firmware: the text on the display, trailing blank lines cut
  std::uint16_t cursor = 0;         // firmware: page-0 cursor word at the end
  std::uint16_t probe_word = 0;
  std::vector<std::uint16_t> probe_values;  // the word at 8000:8000 each time it read differently
  Bytes shadow_before, shadow_after;        // segment F000 of the shadow RAM
  std::vector<rv785::PortAccess> shadow_port;
};

Bytes installer_file() {
  return rv785::fwmap::read_binary_file(RV785_INSTALLER_EXE);
}

class InstallerRun : public ::testing::Test {
 protected:
  // Prepares a machine with the running BIOS and the installer loaded.
  // `list` replaces the installer's own patch list when given.
  void prepare(const RunningBios& bios, const rv785::MachineConfig& config,
               const std::optional<Bytes>& list = std::nullopt, Video video = Video::kFirmware) {
    h_.emplace(config);
    video_ = video;
    h_->load_firmware(RV785_FACTORY_FIRMWARE_IMAGE, RV785_FACTORY_FIRMWARE_MAP);
    rv785::Bus& bus = h_->machine().bus();
    // As the firmware's reset does: the ROM copied onto itself into the shadow RAM.
    bus.out8(0xE4, 0x00);
    for (std::uint32_t a = 0xE0000; a <= 0xFFFFF; ++a) bus.write8(a, bus.read8(a));
    for (std::size_t i = 0; i < 6; ++i) {
      bus.write8(fw::linear(fw::kIdentificationText) + static_cast<std::uint32_t>(i),
                 static_cast<std::uint8_t>(bios.id[i]));
    }
    bus.write16(fw::linear(fw::kFirstVersionWord), bios.first_version);
    bus.write8(fw::linear(fw::kVersionWord), bios.major);
    bus.write8(fw::linear(fw::kVersionWord) + 1, bios.minor);
    (void)bus.in8(0xE4);
    ASSERT_TRUE(h_->machine().memory().shadow_selected());

    if (video == Video::kFirmware) {
      // The vectors the factory firmware's self test installs, and 80x25 colour
      // text: a clear screen with the cursor at row 0, column 0.
      h_->install_vectors();
      rv785::test::start_colour_text(*h_);
      ASSERT_EQ(h_->data16("cursor_positions"), 0x0000);
    } else {
      const Bytes recorder = rv785::fwmap::read_binary_file(RV785_VIDEO_DOUBLE);
      h_->write_bytes(kVideoDoubleSegment, 0, recorder);
      h_->write16(0, 0x10 * 4, 0x0000);
      h_->write16(0, 0x10 * 4 + 2, kVideoDoubleSegment);
      h_->write16(kVideoLogSegment, 0, 0);
      h_->set_data16("cursor_positions", kCursorWord);
    }
    rv785::test::install_dos_services(bus);
    h_->set_data16("warm_boot_flag", 0x0000);
    h_->write16(0x8000, 0x8000, kProbeWord);

    program_ = rv785::test::load_executable(bus, installer_file(), kPspSegment);
    if (list) h_->write_bytes(program_.load_segment, 0x0280, *list);
    shadow_before_ = shadow();
  }

  std::vector<std::string> screen() {
    std::vector<std::string> lines = h_->machine().display().screen_text(true);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  Outcome run(Entry entry) {
    rv785::Cpu& cpu = h_->machine().cpu();
    code_segment_ = program_.load_segment;
    if (entry == Entry::kDos) {
      cpu.regs() = program_.start;
    } else {
      const bool moved = entry == Entry::kFarCallMoved;
      code_segment_ = static_cast<std::uint16_t>(program_.load_segment - (moved ? 1 : 0));
      cpu.regs() =
          rv785::test::start_far_call(h_->machine().bus(), code_segment_, moved ? 0x0113 : 0x0103,
                                      kFarCallStackSegment, 0x1000);
    }
    h_->clear_port_log();
    // The reset entry is a breakpoint; the two ways back end in a halt with
    // interrupts off, just past the stand-in's HLT.
    Outcome o;
    rv785::Bus& bus = h_->machine().bus();
    auto probe = [&] {
      return static_cast<std::uint16_t>(bus.read8(0x88000) | bus.read8(0x88001) << 8);
    };
    o.probe_values.push_back(probe());
    const std::function<bool()> watch_probe = [&] {
      if (probe() != o.probe_values.back()) o.probe_values.push_back(probe());
      return false;
    };
    const rv785::RunResult result =
        h_->machine().run_until(kResetEntry, watch_probe, h_->seconds(2.0));
    const rv785::test::ProgramEnd end = rv785::test::program_end(cpu);
    if (result.reason == rv785::StopReason::kBreakpoint) {
      o.end = End::kResetEntry;
    } else if (end == rv785::test::ProgramEnd::kDosExit) {
      o.end = End::kDosExit;
    } else if (end == rv785::test::ProgramEnd::kFarReturn) {
      o.end = End::kFarReturn;
    } else {
      ADD_FAILURE() << "the installer did not end: " << h_->where();
      o.end = End::kLost;
    }
    o.exit_code = rv785::test::dos_exit_code(h_->machine().bus());
    o.regs = h_->regs();
    if (video_ == Video::kFirmware) {
      o.screen = screen();
      o.cursor = h_->data16("cursor_positions");
    }
    const std::uint16_t calls = video_ == Video::kRecorder ? h_->read16(kVideoLogSegment, 0) : 0;
    for (std::uint16_t i = 0; i < calls; ++i) {
      const std::uint16_t e = static_cast<std::uint16_t>(0x10 + 0x10 * i);
      VideoCall c{h_->read16(kVideoLogSegment, e),
                  h_->read16(kVideoLogSegment, static_cast<std::uint16_t>(e + 2)),
                  h_->read16(kVideoLogSegment, static_cast<std::uint16_t>(e + 4)),
                  h_->read16(kVideoLogSegment, static_cast<std::uint16_t>(e + 6)),
                  h_->read16(kVideoLogSegment, static_cast<std::uint16_t>(e + 8)),
                  h_->read16(kVideoLogSegment, static_cast<std::uint16_t>(e + 10))};
      if (c.ax >> 8 == 0x0E) {
        EXPECT_EQ(c.bx & 0xFF, 0x07) << "teletype attribute";
        o.teletype.push_back(static_cast<char>(c.ax & 0xFF));
      }
      o.video.push_back(c);
    }
    o.probe_word = h_->read16(0x8000, 0x8000);
    o.shadow_before = shadow_before_;
    o.shadow_after = shadow();
    for (const rv785::PortAccess& p : h_->port_log()) {
      if (p.port == 0xE4) o.shadow_port.push_back(p);
    }
    return o;
  }

  Bytes shadow() {
    auto s = h_->machine().memory().shadow();
    return Bytes(s.begin() + 0x10000, s.end());  // segment F000 of the 128 KB
  }

  static void expect_returned(const Outcome& o, Entry entry) {
    EXPECT_EQ(o.end, entry == Entry::kDos ? End::kDosExit : End::kFarReturn);
    if (entry == Entry::kDos) {
      EXPECT_EQ(o.exit_code, 0);
    }
    EXPECT_EQ(o.probe_word, kProbeWord);
    EXPECT_TRUE(o.shadow_port.empty()) << "the shadow RAM was opened";
    EXPECT_EQ(o.shadow_after, o.shadow_before) << "segment F000 changed";
  }

  // What the installer printed, exactly `text` (CR LF ends a line): the
  // teletype calls of the recorder, or the screen and the cursor of the firmware.
  void expect_printed(const Outcome& o, const std::string& text) const {
    if (video_ == Video::kRecorder) {
      EXPECT_EQ(o.teletype, text);
      return;
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
      lines.push_back(text.substr(from, at - from));
    }
    const std::size_t column = text.size() - from;
    const std::size_t row = lines.size();
    if (column > 0) lines.push_back(text.substr(from));
    EXPECT_EQ(o.screen, lines);
    EXPECT_EQ(o.cursor, row << 8 | column) << "cursor word (row, column)";
  }

  std::optional<Harness> h_;
  Video video_ = Video::kFirmware;
  rv785::test::DosProgram program_;
  std::uint16_t code_segment_ = 0;  // CS the installer ran with
  Bytes shadow_before_;
};

const Entry kEntries[] = {Entry::kDos, Entry::kFarCall, Entry::kFarCallMoved};
const char* name(Entry e) {
  switch (e) {
    case Entry::kDos:
      return "DOS entry";
    case Entry::kFarCall:
      return "far-call entry";
    case Entry::kFarCallMoved:
      break;
  }
  return "far-call entry, image at offset 10h";
}
const char* name(Video v) {
  return v == Video::kFirmware ? "firmware video" : "recorded video";
}
const std::string kBanner = "RAMPATCH version  1.02\r\n";

TEST_F(InstallerRun, WrongMachinePrintsItsMessageOnly) {
  const char* ids[] = {"RV785X", "RV785\0", "RV786 ", "rv785 ", "XV785 "};
  for (Video video : {Video::kFirmware, Video::kRecorder}) {
    for (Entry entry : kEntries) {
      for (const char* id : ids) {
        SCOPED_TRACE(std::string(name(video)) + ", " + name(entry) + ", id " + std::string(id, 6));
        RunningBios bios;
        bios.id.assign(id, 6);
        prepare(bios, Harness::default_config(), std::nullopt, video);
        const Outcome o = run(entry);
        expect_returned(o, entry);
        expect_printed(o, "This rampatch is for an RV785.\r\n");
        EXPECT_EQ(o.video.size(), o.teletype.size()) << "only teletype output";
        EXPECT_EQ(o.probe_values, std::vector<std::uint16_t>{kProbeWord}) << "memory not probed";
      }
    }
  }
}

TEST_F(InstallerRun, FailingMemoryCheckPrintsNothing) {
  struct Case {
    const char* name;
    rv785::MachineConfig config;
    std::vector<std::uint16_t> probed;  // values read at 8000:8000 in turn
  };
  std::vector<Case> cases;
  rv785::MachineConfig small = Harness::default_config();
  small.memory_kb = 512;  // nothing at 88000h
  cases.push_back({"no memory at 8000:8000", small, {0xFFFF}});
  rv785::MachineConfig low_bit = Harness::default_config();
  low_bit.faults.stuck_bits.push_back({0x88000, 0x01, 0x01});  // fails 55AAh
  cases.push_back({"bit 0 stuck at 1", low_bit, {kProbeWord, 0x55AB, 0xAA55, kProbeWord}});
  rv785::MachineConfig high_bit = Harness::default_config();
  high_bit.faults.stuck_bits.push_back({0x88001, 0x80, 0x00});  // passes 55AAh, fails AA55h
  cases.push_back({"bit 15 stuck at 0", high_bit, {kProbeWord, 0x55AA, 0x2A55, kProbeWord}});
  for (Entry entry : kEntries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(entry)) + ", " + c.name);
      prepare(RunningBios{}, c.config);
      Outcome o = run(entry);
      expect_printed(o, "");
      EXPECT_EQ(o.probe_values, c.probed) << "both patterns tried, the saved word put back";
      o.probe_word = kProbeWord;  // the rest as on every returning path
      expect_returned(o, entry);
    }
  }
}

TEST_F(InstallerRun, SameOrNewerInstalledVersionPrintsTheBannerOnly) {
  struct Case {
    std::uint8_t major, minor;
  };
  const Case cases[] = {{0x01, 0x02}, {0x01, 0x03}, {0x01, 0x63}, {0x02, 0x00}, {0xFF, 0xFF}};
  for (Entry entry : kEntries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(entry)) + ", installed " + std::to_string(c.major) + "." +
                   std::to_string(c.minor));
      RunningBios bios;
      bios.major = c.major;
      bios.minor = c.minor;
      prepare(bios, Harness::default_config());
      const Outcome o = run(entry);
      expect_returned(o, entry);
      expect_printed(o, kBanner);  // no closing message in this build
      EXPECT_EQ(o.probe_values, kProbed);
    }
  }
}

TEST_F(InstallerRun, OlderInstalledVersionIsReplacedAndTheNewFirmwareEntered) {
  struct Case {
    std::uint8_t major, minor;
    std::uint16_t first_version;
  };
  const Case cases[] = {
      {0x01, 0x01, 0xFFFF}, {0x01, 0x01, 0x0000}, {0x00, 0x63, 0xFFFF}, {0x01, 0x00, 0x0905}};
  const Bytes exe = installer_file();
  const rv785::rampatch::InstallerFile file = rv785::rampatch::parse_installer_file(exe);
  const PatchList list = rv785::rampatch::parse_patch_list(file.patch_list);
  const Bytes image = rv785::fwmap::read_binary_file(RV785_FIRMWARE_IMAGE);
  for (Entry entry : kEntries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(entry)) + ", installed " + std::to_string(c.major) + "." +
                   std::to_string(c.minor) + ", first version " + std::to_string(c.first_version));
      RunningBios bios;
      bios.major = c.major;
      bios.minor = c.minor;
      bios.first_version = c.first_version;
      prepare(bios, Harness::default_config());
      const Outcome o = run(entry);
      ASSERT_EQ(o.end, End::kResetEntry);
      EXPECT_FALSE(o.regs.if_()) << "interrupts must be off at the hand-over";
      expect_printed(o, kBanner);
      EXPECT_EQ(h_->data16("warm_boot_flag"), fw::kWarmBootMagic);
      EXPECT_EQ(o.probe_values, kProbed);

      // Exactly one opening write (the byte at FFEE) and one closing read of port E4h.
      ASSERT_EQ(o.shadow_port.size(), 2u);
      EXPECT_TRUE(o.shadow_port[0].is_write);
      EXPECT_EQ(o.shadow_port[0].value, c.major);
      EXPECT_FALSE(o.shadow_port[1].is_write);
      EXPECT_FALSE(h_->machine().memory().shadow_write_open());

      Bytes expected = o.shadow_before;
      for (const Record& r : list.records) {
        std::copy(image.begin() + r.offset, image.begin() + r.offset + r.length,
                  expected.begin() + r.offset);
      }
      if (c.first_version == 0xFFFF) {
        expected[fw::kFirstVersionWord] = c.major;
        expected[fw::kFirstVersionWord + 1] = c.minor;
      }
      EXPECT_EQ(o.shadow_after, expected);
      EXPECT_EQ(h_->read8(fw::kFirmwareSegment, fw::kVersionWord), 0x01);
      EXPECT_EQ(h_->read8(fw::kFirmwareSegment, fw::kVersionWord + 1), 0x02);
    }
  }
}

// Lists that are not this build's own, put in the installer's place for its list.
TEST_F(InstallerRun, ApplyPassWritesDataAndRepeatRecords) {
  const Bytes block = {0x11, 0x22, 0x33};
  struct Case {
    const char* name;
    int repeats;          // after the first data record; -1: no data records at all
    bool leading_repeat;  // a repeat record before any data record (copies nothing)
  };
  const Case cases[] = {{"end marker only", -1, false},
                        {"no repeat", 0, false},
                        {"one repeat", 1, false},
                        {"three repeats in a row", 3, false},
                        {"repeat before any data record", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchListWriter w;
    if (c.leading_repeat) w.repeat();
    if (c.repeats >= 0) {
      w.data(0xF000, 0x1000, block);
      for (int i = 0; i < c.repeats; ++i) w.repeat();
      w.data(0xF000, 0x2000, Bytes{0xAB});
    }
    const Bytes list = w.finish();
    prepare(RunningBios{}, Harness::default_config(), list);
    const Outcome o = run(Entry::kDos);
    ASSERT_EQ(o.end, End::kResetEntry);
    expect_printed(o, kBanner);
    Bytes expected = o.shadow_before;
    if (c.repeats >= 0) {
      for (int i = 0; i < 3 * (c.repeats + 1); ++i) expected[0x1000 + i] = block[i % 3];
      expected[0x2000] = 0xAB;
    }
    expected[fw::kFirstVersionWord] = 0x01;  // the replaced version; the word was FFFFh
    expected[fw::kFirstVersionWord + 1] = 0x01;
    EXPECT_EQ(o.shadow_after, expected);
    EXPECT_EQ(o.probe_word, kProbeWord);
  }
}

// The closing message goes through the write-string function, which this
// firmware's video service does not have: those cases run on the recorder.
TEST_F(InstallerRun, ClosingMessageIsShownWhereNothingIsInstalled) {
  const Bytes pairs = {'O', 0x07, 'K', 0x70, '!', 0x0F};
  PatchListWriter with_message;
  with_message.data(0xF000, 0x1000, Bytes{1, 2});
  with_message.repeat();
  with_message.repeat();
  with_message.data(fw::kFirmwareSegment, fw::kVersionWord, Bytes{0x01, 0x02});
  const Bytes message_list = with_message.finish(pairs);
  PatchListWriter without;
  without.data(0xF000, 0x1000, Bytes{1, 2});
  without.repeat();
  Bytes no_message_list = without.finish();
  no_message_list.insert(no_message_list.end(), {0x03, 0x00, 'X', 0x07});  // ignored after FFFFh

  rv785::MachineConfig bad_memory = Harness::default_config();
  bad_memory.memory_kb = 512;
  struct Case {
    const char* name;
    const Bytes* list;
    RunningBios bios;
    rv785::MachineConfig config;
    std::string printed;
    bool message;
    Video video;
  };
  RunningBios same;
  same.minor = 0x02;
  const Case cases[] = {
      {"same version, message", &message_list, same, Harness::default_config(), kBanner, true,
       Video::kRecorder},
      {"failing memory, message", &message_list, RunningBios{}, bad_memory, "", true,
       Video::kRecorder},
      {"same version, no message", &no_message_list, same, Harness::default_config(), kBanner,
       false, Video::kRecorder},
      {"same version, no message", &no_message_list, same, Harness::default_config(), kBanner,
       false, Video::kFirmware},
  };
  for (Entry entry : kEntries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(entry)) + ", " + c.name + ", " + name(c.video));
      prepare(c.bios, c.config, *c.list, c.video);
      Outcome o = run(entry);
      if (c.config.memory_kb == 512) o.probe_word = kProbeWord;  // absent memory reads FFFFh
      expect_returned(o, entry);
      expect_printed(o, c.printed);
      std::vector<VideoCall> strings;
      for (const VideoCall& v : o.video) {
        if (v.ax >> 8 != 0x0E) strings.push_back(v);
      }
      if (!c.message) {
        EXPECT_TRUE(strings.empty());
        continue;
      }
      ASSERT_EQ(strings.size(), 1u);
      const VideoCall& v = strings[0];
      EXPECT_EQ(v.ax, 0x1303);
      EXPECT_EQ(v.bx, 0x0000);
      EXPECT_EQ(v.cx, pairs.size() / 2);
      EXPECT_EQ(v.dx, kCursorWord);
      EXPECT_EQ(h_->read_bytes(v.es, v.bp, pairs.size()), pairs);
      EXPECT_EQ(v.es, code_segment_) << "the text lies in the program segment";
    }
  }
}

}  // namespace
