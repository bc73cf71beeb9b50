// FreeDOS on the machine, booted through the firmware's INT 19h from each
// drive kind that takes its diskettes, and the update run from its prompt.
// The 1.44 MB and 720 KB diskettes are the shared ones (working copies); the
// 360 KB and 1.2 MB ones are made here with mkfs.fat and mtools from the
// shared system files, with the FreeDOS boot sector of the 1.44 MB diskette
// under the new diskette's own parameter block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/run_end.h"
#include "frontend/run_session.h"
#include "support/file_contents.h"
#include "support/scratch_dir.h"
#include "support/session_run.h"

namespace rv785 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFreeDos = fs::path(RV785_SHARED_DIR) / "freedos";

fs::path temp_dir() {
  return rv785::test::scratch_dir("rv785-dos");
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str()), 0)
      << command;
}

fs::path working_copy(const std::string& shared_image, const fs::path& dir) {
  const fs::path copy = dir / shared_image;
  fs::copy_file(kFreeDos / shared_image, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  return copy;
}

// A FreeDOS diskette of a format the shared images lack.
struct Format {
  const char* name;
  unsigned kilobytes, sectors_per_track, root_entries, sectors_per_cluster, media;
};
constexpr Format k360{"360K", 360, 9, 112, 2, 0xFD};
constexpr Format k1200{"1.2M", 1200, 15, 224, 1, 0xF9};

fs::path made_diskette(const Format& f, const fs::path& dir) {
  const fs::path image = dir / (std::string("freedos-") + f.name + ".img");
  std::ostringstream mkfs;
  mkfs << "mkfs.fat -C -F 12 -n FREEDOS -f 2 -r " << f.root_entries << " -s "
       << f.sectors_per_cluster << " -M " << f.media << " -g 2/" << f.sectors_per_track << " '"
       << image.string() << "' " << f.kilobytes;
  shell(mkfs.str());
  // The FreeDOS boot code with this diskette's parameter block (bytes 0Bh-3Dh:
  // the BIOS parameter block and its extension).
  std::vector<uint8_t> disk = test::file_bytes(image);
  std::vector<uint8_t> boot = test::file_bytes(kFreeDos / "freedos.boot.disk.1.4MB.img");
  boot.resize(512);
  std::copy(disk.begin() + 0x0B, disk.begin() + 0x3E, boot.begin() + 0x0B);
  std::copy(boot.begin(), boot.end(), disk.begin());
  write_file(image, disk);
  for (const char* file : {"KERNEL.SYS", "COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT"})
    shell("mcopy -i '" + image.string() + "' '" + (kFreeDos / "contents" / file).string() +
          "' ::" + file);
  return image;
}

struct DosRun {
  json report;
  std::string out, err;
  std::vector<std::string> rows;  // the screen's rows that are not empty
};

// Every run here has the hardware-rules checker on: FreeDOS and the firmware
// under it must break no rule of the chips' datasheets.
DosRun run(RunOptions options, const fs::path& dir, int status = 0) {
  options.report_path = (dir / "report.json").string();
  options.hardware_rules = "report";
  const test::SessionRun session = test::run_session_with(options);
  EXPECT_EQ(session.status, status) << session.err;
  DosRun r;
  r.out = session.out;
  r.err = session.err;
  std::ifstream in(options.report_path);
  r.report = json::parse(in);
  EXPECT_EQ(r.report["hardware_rules"], json::array()) << session.err;
  for (const auto& row : r.report["screen"])
    if (!row.get<std::string>().empty()) r.rows.push_back(row);
  return r;
}

bool shows(const DosRun& r, const std::string& text) {
  for (const std::string& row : r.rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

struct BootCase {
  const char* name;
  const char* drive_kind;
  const char* shared_image;  // or null: a diskette made here
  const Format* format;
  const char* bytes_free;  // what dir says of a made diskette (counted by hand below)
};

void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

// The made diskettes' free space: 360 KB: 720 sectors less 1 boot, 2 x 2 FAT
// and 7 root sectors leave 354 clusters of 1,024 bytes; KERNEL.SYS (45,450
// bytes) takes 45, COMMAND.COM (66,090) 65, the two small files one each:
// 242 free, 247,808 bytes. 1.2 MB: 2,400 sectors less 1, 2 x 7 and 14 leave
// 2,371 clusters of 512 bytes; the files take 89 + 130 + 1 + 1: 2,150 free,
// 1,100,800 bytes.
class FreeDosBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(FreeDosBoot, ReachesThePromptAndDirListsTheDiskette) {
  const BootCase& c = GetParam();
  const fs::path dir = temp_dir();
  const fs::path image =
      c.shared_image ? working_copy(c.shared_image, dir) : made_diskette(*c.format, dir);
  RunOptions options;
  options.rom = RV785_FIRMWARE_IMAGE;
  options.settings = {"drives=" +
                      json::array({{{"kind", c.drive_kind}, {"image", image.string()}}}).dump()};
  options.steps = {{"--type", "dir\\r"}, {"--until", "bytes free"}};
  options.time_limit = 120;
  const DosRun r = run(options, dir);
  EXPECT_EQ(r.report["exit"], "until") << r.out;
  EXPECT_TRUE(shows(r, "A:\\>dir")) << r.out;
  EXPECT_TRUE(shows(r, " Volume in drive A is FREEDOS")) << r.out;
  EXPECT_TRUE(shows(r, "KERNEL   SYS        45,450")) << r.out;
  EXPECT_TRUE(shows(r, "COMMAND  COM        66,090")) << r.out;
  EXPECT_TRUE(shows(r, "CONFIG   SYS           209")) << r.out;
  if (c.bytes_free) {
    EXPECT_TRUE(shows(r, std::string(c.bytes_free) + " bytes free")) << r.out;
  }
  EXPECT_EQ(r.report["resets"], 1);
  EXPECT_EQ(r.report["video_mode"], 3);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    DriveKinds, FreeDosBoot,
    ::testing::Values(
        BootCase{"Media144InA144Drive", "1.44M", "freedos.boot.disk.1.4MB.img", nullptr, nullptr},
        BootCase{"Media720InA720Drive", "720K", "freedos.boot.disk.720K.img", nullptr, nullptr},
        BootCase{"Media720InA144Drive", "1.44M", "freedos.boot.disk.720K.img", nullptr, nullptr},
        BootCase{"Media360InA360Drive", "360K", nullptr, &k360, "247,808"},
        BootCase{"Media360InA12Drive", "1.2M", nullptr, &k360, "247,808"},
        BootCase{"Media12InA12Drive", "1.2M", nullptr, &k1200, "1,100,800"}),
    [](const auto& test) { return std::string(test.param.name); });

// RAMPATCH.EXE typed at the FreeDOS prompt on the factory system ROM (1.01
// with the memory disk) installs 1.02 and restarts warm; FreeDOS boots again,
// and the second RAMPATCH typed at its prompt prints only the banner; dir
// lists the diskette. Each key goes in once the step before it is met: no
// key reaches FreeDOS while it starts again after the restart.
std::vector<StepOption> update_steps() {
  return {{"--expect", "A:\\>"},     {"--type", "RAMPATCH\\r"}, {"--expect", "A:\\>"},
          {"--type", "RAMPATCH\\r"}, {"--expect", "A:\\>"},     {"--type", "dir\\r"},
          {"--until", "bytes free"}};
}

RunOptions update_run(const fs::path& dir, const std::string& name) {
  const fs::path image = working_copy("freedos.boot.disk.1.4MB.img", dir);
  const fs::path copy = dir / (name + ".img");
  fs::rename(image, copy);
  shell("mcopy -i '" + copy.string() + "' '" + RV785_INSTALLER_EXE + "' ::RAMPATCH.EXE");
  RunOptions options;
  options.rom = RV785_FACTORY_SYSTEM_ROM_IMAGE;
  options.fda = copy.string();
  return options;
}

TEST(FreeDosUpdate, TwoRampatchRunsAtThePromptUpdateAndThenPrintOnlyTheBanner) {
  const fs::path dir = temp_dir();
  RunOptions options = update_run(dir, "steps");
  options.steps = update_steps();
  const DosRun r = run(options, dir);
  EXPECT_EQ(r.report["exit"], "until") << r.out;
  EXPECT_EQ(r.report["firmware_version"], "1.02") << r.out;
  EXPECT_EQ(r.report["resets"], 2) << r.out;  // the power-on, the installer's restart
  // The firmware's start-up beep once per start.
  EXPECT_EQ(r.report["tones"].size(), 2u) << r.out;
  const auto banner = std::find(r.rows.begin(), r.rows.end(), "A:\\>RAMPATCH");
  ASSERT_NE(banner, r.rows.end()) << r.out;
  ASSERT_GE(r.rows.end() - banner, 4) << r.out;
  EXPECT_EQ(banner[1], "RAMPATCH version  1.02") << r.out;
  EXPECT_EQ(banner[2], "A:\\>dir") << r.out;
  EXPECT_NE(r.rows.back().find("bytes free"), std::string::npos) << r.out;
  // Every step done, one after the other.
  const json& steps = r.report["steps"];
  ASSERT_EQ(steps.size(), 7u);
  double last = 0;
  for (const json& step : steps) {
    ASSERT_FALSE(step["done"].is_null()) << step;
    EXPECT_GE(step["done"].get<double>(), last) << step;
    last = step["done"];
  }
  // The restart lies between the first RAMPATCH and the second prompt.
  EXPECT_GT(steps[2]["done"].get<double>() - steps[1]["done"].get<double>(), 5.0) << steps;
  fs::remove_all(dir);
}

// The same steps from a --script file give the same report, each step's
// origin aside (its file and line in place of the option).
TEST(FreeDosUpdate, TheSameStepsFromAScriptGiveTheSameReport) {
  const fs::path dir = temp_dir();
  RunOptions by_options = update_run(dir, "options");
  by_options.steps = update_steps();
  const DosRun a = run(by_options, dir);
  const fs::path script = dir / "update.steps";
  std::ofstream(script) << "# the update, twice, then dir\n"
                           "expect A:\\>\ntype RAMPATCH\\r\nexpect A:\\>\ntype RAMPATCH\\r\n"
                           "expect A:\\>\ntype dir\\r\n\nuntil bytes free\n";
  RunOptions by_script = update_run(dir, "script");
  by_script.steps = {{"--script", script.string()}};
  const DosRun b = run(by_script, dir);
  json ra = a.report, rb = b.report;
  ASSERT_EQ(rb["steps"].size(), 7u) << b.out;
  EXPECT_EQ(rb["steps"][6]["origin"], script.string() + ":9");
  for (json* r : {&ra, &rb})
    for (json& step : (*r)["steps"]) step.erase("origin");
  EXPECT_EQ(ra, rb);
  fs::remove_all(dir);
}

// A diskette whose AUTOEXEC.BAT runs ECHO OFF without @, then VER: FreeDOS
// shows "A:\>ECHO OFF" and VER's line before the real prompt. --until 'A:\>'
// counts only output written since the last typed key: after ver it waits for
// the prompt after the typed ver's output, the old line standing above it.
// Alone, it counts everything since power-on and stops at the echo's "A:\>",
// before the batch's VER has printed.
TEST(FreeDosSteps, UntilAfterTypedKeysWaitsForThePromptAfterThem) {
  const fs::path dir = temp_dir();
  const fs::path image = working_copy("freedos.boot.disk.1.4MB.img", dir);
  std::ofstream(dir / "AUTOEXEC.BAT", std::ios::binary) << "ECHO OFF\r\nVER\r\n";
  shell("mcopy -o -i '" + image.string() + "' '" + (dir / "AUTOEXEC.BAT").string() +
        "' ::AUTOEXEC.BAT");
  auto version_lines = [](const DosRun& r) {
    return std::count_if(r.rows.begin(), r.rows.end(),
                         [](const std::string& row) { return row.starts_with("FreeCom version"); });
  };
  RunOptions options;
  options.rom = RV785_FIRMWARE_IMAGE;
  options.fda = image.string();
  options.steps = {{"--type", "ver\\r"}, {"--until", "A:\\>"}};
  const DosRun typed = run(options, dir);
  EXPECT_EQ(typed.report["exit"], "until") << typed.out;
  EXPECT_TRUE(shows(typed, "A:\\>ECHO OFF")) << typed.out;
  ASSERT_GE(typed.rows.size(), 3u) << typed.out;
  const std::vector<std::string> last(typed.rows.end() - 3, typed.rows.end());
  EXPECT_EQ(last[0], "A:\\>ver") << typed.out;
  EXPECT_TRUE(last[1].starts_with("FreeCom version")) << typed.out;
  EXPECT_EQ(last[2], "A:\\>") << typed.out;
  EXPECT_EQ(version_lines(typed), 3) << "the shell's, the batch's and the typed ver's";

  options.steps = {{"--until", "A:\\>"}};
  const DosRun alone = run(options, dir);
  EXPECT_EQ(alone.report["exit"], "until") << alone.out;
  EXPECT_EQ(alone.rows.back(), "A:\\>") << alone.out;
  EXPECT_EQ(version_lines(alone), 1) << alone.out;
  fs::remove_all(dir);
}

// A key typed at the FreeDOS prompt stops the run at the keyboard
// interrupt's breakpoint; without the key the prompt waits to the time limit.
TEST(FreeDosDebug, AKeyTypedAtThePromptReachesTheBreakpointInItsHandler) {
  const fs::path dir = temp_dir();
  const fs::path image = working_copy("freedos.boot.disk.1.4MB.img", dir);
  RunOptions options;
  options.rom = RV785_FIRMWARE_IMAGE;
  options.fda = image.string();
  options.debug.breaks = {"keyboard_interrupt"};
  options.time_limit = 40;
  const DosRun quiet = run(options, dir);
  EXPECT_EQ(quiet.report["exit"], "time_limit") << quiet.out;
  options.steps = {{"--type", "a"}};
  const DosRun typed = run(options, dir, facts_of(RunEnd::kStopped).status);
  EXPECT_EQ(typed.report["exit"], "stopped") << typed.out;
  EXPECT_LT(typed.report["virtual_seconds"].get<double>(), 40.0);
  EXPECT_NE(typed.out.find("CPU at F000:"), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find("(keyboard_interrupt+0000)"), std::string::npos) << typed.out;
  fs::remove_all(dir);
}

// The run of `make run`: the build's update diskette, whose AUTOEXEC.BAT runs
// RAMPATCH.EXE, on the factory firmware, until the prompt after the update.
TEST(FreeDosUpdate, TheUpdateDisketteUpdatesAtTheFirstStartAndStopsAtThePromptOfTheSecond) {
  const fs::path dir = temp_dir();
  const fs::path image = dir / "run-diskette.img";
  fs::copy_file(RV785_UPDATE_DISKETTE_IMAGE, image);
  RunOptions options;
  options.rom = RV785_FACTORY_FIRMWARE_IMAGE;
  options.fda = image.string();
  options.steps = {{"--until", "A:\\>"}};
  options.time_limit = 120;
  const DosRun r = run(options, dir);
  EXPECT_EQ(r.report["exit"], "until") << r.out;
  EXPECT_EQ(r.report["firmware_version"], "1.02") << r.out;
  EXPECT_EQ(r.report["resets"], 2) << r.out;
  ASSERT_GE(r.rows.size(), 2u) << r.out;
  EXPECT_EQ(r.rows[r.rows.size() - 2], "RAMPATCH version  1.02") << r.out;
  EXPECT_EQ(r.rows.back(), "A:\\>") << r.out;
  EXPECT_EQ(r.report["tones"].size(), 2u) << r.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rv785
