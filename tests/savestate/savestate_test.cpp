// Savestate files: a machine saved and taken back, every kind of bad file
// refused in one line with the machine left as it was, a run continued from a
// savestate; key recordings read and refused; a FreeDOS session and a
// serial boot recorded and replayed to the same screen and report.
#include "frontend/savestate.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/run_session.h"
#include "frontend/run_end.h"
#include "frontend/input_record.h"
#include "machine/builtin_roms.h"
#include "machine/demo_rom.h"
#include "support/file_contents.h"
#include "support/host_file_cases.h"
#include "support/scratch_dir.h"
#include "support/server_process.h"
#include "support/session_run.h"

namespace rv785 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path temp_dir() {
  return rv785::test::scratch_dir("rv785-savestate");
}

using test::file_bytes;
using test::file_text;

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The file's trailing checksum: FNV-1a, 64 bits (offset basis CBF29CE484222325h,
// prime 100000001B3h), over every byte before it, stored little-endian.
void reseal(std::vector<uint8_t>& file) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i + 8 < file.size(); ++i) {
    h ^= file[i];
    h *= 0x100000001B3ull;
  }
  for (int i = 0; i < 8; ++i) file[file.size() - 8 + i] = static_cast<uint8_t>(h >> (8 * i));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// A machine on the demonstration ROM, run for `seconds` of virtual time.
struct DemoMachine {
  MachineConfig config;
  std::unique_ptr<Machine> m;
  explicit DemoMachine(double seconds, uint32_t memory_kb = 640) {
    config.memory_kb = memory_kb;
    m = std::make_unique<Machine>(config);
    m->memory().load_rom(kDemoRomBase, demo_rom_image());
    m->power_on();
    m->run_for(static_cast<uint64_t>(seconds * config.cpu_hz));
  }
  std::string identity() const { return machine_identity(config, true); }
};

TEST(SaveStateFile, TakesTheMachineBackToTheSavedMoment) {
  const fs::path dir = temp_dir();
  DemoMachine saved(0.5), other(0.1);
  save_state_file(*saved.m, saved.identity(), dir / "state.sav");
  EXPECT_EQ(rv785::test::temporary_files(dir), std::vector<fs::path>{});
  const auto file = file_bytes(dir / "state.sav");
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "RV785SAV");
  EXPECT_EQ(le32(file, 8), kSaveStateVersion);
  EXPECT_NE(saved.m->snapshot().bytes, other.m->snapshot().bytes);
  load_state_file(*other.m, other.identity(), dir / "state.sav");
  EXPECT_EQ(other.m->snapshot().bytes, saved.m->snapshot().bytes);
  EXPECT_EQ(other.m->clock().now, saved.m->clock().now);
  // Both go on alike from there.
  saved.m->run_for(100'000);
  other.m->run_for(100'000);
  EXPECT_EQ(other.m->snapshot().bytes, saved.m->snapshot().bytes);
}

TEST(SaveStateFile, AnUnwritablePlaceLeavesNoFile) {
  const fs::path dir = temp_dir();
  DemoMachine saved(0.1);
  EXPECT_THROW(save_state_file(*saved.m, saved.identity(), dir / "missing" / "state.sav"),
               SaveStateError);
  EXPECT_TRUE(fs::is_empty(dir));
}

// Each bad file is refused with a one-line reason naming what is wrong, and
// the machine it was to be loaded into is exactly as it was.
TEST(SaveStateFile, RefusesBadFilesAndLeavesTheMachineUntouched) {
  const fs::path dir = temp_dir();
  DemoMachine saved(0.5);
  save_state_file(*saved.m, saved.identity(), dir / "good.sav");
  const auto good = file_bytes(dir / "good.sav");
  const size_t identity_size = le32(good, 12);
  const size_t snapshot_at = 16 + identity_size + 8;

  using Edit = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
  struct BadFile {
    const char* name;
    Edit edit;
    const char* reason;  // a part of the message
  };
  const BadFile cases[] = {
      {"empty", [](auto) { return std::vector<uint8_t>{}; }, "no rv785 savestate"},
      {"foreign",
       [](auto) {
         return std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
       },
       "no rv785 savestate"},
      {"magic only",
       [](auto f) {
         f.resize(8);
         return f;
       },
       "truncated"},
      {"other version",
       [](auto f) {
         f[8] = 1;  // the version before the strict chips' state
         reseal(f);
         return f;
       },
       "version 1"},
      {"cut in the identity",
       [](auto f) {
         f.resize(16 + 3);
         return f;
       },
       "truncated"},
      {"cut in the snapshot",
       [&](auto f) {
         f.resize(snapshot_at + 1000);
         return f;
       },
       "truncated"},
      {"checksum missing",
       [](auto f) {
         f.resize(f.size() - 8);
         return f;
       },
       "truncated"},
      {"one byte short",
       [](auto f) {
         f.pop_back();
         return f;
       },
       "truncated"},
      {"a byte after the end",
       [](auto f) {
         f.push_back(0);
         return f;
       },
       "after its end"},
      {"a snapshot byte changed",
       [&](auto f) {
         f[snapshot_at + 5000] ^= 0x40;
         return f;
       },
       "damaged"},
      {"another machine's memory size",
       [](auto f) {
         // memory_kb=640 becomes memory_kb=256 in the identity text.
         const std::string text(f.begin(), f.end());
         const auto at = text.find("memory_kb=640");
         f[at + 10] = '2';
         f[at + 11] = '5';
         f[at + 12] = '6';
         reseal(f);
         return f;
       },
       "another machine (saved memory_kb=256, this machine memory_kb=640)"},
      {"a sealed snapshot missing its last part",
       [&](auto f) {
         // The snapshot length shrinks by 64 bytes, the file with it, and the
         // checksum is made right: only the machine can tell.
         const size_t length_at = 16 + identity_size;
         uint64_t length = 0;
         for (int i = 0; i < 8; ++i) length |= uint64_t(f[length_at + i]) << (8 * i);
         length -= 64;
         for (int i = 0; i < 8; ++i) f[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(snapshot_at + length),
                 f.begin() + static_cast<std::ptrdiff_t>(snapshot_at + length + 64));
         reseal(f);
         return f;
       },
       "does not fit this machine"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    DemoMachine target(0.1);
    const Snapshot before = target.m->snapshot();
    write_bytes(dir / "bad.sav", c.edit(good));
    try {
      load_state_file(*target.m, target.identity(), dir / "bad.sav");
      ADD_FAILURE() << "loaded";
    } catch (const SaveStateError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_EQ(target.m->snapshot().bytes, before.bytes);
  }
  DemoMachine target(0.1);
  const Snapshot before = target.m->snapshot();
  EXPECT_THROW(load_state_file(*target.m, target.identity(), dir / "nothing-here.sav"),
               SaveStateError);
  EXPECT_EQ(target.m->snapshot().bytes, before.bytes);
}

// The identity holds the fields that shape the machine and a checksum of the
// ROM image, not the files attached to it.
TEST(SaveStateFile, IdentityNamesTheMachineNotItsDiskettes) {
  MachineConfig a;
  a.rom_image = RV785_FIRMWARE_IMAGE;
  a.drives = {{DriveKind::k1440K, "one.img", std::nullopt, false}};
  MachineConfig b = a;
  b.drives[0].image = "two.img";
  EXPECT_EQ(machine_identity(a, false), machine_identity(b, false));
  MachineConfig factory = a;
  factory.rom_image = RV785_FACTORY_FIRMWARE_IMAGE;
  MachineConfig mono = a;
  mono.monitor = MonitorKind::kMonochrome;
  MachineConfig xt = a;
  xt.keyboard_layout = KeyboardLayout::kXt83;
  MachineConfig two_drives = a;
  two_drives.drives.push_back({DriveKind::k720K, "", std::nullopt, false});
  for (const MachineConfig* other : {&factory, &mono, &xt, &two_drives})
    EXPECT_NE(machine_identity(*other, false), machine_identity(a, false));
  EXPECT_NE(machine_identity(a, true), machine_identity(a, false));
}

// The identity gives the machine's choices by the words of its configuration
// (docs/savestates.md), so that a state saved by an earlier build still loads.
TEST(SaveStateFile, IdentityGivesTheChoicesByTheirWords) {
  EXPECT_EQ(machine_identity(MachineConfig{}, false),
            "memory_kb=640\ncpu_hz=8000000\ndisplay_adapter=both\nmonitor=colour\n"
            "keyboard_layout=enhanced\nio_chip=standard\ngame_port=0\nserial_ports=0\n"
            "parallel_ports=0\ndrives=\nrom_image=none\nmemory_disk_image=none\n");
  MachineConfig c;
  c.display_adapter = DisplayAdapters::kColour;
  c.monitor = MonitorKind::kMonochrome;
  c.keyboard_layout = KeyboardLayout::kXt83;
  c.io_chip = IoChip::Variant::kSilent;
  c.drives = {{DriveKind::k1200K, "", std::nullopt, false},
              {std::nullopt, "b.img", std::nullopt, false}};
  EXPECT_EQ(machine_identity(c, false),
            "memory_kb=640\ncpu_hz=8000000\ndisplay_adapter=colour\nmonitor=mono\n"
            "keyboard_layout=xt\nio_chip=silent\ngame_port=0\nserial_ports=0\n"
            "parallel_ports=0\ndrives=1.2M,image\nrom_image=none\nmemory_disk_image=none\n");
  c.display_adapter = DisplayAdapters::kMonochrome;
  c.drives = {{DriveKind::k360K, "", std::nullopt, false},
              {DriveKind::k1440K, "", std::nullopt, false}};
  const std::string mono = machine_identity(c, false);
  EXPECT_NE(mono.find("\ndisplay_adapter=mono\n"), std::string::npos) << mono;
  EXPECT_NE(mono.find("\ndrives=360K,1.44M\n"), std::string::npos) << mono;
}

// A built-in ROM counts as the ROM file of the same bytes, and two built-in
// ROMs differ.
TEST(SaveStateFile, IdentityOfABuiltInRomIsThatOfItsFile) {
  MachineConfig file;
  file.rom_image = RV785_FACTORY_SYSTEM_ROM;
  MachineConfig factory;
  factory.rom_image = "factory";
  choose_system_rom(factory);
  MachineConfig system;
  choose_system_rom(system);
  EXPECT_EQ(machine_identity(factory, false), machine_identity(file, false));
  EXPECT_NE(machine_identity(system, false), machine_identity(file, false));
}

TEST(InputRecord, WritesAndReadsStrokesWithTheirClocks) {
  const fs::path dir = temp_dir();
  const std::vector<RecordedKey> keys = {{100, Key::kD, false, false, false},
                                         {100, Key::kI, true, false, false},
                                         {2500, Key::kC, false, true, false},
                                         {9'000'000'000ull, Key::kF1, false, false, true}};
  write_input_record(dir / "keys.txt", 8'000'000, InputRecording{keys, {}, {}, {}, {}});
  EXPECT_EQ(rv785::test::temporary_files(dir), std::vector<fs::path>{});
  const std::string text = file_text(dir / "keys.txt");
  EXPECT_EQ(text.substr(0, text.find('\n')), "rv785-keys 2 cpu_hz=8000000");
  EXPECT_NE(text.find("\n100 " + std::to_string(static_cast<int>(Key::kI)) + " 100 "),
            std::string::npos)
      << text;
  EXPECT_EQ(read_input_record(dir / "keys.txt", 8'000'000).keys, keys);
}

// A recording of the first version (key lines only) is still read.
TEST(InputRecord, ReadsFirstVersionRecordings) {
  const fs::path dir = temp_dir();
  {
    std::ofstream out(dir / "keys.txt");
    out << "rv785-keys 1 cpu_hz=8000000\n130653304 " << static_cast<int>(Key::kD) << " 000 d\n"
        << "184949388 " << static_cast<int>(Key::kI) << " 100 i\n";
  }
  const InputRecording r = read_input_record(dir / "keys.txt", 8'000'000);
  const std::vector<RecordedKey> keys = {{130653304, Key::kD, false, false, false},
                                         {184949388, Key::kI, true, false, false}};
  EXPECT_EQ(r.keys, keys);
  EXPECT_TRUE(r.serial.empty());
  EXPECT_EQ(r.endpoint, (std::array<bool, kSerialSockets>{}));
}

// Serial lines: the endpoints, characters with their errors and the modem
// inputs, merged with the keys in clock order, and read back the same.
TEST(InputRecord, WritesAndReadsSerialInputWithItsClocks) {
  const fs::path dir = temp_dir();
  InputRecording r;
  r.keys = {{500, Key::kA, false, false, false}};
  r.endpoint = {true, false, true, false};
  r.polled = {true, false, false, false};
  r.serial = {{400, 0, {0x55, 0x00}}, {600, 2, {0xAA, 0x08}}};
  r.modem = {{300, 0, {true, true, false, true}}, {700, 0, {}}};
  write_input_record(dir / "rec.txt", 8'000'000, r);
  const std::string d = std::to_string(static_cast<int>(Key::kA));
  EXPECT_EQ(file_text(dir / "rec.txt"),
            "rv785-keys 2 cpu_hz=8000000\n"
            "0 com1 endpoint 1\n"
            "0 com3 endpoint 0\n"
            "300 com1 modem 1101\n"
            "400 com1 rx 55 00\n"
            "500 " +
                d +
                " 000 a\n"
                "600 com3 rx AA 08\n"
                "700 com1 modem 0000\n");
  EXPECT_EQ(read_input_record(dir / "rec.txt", 8'000'000), r);
}

// The replayed far end gives each character at its clock, not before, and
// the modem inputs as they were last changed by then.
TEST(InputRecord, ReplayedSerialPeerDeliversAtTheRecordedClocks) {
  InputRecording r;
  r.endpoint = {false, true, false, false};
  r.polled = {false, true, false, false};
  r.serial = {{100, 1, {0x41, 0}}, {100, 1, {0x42, 0}}, {250, 1, {0x43, 0x04}}, {90, 0, {0x99, 0}}};
  r.modem = {{50, 1, {true, true, false, true}}};
  Clock clock;
  ReplayedSerialPeer peer(r, clock, 1);
  EXPECT_TRUE(peer.needs_polling());
  SerialChar c;
  clock.now = 40;
  EXPECT_FALSE(peer.receive(c));
  EXPECT_EQ(peer.modem_inputs(), ModemInputs{});
  clock.now = 99;
  EXPECT_FALSE(peer.receive(c));  // COM1's character is not COM2's
  EXPECT_EQ(peer.modem_inputs(), (ModemInputs{true, true, false, true}));
  clock.now = 100;
  ASSERT_TRUE(peer.receive(c));
  EXPECT_EQ(c.data, 0x41);
  ASSERT_TRUE(peer.receive(c));
  EXPECT_EQ(c.data, 0x42);
  EXPECT_FALSE(peer.receive(c));
  clock.now = 300;
  ASSERT_TRUE(peer.receive(c));
  EXPECT_EQ(c.data, 0x43);
  EXPECT_EQ(c.errors, 0x04);
  EXPECT_FALSE(peer.receive(c));
}

// The window passes single presses and releases: "down" and "up" lines.
TEST(InputRecord, WritesAndReadsPressesAndReleases) {
  const fs::path dir = temp_dir();
  InputRecording keys;
  keys.keys = {{100, Key::kLeftShift, false, false, false, KeyAction::kPress},
               {200, Key::kA, false, false, false, KeyAction::kPress},
               {300, Key::kA, false, false, false, KeyAction::kRelease},
               {300, Key::kB, true, false, false},
               {400, Key::kLeftShift, false, false, false, KeyAction::kRelease}};
  write_input_record(dir / "keys.txt", 8'000'000, keys);
  const std::string text = file_text(dir / "keys.txt");
  EXPECT_NE(text.find("\n200 " + std::to_string(static_cast<int>(Key::kA)) + " down a\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n300 " + std::to_string(static_cast<int>(Key::kA)) + " up a\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_input_record(dir / "keys.txt", 8'000'000), keys);
}

TEST(InputRecord, RefusesMalformedRecordings) {
  const fs::path dir = temp_dir();
  const std::string d = std::to_string(static_cast<int>(Key::kD));
  struct Bad {
    const char* text;
    const char* reason;
  };
  const Bad cases[] = {
      {"", "no rv785 key recording"},
      {"hello\n", "no rv785 key recording"},
      {"rv785-keys 3 cpu_hz=8000000\n", "recorded as"},
      {"rv785-keys 2 cpu_hz=8000000\n100 com1 rx 41 00\n", "no endpoint line"},
      {"rv785-keys 2 cpu_hz=8000000\n0 com1 endpoint 1\n100 com1 rx 4 00\n", "line 3"},
      {"rv785-keys 2 cpu_hz=8000000\n0 com1 endpoint 1\n100 com1 modem 102\n", "line 3"},
      {"rv785-keys 2 cpu_hz=8000000\n0 com1 endpoint 1\n100 com1 tx 41 00\n", "line 3"},
      {"rv785-keys 2 cpu_hz=8000000\n5 com1 endpoint 1\n", "line 2"},
      {"rv785-keys 1 cpu_hz=8000000\n0 com1 endpoint 1\n", "line 2"},
      {"rv785-keys 1 cpu_hz=4770000\n", "recorded as"},
      {"rv785-keys 1 cpu_hz=8000000\n100 x 000\n", "line 2"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 0000\n", "line 2"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 020\n", "line 2"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 held\n", "line 2"},
      {"rv785-keys 1 cpu_hz=8000000\n100 250 000\n", "no key 250"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 000\n99 31 000\n", "line 3: clock before"},
      {"rv785-keys 1 cpu_hz=8000000\n-5 31 000\n", "line 2: expected"},
      {"rv785-keys 1 cpu_hz=8000000\n+5 31 000\n", "line 2: expected"},
      {"rv785-keys 1 cpu_hz=8000000\n18446744073709551616 31 000\n", "line 2: expected"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 000 no_such_key\n", "line 2: key 31 is d, not"},
      {"rv785-keys 1 cpu_hz=8000000\n100 31 000 d extra\n", "line 2: \"extra\" after"},
      {"rv785-keys 2 cpu_hz=8000000\n0 com1 endpoint 1\n100 com1 rx 41 00 7\n",
       "line 3: \"7\" after"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    {
      std::ofstream out(dir / "keys.txt", std::ios::trunc);
      out << c.text;
    }
    try {
      read_input_record(dir / "keys.txt", 8'000'000);
      ADD_FAILURE() << "read";
    } catch (const InputRecordError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(read_input_record(dir / "none.txt", 8'000'000), InputRecordError);
}

// FreeDOS runs on working copies of the shared 1.44 MB diskette.
const fs::path kFreeDos = fs::path(RV785_SHARED_DIR) / "freedos" / "freedos.boot.disk.1.4MB.img";

fs::path diskette(const fs::path& dir, const std::string& name) {
  const fs::path copy = dir / name;
  fs::copy_file(kFreeDos, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  return copy;
}

// The lines after a run without those that tell its steps.
std::string without_step_lines(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("step ")) kept += line + "\n";
  return kept;
}

struct RunOutput {
  std::string out;
  std::string report;
};

RunOutput run(RunOptions options, const fs::path& report, int status = 0) {
  options.report_path = report.string();
  const test::SessionRun r = test::run_session_with(options);
  EXPECT_EQ(r.status, status) << r.err;
  return {r.out, file_text(report)};
}

// A FreeDOS session (boot, dir, ver) recorded, then replayed without any keys
// typed on a fresh diskette: the same lines after the run and the same JSON
// report, byte for byte.
TEST(Replay, FreeDosSessionReplaysToTheSameScreenAndReport) {
  const fs::path dir = temp_dir();
  RunOptions recording;
  recording.rom = RV785_FIRMWARE_IMAGE;
  recording.fda = diskette(dir, "recorded.img").string();
  recording.steps = {{"--type", "dir\\r"}, {"--type", "ver\\r"}};
  recording.time_limit = 40;
  recording.record_path = (dir / "keys.txt").string();
  const RunOutput recorded = run(recording, dir / "recorded.json");
  const json report = json::parse(recorded.report);
  const std::string screen = report["screen"].dump();
  ASSERT_NE(screen.find("bytes free"), std::string::npos) << recorded.out;
  ASSERT_NE(screen.find("FreeCom version"), std::string::npos) << recorded.out;

  const auto keys = read_input_record(dir / "keys.txt", 8'000'000).keys;
  const std::vector<Key> typed = {Key::kD, Key::kI, Key::kR, Key::kEnter,
                                  Key::kV, Key::kE, Key::kR, Key::kEnter};
  ASSERT_EQ(keys.size(), typed.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].key, typed[i]) << i;
    EXPECT_FALSE(keys[i].shift || keys[i].ctrl || keys[i].alt) << i;
  }

  RunOptions replaying;
  replaying.rom = RV785_FIRMWARE_IMAGE;
  replaying.fda = diskette(dir, "replayed.img").string();
  replaying.time_limit = 40;
  replaying.replay_path = (dir / "keys.txt").string();
  // The same, but for the recording run's steps (the replay has none).
  const RunOutput replayed = run(replaying, dir / "replayed.json");
  EXPECT_EQ(replayed.out, without_step_lines(recorded.out));
  json recorded_report = report;
  recorded_report["steps"] = json::array();
  EXPECT_EQ(json::parse(replayed.report), recorded_report);

  // Without the keys the same run ends elsewhere: the comparison can fail.
  RunOptions silent = replaying;
  silent.replay_path.clear();
  silent.fda = diskette(dir, "silent.img").string();
  EXPECT_NE(run(silent, dir / "silent.json").report, recorded.report);
}

// FreeDOS booted for 10 s and saved, then loaded and run on with dir typed,
// ends on the screen, cursor, clock and instruction count of one run that
// does it all.
TEST(Replay, RunContinuedFromASavestateMatchesAnUninterruptedRun) {
  const fs::path dir = temp_dir();
  RunOptions first;
  first.rom = RV785_FIRMWARE_IMAGE;
  first.fda = diskette(dir, "a.img").string();
  first.time_limit = 10;
  first.save_state = (dir / "boot.sav").string();
  run(first, dir / "first.json");

  RunOptions second = first;
  second.save_state.clear();
  second.load_state = (dir / "boot.sav").string();
  second.steps = {{"--type", "dir\\r"}};
  second.time_limit = 20;
  const json continued = json::parse(run(second, dir / "second.json").report);

  RunOptions whole;
  whole.rom = RV785_FIRMWARE_IMAGE;
  whole.fda = diskette(dir, "b.img").string();
  whole.steps = {{"--type", "dir\\r"}};
  whole.time_limit = 30;
  const json straight = json::parse(run(whole, dir / "whole.json").report);

  ASSERT_NE(straight["screen"].dump().find("bytes free"), std::string::npos);
  for (const char* field : {"screen", "cursor", "video_mode", "virtual_seconds", "instructions",
                            "tones", "firmware_version"})
    EXPECT_EQ(continued[field], straight[field]) << field;
}

// A key the debugger's --key-at feeds is recorded too, at the clock it went in.
TEST(Replay, RecordsKeysFedAtVirtualTimes) {
  const fs::path dir = temp_dir();
  RunOptions options;
  options.demo = true;
  options.time_limit = 1;
  options.debug.keys_at = {"0.5:f1"};
  options.record_path = (dir / "keys.txt").string();
  const test::SessionRun run = test::run_session_with(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto keys = read_input_record(dir / "keys.txt", 8'000'000).keys;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, Key::kF1);
  // 0.5 s at 8 MHz, give or take the instruction under way.
  EXPECT_GE(keys[0].clock, 4'000'000u);
  EXPECT_LT(keys[0].clock, 4'000'000u + 200);
}

// The run's options: what does not go together is refused by the command
// line; what the files say, in one line before anything runs.
TEST(SaveStateOptions, RefusesWhatDoesNotGoTogether) {
  const fs::path dir = temp_dir();
  DemoMachine saved(0.1);
  save_state_file(*saved.m, saved.identity(), dir / "demo.sav");
  const std::string keys = (dir / "keys.txt").string(), state = (dir / "demo.sav").string();
  std::ofstream(keys) << "rv785-keys 2 cpu_hz=8000000\n";
  struct Conflict {
    std::vector<std::string> words;
    const char* message;
  };
  for (const Conflict& c : {
           Conflict{{"--replay", keys, "--type", "x"}, "--replay|--type"},
           Conflict{{"--replay", keys, "--terminal"}, "--replay|--terminal"},
           Conflict{{"--replay", keys, "--key-at", "1:a"}, "--replay|--key-at"},
       }) {
    SCOPED_TRACE(c.message);
    try {
      parse_run_options(c.words);
      ADD_FAILURE() << "taken";
    } catch (const CLI::ParseError& e) {
      // The two options that exclude each other, named in either order.
      const std::string m = c.message, a = m.substr(0, m.find('|')), b = m.substr(m.find('|') + 1);
      EXPECT_TRUE(e.what() == a + " excludes " + b || e.what() == b + " excludes " + a)
          << e.what();
    }
  }
  struct Case {
    const char* name;
    std::function<void(RunOptions&)> set;
    std::string reason;
  };
  const Case cases[] = {
      {"a savestate of another machine",
       [&](RunOptions& o) {
         o.load_state = state;
         o.settings = {"memory_kb=256"};
       },
       "--load-state: savestate is of another machine"},
      {"a missing recording", [&](RunOptions& o) { o.replay_path = (dir / "none.txt").string(); },
       "--replay: recording " + (dir / "none.txt").string() + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.demo = true;
    options.time_limit = 0.1;
    c.set(options);
    try {
      test::run_session_with(options);
      ADD_FAILURE() << "ran";
    } catch (const RunError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// A boot sector that prints a line through INT 10h and halts.
std::vector<uint8_t> printing_boot_sector() {
  std::vector<uint8_t> s(512, 0x00);
  const uint8_t code[] = {0x31, 0xC0,        // xor ax, ax
                          0x8E, 0xD8,        // mov ds, ax
                          0xBE, 0x17, 0x7C,  // mov si, 7C17h (the text)
                          0xAC,              // next: lodsb
                          0x08, 0xC0,        // or al, al
                          0x74, 0x09,        // jz done
                          0xB4, 0x0E,        // mov ah, 0Eh
                          0xBB, 0x07, 0x00,  // mov bx, 0007h
                          0xCD, 0x10,        // int 10h
                          0xEB, 0xF2,        // jmp next
                          0xFA, 0xF4};       // done: cli; hlt
  std::copy(std::begin(code), std::end(code), s.begin());
  const std::string text = "BOOTED FROM THE SERIAL HOST";
  std::copy(text.begin(), text.end(), s.begin() + 0x17);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// The serial network boot against rv785-bootserver recorded, then replayed
// with the server gone: the 512 bytes come from the recording at their
// clocks, so the same screen and the same report, byte for byte. The
// recorded run, whose live endpoint keeps it level with the host's clock,
// starts from a state saved as the network boot begins, by a run without a
// host endpoint that goes as fast as it can; so only the exchange takes the
// host's time.
TEST(Replay, SerialBootReplaysWithoutTheHost) {
  const fs::path dir = temp_dir();
  write_bytes(dir / "sector.bin", printing_boot_sector());
  RunOptions to_network_boot;
  to_network_boot.rom = RV785_FIRMWARE_IMAGE;
  to_network_boot.com[0] = "none";
  to_network_boot.steps = {{"--until", "Attempting to perform network boot..."}};
  to_network_boot.save_state = (dir / "network-boot.sav").string();
  run(to_network_boot, dir / "network-boot.json");
  RunOptions options;
  options.rom = RV785_FIRMWARE_IMAGE;
  options.load_state = to_network_boot.save_state;
  options.time_limit = 30;
  RunOutput recorded;
  {
    test::ServerProcess server(RV785_BOOTSERVER,
                               {"--listen", "127.0.0.1:0", (dir / "sector.bin").string()});
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    options.com[0] = "tcp:127.0.0.1:" + std::to_string(port);
    options.record_path = (dir / "serial.txt").string();
    recorded = run(options, dir / "recorded.json", facts_of(RunEnd::kHalted).status);
  }
  ASSERT_NE(recorded.out.find("BOOTED FROM THE SERIAL HOST"), std::string::npos) << recorded.out;
  EXPECT_EQ(json::parse(recorded.report)["exit"], "halted");
  const InputRecording r = read_input_record(dir / "serial.txt", 8'000'000);
  EXPECT_TRUE(r.endpoint[0]);
  // The sector at least once (a host that answers late makes the machine ask
  // again), the last bytes the ones it booted.
  ASSERT_GE(r.serial.size(), 512u);
  EXPECT_EQ(r.serial[0].c.data, 0x31);
  EXPECT_EQ(r.serial.back().c.data, 0xAA);
  ASSERT_FALSE(r.modem.empty());
  EXPECT_TRUE(r.modem[0].inputs.dsr) << "the connection raises DSR";

  // The server has gone; the same options, COM1's endpoint included, replay.
  options.record_path.clear();
  options.replay_path = (dir / "serial.txt").string();
  const RunOutput replayed = run(options, dir / "replayed.json", facts_of(RunEnd::kHalted).status);
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.report, recorded.report);
}

}  // namespace
}  // namespace rv785
