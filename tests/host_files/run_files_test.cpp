// rv785 run over the host-file cases: every input it is given (ROM, option
// ROM, memory disk, diskette, configuration, configuration memory, savestate,
// recording) and every output it writes (configuration memory, savestate,
// recording, printer paper; the report, the traces and the screenshot).
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "file_cases.h"

namespace rv785::test {
namespace {

namespace fs = std::filesystem;

const std::string kFull = std::strerror(ENOSPC);
const std::string kTooLarge = std::strerror(EFBIG);

// A diskette image written by hand: 1.44 MB of F6h with a boot signature.
std::string diskette_bytes() {
  std::string bytes(1474560, '\xF6');
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  return bytes;
}

// A configuration-memory file of ours whose checksum does not match.
std::string damaged_config_memory() {
  return std::string("RV785NV1") + std::string(50, '\x11') + std::string(4, '\0');
}

class RunFiles : public FileCaseTest {
 protected:
  std::optional<FifoPeer> peer_;
};

TEST_F(RunFiles, EveryFileOfARunIsCheckedAndNoneIsLostOrReplaced) {
  const std::string zero = "/dev/zero", full = "/dev/full", null = "/dev/null";
  const std::string roms = folder("roms"), big = sparse_4gb("big.bin"), pipe = fifo("pipe");
  const std::string disk = file("disk.img", diskette_bytes());
  const std::string disk_link = link("same-disk.img", "disk.img");
  const std::string self = at("self.json");
  file("self.json", "{\"config_memory_file\": \"" + self + "\"}");
  const std::string self_size = std::to_string(fs::file_size(self));
  const std::string repeated = file("repeated.json", "{\"memory_kb\": 256, \"memory_kb\": 640}");
  const std::string damaged = file("damaged.nvram", damaged_config_memory());
  const std::string old_state = file("old.sav", "the state before");
  const std::string old_record = file("old.txt", "the keys before");
  const std::string state_target = at("state-target.sav");
  const std::string state_link = link("state.sav", "state-target.sav");
  const std::string nvram_link = link("nvram-link", "nvram-target");
  const std::string paper_link = link("paper-link", "paper-target");
  auto set = [](const std::string& field, const std::string& value) {
    return std::vector<std::string>{"--set", field + "=" + value};
  };
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  auto just = [](std::vector<std::string> args) { return [args] { return args; }; };

  const std::vector<FileCase> cases = {
      // The ROM images: refused by kind and size before a byte is read.
      {"an endless device as ROM", just({"--rom", zero}), 2,
       "rv785: ROM image /dev/zero is a character device, not a regular file"},
      {"a directory as ROM",
       just({"--rom", roms}), 2,
       "rv785: ROM image " + roms + " is a directory, not a regular file",
       {roms}},
      {"a 4 GB ROM",
       just({"--rom", big}), 2,
       "rv785: ROM image " + big +
           " has 4294967296 bytes; expected 65536 (segment F000) or 131072 (E0000h-FFFFFh)",
       {big}},
      {"a pipe as ROM (never waited on)",
       just({"--rom", pipe}), 2,
       "rv785: ROM image " + pipe + " is a named pipe, not a regular file",
       {pipe}},
      {"a ROM in a missing folder", just({"--rom", at("none/bios.bin")}), 2,
       "rv785: ROM image " + at("none/bios.bin") + " does not exist"},
      {"an endless device as option ROM",
       just(set("option_roms", "[{\"address\": \"C8000\", \"path\": \"/dev/zero\"}]")), 2,
       "rv785: option ROM /dev/zero is a character device, not a regular file"},
      {"a 4 GB memory disk",
       just(set("memory_disk_image", quoted(big))), 2,
       "rv785: memory disk image " + big + " has 4294967296 bytes; expected 65536 (segment E000)",
       {big}},
      // Diskettes.
      {"an endless device as diskette", just({"--fda", zero}), 2,
       "rv785: diskette image /dev/zero is a character device, not a regular file"},
      {"a 4 GB diskette",
       just({"--fda", big}), 2,
       "rv785: diskette image " + big +
           " has 4294967296 bytes; expected one of the diskette formats 163840 (160K), 184320 "
           "(180K), 327680 (320K), 368640 (360K), 737280 (720K), 1228800 (1.2M), 1474560 (1.44M)",
       {big}},
      {"one image in both drives, under two names",
       just({"--fda", disk, "--fdb", disk_link}), 2,
       "rv785: diskette image " + disk_link +
           " is already in drive A:; one image cannot be in two drives",
       {disk, disk_link}},
      // The configuration.
      {"a directory as configuration",
       just({"--config", roms}), 2,
       "rv785: configuration file " + roms + " is a directory, not a regular file or a named pipe",
       {roms}},
      {"a configuration with a key given twice",
       just({"--config", repeated}), 2,
       "rv785: " + repeated + ": key \"memory_kb\" is given twice, on line 1 and line 1",
       {repeated}},
      {"a configuration from a pipe",
       [&] {
         peer_.emplace(FifoPeer::writer(pipe, "{\"memory_kb\": 256}"));
         return std::vector<std::string>{"--config", pipe};
       },
       0, ""},
      // The configuration memory: only a file of its own is ever replaced.
      {"a diskette image as configuration memory",
       just(set("config_memory_file", quoted(disk))), 2,
       "rv785: " + disk +
           " is not a configuration memory file (1474560 bytes, not 62): it is left as it is",
       {disk}},
      {"the configuration as its own configuration memory",
       just({"--config", self}), 2,
       "rv785: " + self + " is not a configuration memory file (" + self_size +
           " bytes, not 62): it is left as it is",
       {self}},
      {"a directory as configuration memory",
       just(set("config_memory_file", quoted(roms))), 2,
       "rv785: configuration memory file " + roms +
           " is a directory, not a regular file: it is left as it is",
       {roms}},
      {"a device as configuration memory",
       just(set("config_memory_file", quoted(null))), 2,
       "rv785: configuration memory file /dev/null is a character device, not a regular file: it "
       "is left as it is",
       {null}},
      {"a damaged configuration memory",
       just(set("config_memory_file", quoted(damaged))),
       0,
       "rv785: configuration memory file " + damaged + " is corrupt (checksum mismatch): kept as " +
           damaged + ".bad; starting with a fresh, invalid configuration memory",
       {},
       std::nullopt,
       [&](const ProcessResult&) {
         EXPECT_EQ(file_text(damaged + ".bad"), damaged_config_memory());
         EXPECT_EQ(file_text(damaged).substr(0, 8), "RV785NV1");
         EXPECT_EQ(fs::file_size(damaged), 62u);
       }},
      {"a configuration memory through a link",
       just(set("config_memory_file", quoted(nvram_link))),
       0,
       "rv785: configuration memory file " + nvram_link +
           " is missing: starting with the factory settings",
       {},
       std::nullopt,
       [&](const ProcessResult&) {
         EXPECT_EQ(fs::read_symlink(nvram_link), "nvram-target");
         EXPECT_EQ(fs::file_size(at("nvram-target")), 62u);
       }},
      // Savestates.
      {"a savestate into a directory",
       just({"--save-state", roms}), 2,
       // Refused by the command line, before the run, as every output's folder is.
       "rv785: --save-state: " + roms + " is a folder (try --help)",
       {roms}},
      {"a savestate into a missing folder", just({"--save-state", at("none/s.sav")}), 2,
       "rv785: --save-state: no folder " + at("none") + " to write " + at("none/s.sav") +
           " in (try --help)"},
      {"a savestate into a full device",
       just({"--save-state", full}), 2,
       "rv785: --save-state: cannot write savestate /dev/full: " + kFull,
       {full}},
      {"a savestate on a full file system",
       just({"--save-state", old_state}), 2,
       "rv785: --save-state: cannot write savestate " + old_state + ": " + kTooLarge,
       {old_state},
       64 * 1024},
      {"a savestate into the null device", just({"--save-state", null}), 0, "", {null}},
      {"a savestate through a link",
       just({"--save-state", state_link}),
       0,
       "",
       {state_link},
       std::nullopt,
       [&](const ProcessResult&) { EXPECT_EQ(file_text(state_target).substr(0, 8), "RV785SAV"); }},
      {"a savestate into a pipe",
       [&] {
         peer_.emplace(FifoPeer::reader(pipe));
         return std::vector<std::string>{"--save-state", pipe};
       },
       0,
       "",
       {pipe},
       std::nullopt,
       [&](const ProcessResult&) { EXPECT_EQ(peer_->received().substr(0, 8), "RV785SAV"); }},
      {"an endless device as savestate", just({"--load-state", zero}), 2,
       "rv785: --load-state: savestate /dev/zero is a character device, not a regular file"},
      {"a 4 GB savestate",
       just({"--load-state", big}), 2,
       "rv785: --load-state: savestate " + big +
           " has 4294967296 bytes; expected at most 67108864 bytes",
       {big}},
      // Recordings.
      {"a recording on a full file system",
       just({"--record", old_record}), 2,
       "rv785: --record: cannot write recording " + old_record + ": " + kTooLarge,
       {old_record},
       8},
      {"a recording into a directory",
       just({"--record", roms}), 2,
       "rv785: --record: " + roms + " is a folder (try --help)",
       {roms}},
      {"an endless device as recording", just({"--replay", zero}), 2,
       "rv785: --replay: recording /dev/zero is a character device, not a regular file or a named "
       "pipe"},
      {"a recording from a pipe",
       [&] {
         peer_.emplace(FifoPeer::writer(pipe, "rv785-keys 2 cpu_hz=8000000\n"));
         return std::vector<std::string>{"--replay", pipe};
       },
       0, ""},
      // A printer's paper.
      {"a printer's paper in a directory",
       just({"--lpt1", "file:" + roms}), 2,
       "rv785: printer file " + roms + " is a directory",
       {roms}},
      {"a printer's paper through a link",
       just({"--lpt1", "file:" + paper_link}),
       0,
       "",
       {},
       std::nullopt,
       [&](const ProcessResult&) {
         EXPECT_EQ(fs::read_symlink(paper_link), "paper-target");
         EXPECT_TRUE(fs::is_regular_file(at("paper-target")));
       }},
  };
  // The firmware is the one built beside the command (no --rom: some cases name their own).
  run_cases(RV785_COMMAND, {"run", "--time-limit", "0.1"}, cases);
}

// The outputs of the run itself: the report, the instruction trace, the
// interrupt trace and the screenshot, each into a device, a full device, a
// link, a named pipe, a directory, a missing folder and a full file system.
TEST_F(RunFiles, TheRunsOwnOutputsAreWrittenInPlaceOrWholeAndNeverLost) {
  struct Output {
    const char* option;
    std::vector<std::string> needs;  // options it needs besides its own
    std::string what;                // as its messages name it
    std::string start;               // what a whole output begins with
    const char* seconds;             // the run's time limit
  };
  // The trace's first line is the reset vector's jump; the interrupt trace's
  // the first interrupt the firmware takes (after its first half second, with
  // interrupts off), right-aligned clock first.
  const Output outputs[] = {
      {"--report", {}, "report file", "{\n  \"cursor\": {", "0.1"},
      {"--trace", {}, "trace file", "0 FFFF:0000 jmp ", "0.1"},
      {"--trace-ints-file", {"--trace-ints", "all"}, "interrupt trace file", "     ", "1"},
      {"--screenshot", {}, "screenshot", "\x89PNG\r\n\x1A\n", "0.1"},
  };
  const std::string roms = folder("roms"), pipe = fifo("pipe");
  const std::string old = file("old.out", "the output before");
  const std::string link_path = link("out-link", "out-target");
  for (const Output& out : outputs) {
    SCOPED_TRACE(out.option);
    auto with = [&](const std::string& path) {
      std::vector<std::string> args = out.needs;
      args.push_back(out.option);
      args.push_back(path);
      return [args] { return args; };
    };
    auto starts_whole = [&](const std::string& text) {
      EXPECT_TRUE(text.starts_with(out.start)) << text.substr(0, 80);
      if (out.start.starts_with("{")) {
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << "not whole JSON";
      }
    };
    const std::vector<FileCase> cases = {
        {"into the null device", with("/dev/null"), 0, "", {"/dev/null"}},
        {"into a full device",
         with("/dev/full"),
         2,
         "rv785: cannot write " + out.what + " /dev/full: " + kFull,
         {"/dev/full"}},
        {"through a link",
         with(link_path),
         0,
         "",
         {link_path},
         std::nullopt,
         [&](const ProcessResult&) { starts_whole(file_text(at("out-target"))); }},
        {"into a named pipe",
         [&] {
           peer_.emplace(FifoPeer::reader(pipe));
           return with(pipe)();
         },
         0,
         "",
         {pipe},
         std::nullopt,
         [&](const ProcessResult&) { starts_whole(peer_->received()); }},
        {"into a directory",
         with(roms),
         2,
         "rv785: " + std::string(out.option) + ": " + roms + " is a folder (try --help)",
         {roms}},
        {"into a missing folder", with(at("none/out")), 2,
         "rv785: " + std::string(out.option) + ": no folder " + at("none") + " to write " +
             at("none/out") + " in (try --help)"},
        {"on a full file system",
         with(old),
         2,
         "rv785: cannot write " + out.what + " " + old + ": " + kTooLarge,
         {old},
         64},
    };
    run_cases(RV785_COMMAND, {"run", "--time-limit", out.seconds}, cases);
  }
}

// The report to the run's standard output follows the lines of the run
// there: /dev/stdout stays the link it is.
TEST_F(RunFiles, TheReportToStandardOutputFollowsTheRunsLines) {
  const std::vector<FileCase> cases = {
      {"the report to /dev/stdout",
       [] {
         return std::vector<std::string>{"--report", "/dev/stdout"};
       },
       0,
       "",
       {"/dev/stdout"},
       std::nullopt,
       [](const ProcessResult& r) {
         const size_t report = r.out.find("\n{\n");
         ASSERT_NE(report, std::string::npos) << r.out;
         EXPECT_NE(r.out.substr(0, report).find("time limit reached; 0.100 s"), std::string::npos);
         EXPECT_EQ(nlohmann::json::parse(r.out.substr(report + 1))["exit"], "time_limit");
       }},
  };
  run_cases(RV785_COMMAND, {"run", "--time-limit", "0.1"}, cases);
}

}  // namespace
}  // namespace rv785::test
