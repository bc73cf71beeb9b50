// The run session with the headless front end, driven through its options,
// on the built-in demonstration ROM (the firmware is the subject of the
// firmware tests, DOS of tests/dos): the lines and the report at the end,
// the options the command line refuses and those the session refuses, the
// exit statuses, the default time limit and the trace.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/instruction_trace.h"
#include "frontend/render/display_screenshot.h"
#include "frontend/run_end.h"
#include "frontend/run_report.h"
#include "frontend/run_session.h"
#include "machine/config.h"
#include "machine/demo_rom.h"
#include "support/scratch_dir.h"
#include "support/session_run.h"

namespace rv785 {
namespace {

namespace fs = std::filesystem;
using test::run_session_with;

fs::path temp_dir() {
  return rv785::test::scratch_dir("rv785-headless");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

RunOptions demo(double seconds) {
  RunOptions o;
  o.demo = true;
  o.time_limit = seconds;
  return o;
}

constexpr double kTick = 65536.0 / 1193182.0;  // the timer's 18.2 Hz tick

// The demonstration ROM's screen in its frame, its tone and the closing line:
// one second is 18.2 timer ticks (the counter shows 13h, 19 ticks, once the
// 19th has come), the tone is the 457 Hz the ROM programs.
TEST(Headless, TheDemonstrationRunShowsItsScreenToneAndWhereItStopped) {
  const test::SessionRun r = run_session_with(demo(1.0));
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 27u + 2u) << r.out;
  const std::string frame = "+" + std::string(80, '-') + "+";
  EXPECT_EQ(lines[0], frame);
  EXPECT_EQ(lines[26], frame);
  EXPECT_EQ(lines[2].substr(0, 48), "|  RV785 emulator - built-in demonstration ROM  ");
  EXPECT_NE(lines[6].find("Timer ticks (hex): 0013"), std::string::npos) << lines[6];
  for (size_t i = 1; i < 26; ++i) EXPECT_EQ(lines[i].size(), 82u) << i;
  EXPECT_TRUE(lines[27].starts_with("speaker: 457 Hz for ")) << lines[27];
  EXPECT_TRUE(std::regex_match(lines[28],
                               std::regex("time limit reached; 1\\.000 s of virtual "
                                          "time, [0-9]+ instructions; CPU at F000:E[0-9A-F]{3}")))
      << lines[28];
  EXPECT_EQ(r.err, "");
}

// Without --rom the machine runs the built-in system ROM; `factory` names the
// built-in ROM of the firmware the update replaces. With an empty drive A:
// the self test boots the memory disk, whose program shows the firmware's
// version, and the closing line names the firmware routine from the map the
// built-in ROM carries. After the installer's update of the factory ROM the
// label comes from the map of the firmware that now runs.
TEST(Headless, TheBuiltInSystemRomsBootTheMemoryDiskAndCarryTheirMaps) {
  const std::regex labelled("; CPU at F000:[0-9A-F]{4} \\([a-z_0-9]+\\+[0-9A-F]{4}\\)$");
  struct Case {
    const char* rom;
    const char* shows;
  } const cases[] = {
      {"", "|BIOS version 1.02 dated 01/25/91"},
      {"system", "|BIOS version 1.02 dated 01/25/91"},
      {"factory", "|BIOS version 1.01 dated 01/25/91"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.rom = c.rom;
    options.settings = {R"(drives=[{"kind": "1.44M"}])"};
    options.time_limit = 20.0;
    const test::SessionRun r = run_session_with(options);
    EXPECT_EQ(r.status, 0) << c.rom << "\n" << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GT(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[1].starts_with("|RV785 memory disk ")) << c.rom << "\n" << r.out;
    EXPECT_TRUE(lines[2].starts_with(c.shows)) << c.rom << "\n" << r.out;
    EXPECT_TRUE(std::regex_search(lines.back(), labelled)) << c.rom << ": " << lines.back();
  }
  RunOptions update;
  update.rom = "factory";
  update.exec_path = RV785_INSTALLER_EXE;
  update.time_limit = 2.0;
  const test::SessionRun updated = run_session_with(update);
  EXPECT_EQ(updated.status, 0) << updated.err;
  const std::string text = updated.out;
  EXPECT_NE(text.find("firmware version 1.01 -> 1.02"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(lines_of(text).back(), labelled)) << text;

  // A breakpoint on a label of the default ROM's map stops the run there.
  RunOptions breaking;
  breaking.exec_path = RV785_INSTALLER_EXE;
  breaking.debug.breaks = {"video_service"};
  const test::SessionRun stopped = run_session_with(breaking);
  EXPECT_EQ(stopped.status, 5) << stopped.err;  // stopped by a breakpoint (docs/user-guide.md)
  EXPECT_NE(lines_of(stopped.out).back().find("(video_service+0000)"), std::string::npos)
      << stopped.out << stopped.err;
}

// What the command line refuses, in one line naming the option, before
// anything runs. A time limit must be a number of seconds more than 0 and at
// most 86400: the message says that range, and its two ends are what the
// check takes and refuses.
TEST(Headless, TheCommandLineRefusesWhatDoesNotGoTogetherAndValuesOutOfRange) {
  const fs::path dir = temp_dir();
  const std::string rom = (dir / "rom.bin").string(), keys = (dir / "keys.txt").string();
  std::ofstream(rom) << "x";
  std::ofstream(keys) << "x";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::string range = "--time-limit: takes more than 0 and at most 86400 seconds, not ";
  const Case cases[] = {
      {{"--time-limit", "nan"}, range + "\"nan\""},
      {{"--time-limit", "inf"}, range + "\"inf\""},
      {{"--time-limit", "-1"}, range + "\"-1\""},
      {{"--time-limit", "0"}, range + "\"0\""},
      {{"--time-limit", "86400.5"}, range + "\"86400.5\""},
      {{"--time-limit", "5s"}, range + "\"5s\""},
      {{"--terminal", "--window"}, "--terminal|--window"},
      {{"--terminal", "--type", "dir\\r"}, "--terminal|--type"},
      {{"--window", "--report", "r.json"}, "--window|--report"},
      {{"--terminal", "--gdb", "1234"}, "--terminal|--gdb"},
      {{"--gdb", "1234", "--until", "A:\\>"}, "--gdb|--until"},
      {{"--gdb", "0"}, "--gdb: takes a port of 1-65535, not \"0\""},
      {{"--gdb", "1234", "--monitor-listen", "127.0.0.1:0"}, "--gdb|--monitor-listen"},
      {{"--monitor-listen", "127.0.0.1:0", "--monitor"}, "--monitor-listen|--monitor"},
      {{"--monitor-listen", "7861"}, "--monitor-listen: expected HOST:PORT, not \"7861\""},
      {{"--monitor-allow-remote"}, "--monitor-allow-remote requires --monitor-listen"},
      {{"--replay", keys, "--type", "x"}, "--replay|--type"},
      {{"--replay", keys, "--key-at", "1:a"}, "--replay|--key-at"},
      {{"--demo", "--rom", rom}, "--demo|--rom"},
      {{"--trace-ints-file", "ints.txt"}, "--trace-ints-file requires --trace-ints"},
      {{"--type", "dir{F99}"}, "--type: {F99}: no key named \"F99\""},
      {{"--until", "   "}, "--until: \"   \" is blank: a blank screen shows it"},
      {{"--expect", "\xE2\x82\xAC"}, "a character the screen cannot show"},
      {{"--report", (dir / "no" / "r.json").string()},
       "--report: no folder " + (dir / "no").string()},
      {{"--trace", dir.string()}, "is a folder"},
      {{"--key-at", "x:enter"}, "--key-at \"x:enter\": the time must be 0-86400 s"},
      {{"--com1", "modem:1200"}, "--com1: serial port \"modem:1200\""},
      // A value given empty is refused, never taken for the option not given.
      {{"--com1", ""}, "--com1: given empty; it takes ENDPOINT"},
      {{"--com4", ""}, "--com4: given empty; it takes ENDPOINT"},
      {{"--lpt2", ""}, "--lpt2: given empty; it takes BACKEND"},
      {{"--report", ""}, "--report: given empty; it takes FILE"},
      {{"--fda", ""}, "--fda: given empty; it takes FILE"},
      {{"--trace-ints", ""}, "--trace-ints: given empty; it takes FILTER"},
      {{""}, "program: given empty; it takes FILE"},
      {{"--trace-max-bytes", "0"}, "--trace-max-bytes: takes a number of bytes, at least 1"},
      {{"--trace-max-bytes", "1T"}, "--trace-max-bytes: takes a number of bytes"},
      {{"--trace-max-bytes", "-5"}, "--trace-max-bytes: takes a number of bytes"},
      {{"--trace-max-bytes", "18446744073709551616"}, "--trace-max-bytes: takes a number"},
      {{"--trace-max-bytes", "17179869184G"}, "--trace-max-bytes: takes a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    try {
      parse_run_options(c.words);
      ADD_FAILURE() << "taken";
    } catch (const CLI::ParseError& e) {
      const std::string message = e.what();
      // "A|B": two options that exclude each other, named in either order.
      const size_t bar = c.message.find('|');
      if (bar != std::string::npos) {
        const std::string a = c.message.substr(0, bar), b = c.message.substr(bar + 1);
        EXPECT_TRUE(message == a + " excludes " + b || message == b + " excludes " + a) << message;
      } else {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  EXPECT_EQ(parse_run_options({"--time-limit", "86400"}).time_limit, 86400.0);
  EXPECT_EQ(parse_run_options({"--time-limit", "0.001"}).time_limit, 0.001);
  EXPECT_EQ(parse_run_options({"--trace-max-bytes", "1500"}).trace_max_bytes, 1500u);
  EXPECT_EQ(parse_run_options({"--trace-max-bytes", "64k"}).trace_max_bytes, 65536u);
  EXPECT_EQ(parse_run_options({"--trace-max-bytes", "2M"}).trace_max_bytes, 2u << 20);
  EXPECT_EQ(parse_run_options({"--trace-max-bytes", "3G"}).trace_max_bytes, 3ull << 30);
  fs::remove_all(dir);
}

// The steps keep the order of the command line, whichever option gives them.
TEST(Headless, StepOptionsKeepTheirCommandLineOrder) {
  const RunOptions o = parse_run_options({"--expect", "A:\\>", "--type", "RAMPATCH\\r", "--expect",
                                          "A:\\>", "--type", "dir\\r", "--until", "bytes free"});
  const std::vector<std::pair<std::string, std::string>> expected = {{"--expect", "A:\\>"},
                                                                     {"--type", "RAMPATCH\\r"},
                                                                     {"--expect", "A:\\>"},
                                                                     {"--type", "dir\\r"},
                                                                     {"--until", "bytes free"}};
  ASSERT_EQ(o.steps.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(o.steps[i].option, expected[i].first) << i;
    EXPECT_EQ(o.steps[i].argument, expected[i].second) << i;
  }
}

// What the session refuses once the options parse: what depends on the
// configuration and the files, in one line, before any machine exists.
TEST(Headless, TheSessionRefusesInOneLineBeforeAnythingRuns) {
  const fs::path dir = temp_dir();
  std::ofstream(dir / "bad.steps") << "expect A:\\>\n# a comment\n\ntype dir\\r\nwiat 2\n";
  struct Case {
    const char* name;
    std::function<void(RunOptions&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"a program on the demonstration ROM", [](RunOptions& o) { o.exec_path = "PROGRAM.EXE"; },
       "--exec needs the firmware in ROM, not the demonstration ROM"},
      {"a step after the final one",
       [](RunOptions& o) {
         o.steps = {{"--until", "A:\\>"}, {"--expect", "x"}};
       },
       "--expect: expect after until (--until), which ends the run"},
      {"a malformed script line",
       [&](RunOptions& o) {
         o.steps = {{"--script", (dir / "bad.steps").string()}};
       },
       (dir / "bad.steps").string() +
           ":5: no step \"wiat\" (expect, type, until, key-at, fault, screenshot, wait)"},
      {"a time limit of nothing", [](RunOptions& o) { o.time_limit = 0; },
       "--time-limit takes more than 0 and at most 86400 seconds"},
      {"a fault naming a label without a map", [](RunOptions& o) { o.faults = {"power-cut@beep"}; },
       "--fault: "},
      {"a trace's window without a trace", [](RunOptions& o) { o.trace_from = "1"; },
       "--trace-from, --trace-until and --trace-max-bytes bound a trace: give --trace or "
       "--trace-ints"},
      {"a trace's bound without a trace", [](RunOptions& o) { o.trace_max_bytes = 1; },
       "bound a trace: give --trace or --trace-ints"},
      {"a trace window that ends before it starts",
       [](RunOptions& o) {
         o.trace_path = "trace.txt";
         o.trace_from = "2";
         o.trace_until = "1.5";
       },
       "--trace-until 1.5 is not after --trace-from 2: the traces would hold nothing"},
      {"a trace's start that is no moment",
       [](RunOptions& o) {
         o.debug.trace_ints = "all";
         o.trace_from = "soon";
       },
       "--trace-from: no firmware map to find the label \"soon\" in"},
      {"a trace's end that is no port",
       [](RunOptions& o) {
         o.trace_path = "trace.txt";
         o.trace_until = "out:12345";
       },
       "--trace-until: the port must be a hexadecimal number up to FFFF"},
      {"a program on a machine without a colour monitor",
       [](RunOptions& o) {
         o.demo = false;
         o.exec_path = RV785_INSTALLER_EXE;
         o.settings = {"monitor=\"mono\""};
       },
       std::string(RV785_INSTALLER_EXE) +
           ": starting a program needs the colour adapter and a colour monitor"},
      {"a program that is not there",
       [&](RunOptions& o) {
         o.demo = false;
         o.exec_path = (dir / "none.exe").string();
       },
       (dir / "none.exe").string() + ": no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = demo(1);
    c.change(options);
    try {
      run_session_with(options);
      ADD_FAILURE() << "ran";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  RunOptions bad = demo(1);
  bad.settings = {"memory_kb=17"};
  EXPECT_THROW(run_session_with(bad), ConfigError);
  fs::remove_all(dir);
}

// The report of a run that stops on a text: the demonstration ROM shows 0013h
// once the 19th timer tick has come (the first comes at once, then one each
// 65,536 / 1,193,182 s), writing display memory itself, so the run sees it at
// the end of a 10 ms slice: 10 ms earlier the screen did not show it yet; the ROM's tone is
// 457 Hz from its start for nine ticks (the first of them partly); the ROM
// starts once (its one initialisation of the interrupt controller). The step
// is listed with the time it was met.
TEST(Headless, TheReportTellsHowAndWhenTheRunEndedWhatItShowedAndSoundedAndEachStep) {
  const fs::path dir = temp_dir();
  RunOptions options = demo(3);
  options.steps = {{"--until", "Timer ticks (hex): 0013"}};
  options.report_path = (dir / "report.json").string();
  const test::SessionRun run = run_session_with(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(
      lines[lines.size() - 2].starts_with("step --until \"Timer ticks (hex): 0013\": met at 1.0"))
      << run.out;
  EXPECT_TRUE(lines.back().starts_with("the final step was met; 1.0")) << run.out;
  const nlohmann::json r = read_json(options.report_path);
  EXPECT_EQ(r["exit"], "until");
  EXPECT_EQ(r["exit_status"], 0);
  const double at = r["virtual_seconds"];
  EXPECT_GE(at, 18 * kTick);
  EXPECT_LE(at, 19 * kTick);
  ASSERT_EQ(r["steps"].size(), 1u);
  EXPECT_EQ(r["steps"][0]["step"], "until");
  EXPECT_EQ(r["steps"][0]["done"], at);
  EXPECT_EQ(r["steps"][0]["began"], 0.0);
  EXPECT_GT(r["instructions"].get<uint64_t>(), 0u);
  ASSERT_EQ(r["screen"].size(), 25u);
  EXPECT_TRUE(r["screen"][1].get<std::string>().starts_with(
      "  RV785 emulator - built-in demonstration ROM"));
  EXPECT_EQ(r["screen"][24], "");
  ASSERT_EQ(r["tones"].size(), 1u);
  EXPECT_NEAR(r["tones"][0]["hz"].get<double>(), 457.0, 1.0);
  EXPECT_LT(r["tones"][0]["start"].get<double>(), 0.01);
  const double length = r["tones"][0]["end"].get<double>() - r["tones"][0]["start"].get<double>();
  EXPECT_GT(length, 8 * kTick);
  EXPECT_LE(length, 9 * kTick);
  EXPECT_EQ(r["resets"], 1);
  for (const char* field : {"firmware_version", "video_mode", "cursor"})
    EXPECT_TRUE(r.contains(field)) << field;
  EXPECT_TRUE(r["cursor"].contains("row") && r["cursor"].contains("column"));

  // Stopped 10 ms earlier the run had not met it: the time limit came first,
  // which with a step left is status 3, named on stderr.
  options.time_limit = at - 0.010;
  const test::SessionRun early = run_session_with(options);
  EXPECT_EQ(early.status, kStatusStepsLeft);
  EXPECT_EQ(early.err,
            "rv785: the run ended (time_limit) before step --until \"Timer ticks (hex): 0013\" "
            "was done\n");
  const nlohmann::json t = read_json(options.report_path);
  EXPECT_EQ(t["exit"], "time_limit");
  EXPECT_EQ(t["exit_status"], kStatusStepsLeft);
  EXPECT_TRUE(t["steps"][0]["done"].is_null());
  EXPECT_NEAR(t["virtual_seconds"].get<double>(), at - 0.010, 1e-6);
  for (const auto& row : t["screen"])
    EXPECT_EQ(row.get<std::string>().find("0013"), std::string::npos) << row;
  EXPECT_FALSE(fs::exists(options.report_path + ".tmp"));
  fs::remove_all(dir);
}

// Keys the program never waited for are named on stderr and make the status
// non-zero: the demonstration ROM reads no keys.
TEST(Headless, KeysLeftUntypedAreNamedAndTheStatusSaysSo) {
  RunOptions options = demo(0.5);
  options.steps = {{"--type", "dir\\r"}, {"--type", "{F1}"}};
  const test::SessionRun r = run_session_with(options);
  EXPECT_EQ(r.status, kStatusStepsLeft);
  EXPECT_NE(r.err.find("rv785: keys left untyped: \"dir\\r\" (--type), \"{F1}\" (--type)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("step --type \"dir\\r\": 0 of 4 keys typed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("step --type \"{F1}\": not reached\n"), std::string::npos) << r.out;
}

// The steps that act, from a script, on the demonstration ROM: each begins
// when the one before is done. The wait ends at 0.5 s (the run's slice ends
// there), the screenshot is taken then (the monitor's 4:3 picture), the key
// goes in at 0.8 s (its recording says when), and the power cut armed then
// strikes 0.1 s later and stays off, which ends the run.
TEST(Headless, StepsThatActRunInOrderEachAtItsTime) {
  const fs::path dir = temp_dir();
  const fs::path shot = dir / "shot.png";
  std::ofstream(dir / "acts.steps") << "wait 0.5\nscreenshot " << shot.string()
                                    << "\nkey-at 0.8:a\nfault power-cut@0.1,stay-off\n";
  RunOptions options = demo(3);
  options.steps = {{"--script", (dir / "acts.steps").string()}};
  options.report_path = (dir / "report.json").string();
  options.record_path = (dir / "keys.txt").string();
  const test::SessionRun r = run_session_with(options);
  EXPECT_EQ(r.status, facts_of(RunEnd::kPoweredOff).status) << r.err;
  const nlohmann::json report = read_json(options.report_path);
  EXPECT_EQ(report["exit"], "powered_off");
  const nlohmann::json& steps = report["steps"];
  ASSERT_EQ(steps.size(), 4u);
  const double done[] = {0.5, 0.5, 0.8, 0.8};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(steps[i]["done"].is_null());
    EXPECT_GE(steps[i]["done"].get<double>(), done[i]);
    EXPECT_LT(steps[i]["done"].get<double>(), done[i] + 1e-4);
  }
  const ScreenImage png = read_png(shot);
  EXPECT_EQ(png.width, 960u);
  EXPECT_EQ(png.height, 720u);
  std::ifstream keys(options.record_path);
  const std::string recording((std::istreambuf_iterator<char>(keys)), {});
  EXPECT_NE(recording.find("\n6400"), std::string::npos) << "the key at 0.8 s:\n" << recording;
  ASSERT_EQ(report["faults"].size(), 1u) << report["faults"];  // the cut, with no return
  EXPECT_EQ(report["faults"][0]["event"], "power off");
  EXPECT_NEAR(report["faults"][0]["seconds"].get<double>(), 0.9, 1e-3);
  fs::remove_all(dir);
}

// A step the machine cannot take ends the run with its one-line reason.
TEST(Headless, AStepThatCannotBeDoneEndsTheRunSayingWhy) {
  RunOptions options = demo(1);
  const fs::path dir = temp_dir();
  std::ofstream(dir / "fault.steps") << "wait 0.1\nfault media-change:A\nuntil never\n";
  options.steps = {{"--script", (dir / "fault.steps").string()}};
  const test::SessionRun r = run_session_with(options);
  EXPECT_EQ(r.status, kStatusBadInput);
  EXPECT_NE(r.err.find("rv785: " + (dir / "fault.steps").string() + ":2: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("a step could not be done; 0.100 s"), std::string::npos) << r.out;
  fs::remove_all(dir);
}

// What a savestate brings back on the screen stood there when the run began:
// no new output. The tick counter the demonstration ROM goes on writing is.
TEST(Headless, TextRestoredByASavestateIsNoOutputOfTheRun) {
  const fs::path dir = temp_dir();
  RunOptions first = demo(1.5);
  first.save_state = (dir / "ticks.sav").string();
  ASSERT_EQ(run_session_with(first).status, 0);
  RunOptions banner = demo(0.5);
  banner.load_state = first.save_state;
  banner.steps = {{"--until", "RV785 emulator"}};
  EXPECT_EQ(run_session_with(banner).status, kStatusStepsLeft);
  // 1.5 s is tick 1Ch; 20h comes at 31 ticks, 1.70 s, both of its digits new.
  RunOptions ticks = banner;
  ticks.steps = {{"--until", "20"}};
  ticks.report_path = (dir / "report.json").string();
  ASSERT_EQ(run_session_with(ticks).status, 0);
  const double at = read_json(ticks.report_path)["virtual_seconds"];
  EXPECT_GE(at, 31 * kTick);
  EXPECT_LE(at, 32 * kTick);
  fs::remove_all(dir);
}

// Without --time-limit a headless run goes 120 s of virtual time, with or
// without a diskette; a limit given wins.
TEST(Headless, TheDefaultTimeLimitIs120Seconds) {
  const fs::path dir = temp_dir();
  for (const std::optional<double> limit : {std::optional<double>(), std::optional<double>(2.0)}) {
    RunOptions options;
    options.demo = true;
    options.time_limit = limit;
    options.report_path = (dir / "report.json").string();
    const test::SessionRun r = run_session_with(options);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = read_json(options.report_path);
    EXPECT_EQ(report["exit"], "time_limit");
    EXPECT_NEAR(report["virtual_seconds"].get<double>(), limit.value_or(120.0), 0.001);
  }
  fs::remove_all(dir);
}

// A serial port on a live endpoint (here a listening socket) keeps virtual
// time level with the host's clock, so that a far end's time-outs last as
// long as the machine's: a run of 1.5 virtual seconds lasts at least 1.5 s of
// the host's. A port whose endpoint nothing can come from (a file) leaves the
// run as fast as it goes: 60 virtual seconds in far less than 60 s.
TEST(Headless, ALiveSerialEndpointKeepsVirtualTimeLevelWithTheHostsClock) {
  const fs::path dir = temp_dir();
  struct Case {
    std::string com1;
    double seconds;
    bool paced;
  };
  for (const Case& c : {Case{"tcp-listen:127.0.0.1:0", 1.5, true},
                        Case{"file:" + (dir / "com1.txt").string(), 60, false}}) {
    RunOptions options = demo(c.seconds);
    options.com[0] = c.com1;
    const auto start = std::chrono::steady_clock::now();
    const test::SessionRun r = run_session_with(options);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.paced)
      EXPECT_GE(took, c.seconds) << c.com1;
    else
      EXPECT_LT(took, c.seconds / 2) << c.com1;
  }
  fs::remove_all(dir);
}

// The trace has one line per instruction executed, with the clock it started
// at and CS:IP: the first is the reset jump at FFFF:0000 into the ROM.
TEST(Headless, TheTraceHasALinePerInstruction) {
  const fs::path dir = temp_dir();
  RunOptions options = demo(0.01);
  options.trace_path = (dir / "trace.txt").string();
  const test::SessionRun r = run_session_with(options);
  ASSERT_EQ(r.status, 0);
  std::ifstream in(options.trace_path);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> lines = lines_of(text.str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0 FFFF:0000 jmp 0F000h:0E000h");
  EXPECT_TRUE(lines[1].ends_with(" F000:E000 cli")) << lines[1];
  const std::regex shape("[0-9]+ [0-9A-F]{4}:[0-9A-F]{4} .+");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  const std::string report = lines_of(r.out).back();
  EXPECT_NE(report.find(", " + std::to_string(lines.size()) + " instructions;"), std::string::npos)
      << report;
  EXPECT_FALSE(fs::exists(options.trace_path + ".tmp"));
  fs::remove_all(dir);
}

// The clock of a trace line (its first word).
uint64_t clock_of(const std::string& line) {
  return std::stoull(line.substr(0, line.find(' ')));
}

// The traces keep to their window and their bound, on the built-in firmware
// at 8 MHz: times are clocks from the run's start (0.1 s: 800,000 clocks;
// the self test runs its RAM tests then, thousands of instructions a
// hundredth of a second);
// an address starts the trace with the instruction there; a port ends it
// after the instruction that wrote it; past the bound the trace stops before
// the line that would pass it, with one notice, and the run goes on to its
// end with status 0. Windows are watches, not faults: the report lists none
// armed and the machine can be saved.
TEST(Headless, TheTracesKeepToTheirWindowAndTheirBound) {
  const fs::path dir = temp_dir();
  const std::string trace = (dir / "trace.txt").string(), ints = (dir / "ints.txt").string();
  auto run = [&](std::function<void(RunOptions&)> change) {
    RunOptions o;
    o.time_limit = 1;
    o.trace_path = trace;
    change(o);
    const test::SessionRun r = run_session_with(o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  auto lines = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
  };

  {
    SCOPED_TRACE("between two times");
    run([](RunOptions& o) {
      o.trace_from = "0.1";
      o.trace_until = "0.11";
    });
    const std::vector<std::string> t = lines(trace);
    ASSERT_GT(t.size(), 1000u);
    for (const std::string& line : t) {
      ASSERT_GE(clock_of(line), 800000u) << line;
      ASSERT_LT(clock_of(line), 880000u) << line;
    }
    // The first and the last instruction lie within an instruction's length
    // (well under 200 clocks) of the window's ends.
    EXPECT_LT(clock_of(t.front()), 800000u + 200);
    EXPECT_GT(clock_of(t.back()), 880000u - 200);
  }
  {
    SCOPED_TRACE("from the standard entry until the interrupt controller's first word");
    run([](RunOptions& o) {
      o.trace_from = "F000:E05B";
      o.trace_until = "out:20";
    });
    const std::vector<std::string> t = lines(trace);
    ASSERT_GE(t.size(), 2u);
    EXPECT_NE(t.front().find(" F000:E05B "), std::string::npos) << t.front();
    EXPECT_NE(t.back().find(" out "), std::string::npos) << t.back();
  }
  {
    SCOPED_TRACE("a bound of 10,000 bytes, and a window still armed at the end");
    const std::string state = (dir / "end.sav").string(), report = (dir / "report.json").string();
    const test::SessionRun r = run([&](RunOptions& o) {
      o.trace_max_bytes = 10000;
      o.trace_until = "50";
      o.save_state = state;
      o.report_path = report;
    });
    const uint64_t size = fs::file_size(trace);
    EXPECT_LE(size, 10000u);
    EXPECT_GT(size, 10000u - 200);
    EXPECT_TRUE(lines(trace).back().size() > 0);
    EXPECT_EQ(r.err, "rv785: trace file " + trace +
                         " reached --trace-max-bytes (10000 bytes): the trace stops there; the run "
                         "goes on\n");
    EXPECT_NE(r.out.find("time limit reached; 1.000 s"), std::string::npos) << r.out;
    EXPECT_EQ(read_json(report)["faults_armed"], nlohmann::json::array());
    EXPECT_TRUE(fs::exists(state));
  }
  {
    SCOPED_TRACE("the interrupt trace into a file and to stderr");
    run([&](RunOptions& o) {
      o.trace_path.clear();
      o.debug.trace_ints = "all";
      o.debug.trace_ints_file = ints;
      o.trace_from = "0.7";
    });
    const std::vector<std::string> t = lines(ints);
    ASSERT_FALSE(t.empty());
    for (const std::string& line : t) ASSERT_GE(std::stoull(line), 5600000u) << line;
    const test::SessionRun r = run([&](RunOptions& o) {
      o.trace_path.clear();
      o.debug.trace_ints = "all";
      o.trace_max_bytes = 1000;
    });
    const std::string notice =
        "rv785: interrupt trace reached --trace-max-bytes (1000 bytes): the trace stops there; "
        "the run goes on\n";
    ASSERT_TRUE(r.err.ends_with(notice)) << r.err;
    const std::string logged = r.err.substr(0, r.err.size() - notice.size());
    EXPECT_LE(logged.size(), 1000u);
    EXPECT_GT(logged.size(), 1000u - 200);
    EXPECT_TRUE(logged.ends_with('\n'));
  }
  fs::remove_all(dir);
}

// Tracing and reporting only look: on a machine whose segment F000 raises the
// I/O channel check when read, a trace line, the program report's look at the
// firmware and the end-of-run report leave the snapshot as it was. A read
// through the bus, as the CPU makes it, changes it (the check latches).
TEST(Headless, TraceAndReportsLeaveACheckedMachineAsItWas) {
  const fs::path dir = temp_dir();
  MachineConfig config;
  config.faults.io_check_segment = 0xF000;
  Machine m(config);
  m.memory().load_rom(kDemoRomBase, demo_rom_image());
  const Snapshot before = m.snapshot();

  debug::TraceLog log(dir / "trace.txt", "trace file", nullptr, debug::kDefaultTraceBytes, nullptr);
  TraceWriter trace(m, log);
  trace.record();
  trace.finish();
  const ProgramReport program = program_report_before(m, "PROGRAM.EXE");
  std::ostringstream out;
  write_program_report(m, program, out);
  write_end_of_run(m, RunEnd::kTimeLimit, nullptr, program, std::string(), out);
  EXPECT_EQ(m.snapshot().bytes, before.bytes);
  EXPECT_NE(out.str().find("nothing installed (segment F000 unchanged)"), std::string::npos)
      << out.str();
  std::ifstream in(dir / "trace.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0 FFFF:0000 jmp 0F000h:0E000h");

  (void)m.bus().read8(0xFFFF0);
  EXPECT_NE(m.snapshot().bytes, before.bytes);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rv785
