// rv785 run end to end: SIGINT and SIGTERM during a long run end it as a
// normal end (every output whole: the report, the savestate, the traces, the
// recording, the screenshot, into files, links, pipes and devices; no
// temporary file left; the status of an interrupted run), and the statuses
// of a self test halted by a fault and of a goal never met.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "frontend/savestate.h"
#include "host_command.h"
#include "machine/config.h"
#include "machine/machine.h"
#include "support/host_file_cases.h"
#include "support/scratch_dir.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace rv785 {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::shell_quoted;

// The exit statuses of docs/user-guide.md, "Exit statuses".
constexpr int kStatusStepsLeft = 3, kStatusHalted = 4, kStatusInterrupted = 7;

std::string rv785_run(const std::vector<std::string>& args) {
  std::string line = shell_quoted(RV785_COMMAND) + " run";
  for (const std::string& a : args) {
    line += ' ';
    line += shell_quoted(a);
  }
  return line;
}

// Starts rv785 run with `args`, its output into `log`; returns its process.
pid_t start(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> words = {RV785_COMMAND, "run"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, RV785_COMMAND, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to `seconds` of host time for `done`.
template <typename Done>
bool wait_for(Done done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether `dir` holds a temporary file of the output `name` (NAME.XXXXXXXX.tmp).
bool being_written(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(name + ".") && file.ends_with(".tmp")) return true;
  }
  return false;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Ends a run with `signal` once it is under way (once the trace's temporary
// file exists) and checks how it ended.
void interrupt(pid_t pid, int signal, const fs::path& dir, const std::string& trace_name) {
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return being_written(dir, trace_name); }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(pid, signal), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), kStatusInterrupted);
  const std::string printed = text_of(dir / "log.txt");
  EXPECT_NE(printed.find("interrupted by a signal; "), std::string::npos) << printed;
  EXPECT_EQ(test::temporary_files(dir), std::vector<fs::path>{});
}

void expect_interrupted_report(const std::string& text) {
  const nlohmann::json r = nlohmann::json::parse(text);
  EXPECT_EQ(r["exit"], "interrupted");
  EXPECT_EQ(r["exit_status"], kStatusInterrupted);
  EXPECT_GT(r["virtual_seconds"].get<double>(), 0.0);
  EXPECT_LT(r["virtual_seconds"].get<double>(), 86400.0);
}

// Whole lines, at least one: a trace or a recording written to its end.
void expect_whole_lines(const std::string& text, const std::string& what) {
  EXPECT_FALSE(text.empty()) << what;
  EXPECT_TRUE(text.ends_with('\n')) << what << " ends in the middle of a line";
}

// A day of virtual time on the demonstration ROM with every output a run
// writes, each a regular file; the signal comes once the run is under way
// (its trace files open).
TEST(Signals, SigintAndSigtermEndALongRunWithEveryFileInPlaceAndNoneHalfWritten) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const fs::path dir = test::scratch_dir("rv785-signals");
    const fs::path report = dir / "report.json", state = dir / "end.sav", trace = dir / "trace.txt",
                   ints = dir / "ints.txt", keys = dir / "keys.txt", picture = dir / "end.png";
    const pid_t pid =
        start({"--demo", "--time-limit", "86400", "--report", report.string(), "--save-state",
               state.string(), "--trace", trace.string(), "--trace-ints", "08", "--trace-ints-file",
               ints.string(), "--record", keys.string(), "--screenshot", picture.string()},
              dir / "log.txt");
    interrupt(pid, signal, dir, "trace.txt");

    expect_interrupted_report(text_of(report));
    Machine m(MachineConfig{});
    EXPECT_NO_THROW(load_state_file(m, machine_identity(MachineConfig{}, true), state));
    expect_whole_lines(text_of(trace), "the trace");
    expect_whole_lines(text_of(ints), "the interrupt trace");
    expect_whole_lines(text_of(keys), "the recording");
    EXPECT_TRUE(text_of(picture).starts_with("\x89PNG\r\n\x1A\n"));
    fs::remove_all(dir);
  }
}

// A console whose reader has gone (the end of a pipeline that ended first)
// is no end of the run: its writes fail, and the run ends as it would, with
// its status, leaving the savestate it was asked for. The command starts with
// SIGPIPE at its default action, whatever this test program's is.
TEST(Signals, AConsoleWhoseReaderHasGoneEndsNoRunEarly) {
  const fs::path state = test::scratch_dir("rv785-signals") / "end.sav";
  int console[2];
  ASSERT_EQ(pipe(console), 0);
  ::close(console[0]);
  std::vector<std::string> words = {RV785_COMMAND, "run",          "--demo",      "--time-limit",
                                    "1",           "--save-state", state.string()};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, console[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, console[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_action;
  sigemptyset(&default_action);
  sigaddset(&default_action, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_action);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, RV785_COMMAND, &actions, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(console[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_regular_file(state));
}

// The same outputs through links, into named pipes and into a device: after
// the signal each link stays and its target holds the whole output, each
// pipe's reader has received the whole output, the device is still one.
TEST(Signals, AfterASignalLinksPipesAndDevicesHoldWholeOutputs) {
  const fs::path dir = test::scratch_dir("rv785-signals");
  const fs::path report = dir / "report.pipe", ints = dir / "ints.pipe", picture = dir / "end.pipe";
  for (const fs::path& pipe : {report, ints, picture}) test::make_fifo(pipe);
  fs::create_symlink("trace-target.txt", dir / "trace.txt");
  fs::create_symlink("keys-target.txt", dir / "keys.txt");
  test::FifoPeer report_reader = test::FifoPeer::reader(report);
  test::FifoPeer ints_reader = test::FifoPeer::reader(ints);
  test::FifoPeer picture_reader = test::FifoPeer::reader(picture);
  const pid_t pid = start(
      {"--demo", "--time-limit", "86400", "--report", report.string(), "--save-state", "/dev/null",
       "--trace", (dir / "trace.txt").string(), "--trace-ints", "08", "--trace-ints-file",
       ints.string(), "--record", (dir / "keys.txt").string(), "--screenshot", picture.string()},
      dir / "log.txt");
  interrupt(pid, SIGTERM, dir, "trace-target.txt");

  expect_interrupted_report(report_reader.received());
  expect_whole_lines(ints_reader.received(), "the interrupt trace");
  EXPECT_TRUE(picture_reader.received().starts_with("\x89PNG\r\n\x1A\n"));
  EXPECT_EQ(fs::read_symlink(dir / "trace.txt"), "trace-target.txt");
  EXPECT_EQ(fs::read_symlink(dir / "keys.txt"), "keys-target.txt");
  expect_whole_lines(text_of(dir / "trace-target.txt"), "the trace");
  expect_whole_lines(text_of(dir / "keys-target.txt"), "the recording");
  for (const fs::path& pipe : {report, ints, picture}) EXPECT_TRUE(fs::is_fifo(pipe)) << pipe;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  fs::remove_all(dir);
}

// A refusal that quotes a value with a newline in it is still one line: the
// newline is written as \n, whether the command line's parser, the run's
// check of its files or the end of the run refuses it.
TEST(Refusals, AValueWithANewlineGivesOneLine) {
  const fs::path dir = test::scratch_dir("rv785-refusals");
  const std::string folder = (dir / "no\nsuch").string(), escaped = (dir / "no\\nsuch").string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--report", folder + "/r.json"},
       "rv785: --report: no folder " + escaped + " to write " + escaped +
           "/r.json in (try --help)"},
      {{"--config", folder}, "rv785: configuration file " + escaped + " does not exist"},
      {{"--demo", "--time-limit", "0.1", "--until", "x\ty"},
       "rv785: --until: \"x\\ty\" has a character the screen cannot show (try --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const test::ProcessResult r = test::run_process([&] {
      std::vector<std::string> argv = {RV785_COMMAND, "run"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      return argv;
    }());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.line + "\n");
  }
  fs::remove_all(dir);
}

// Stuck bits in the first 16 KB stop the self test's RAM test: the CPU
// halts with interrupts off, and the run says so in its status; a goal the
// run never meets is the status of steps left undone.
TEST(ExitStatus, AHaltedSelfTestAndAGoalNeverMetHaveTheirOwnStatus) {
  const CommandResult halted = test::run_command(rv785_run(
      {"--rom", RV785_FIRMWARE_IMAGE, "--fault", "stuck-bits:00400:01:00", "--time-limit", "5"}));
  EXPECT_EQ(halted.exit_code, kStatusHalted) << halted.out;
  EXPECT_NE(halted.out.find("halted (HLT with interrupts disabled); "), std::string::npos)
      << halted.out;
  const CommandResult never = test::run_command(
      rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--until", "no such text", "--time-limit", "2"}));
  EXPECT_EQ(never.exit_code, kStatusStepsLeft) << never.out;
  EXPECT_NE(never.out.find("time limit reached; 2.000 s"), std::string::npos) << never.out;
}

// A serial port on stdio has standard output to itself: a program that
// sends Z through COM1 leaves exactly that byte there, and the screen, the
// program's end and the run's end go to standard error.
TEST(SerialOnStdio, TheMachinesBytesAloneGoToStandardOutput) {
  const fs::path dir = test::scratch_dir("rv785-stdio");
  // 9600 bit/s, 8N1 (divisor 0Ch), Z into the transmitter, wait until it has
  // gone out (line status bit 6), ret.
  const std::string program =
      "\xBA\xFB\x03\xB0\x80\xEE"          // mov dx,3FBh / mov al,80h / out dx,al
      "\xBA\xF8\x03\xB0\x0C\xEE"          // mov dx,3F8h / mov al,0Ch / out dx,al
      "\x42\x30\xC0\xEE"                  // inc dx / xor al,al / out dx,al
      "\xBA\xFB\x03\xB0\x03\xEE"          // mov dx,3FBh / mov al,03h / out dx,al
      "\xBA\xF8\x03\xB0\x5A\xEE"          // mov dx,3F8h / mov al,'Z' / out dx,al
      "\xBA\xFD\x03\xEC\xA8\x40\x74\xFB"  // mov dx,3FDh / in al,dx / test al,40h / jz
      "\xC3";                              // ret
  std::ofstream(dir / "SENDZ.COM", std::ios::binary) << program;
  const fs::path out = dir / "out.bin";
  const CommandResult r =
      test::run_command(rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--com1", "stdio", "--exec",
                                   (dir / "SENDZ.COM").string()}) +
                            " < /dev/null > " + shell_quoted(out.string()),
                        test::StandardError::kApart);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "Z");
  EXPECT_NE(r.err.find("SENDZ.COM ended with exit code 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("+-----"), std::string::npos) << "the screen, on standard error";
  fs::remove_all(dir);
}

// The window without a sound device or a display says so in one line of its
// own, and nothing of the libraries below SDL (ALSA's lines, the Wayland
// client's XDG_RUNTIME_DIR complaint) reaches stderr.
TEST(WindowWithoutDevices, OneLineOfItsOwnAndNoLibrarysNoise) {
  const CommandResult no_display =
      test::run_command("env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER " +
                            rv785_run({"--window", "--demo", "--time-limit", "0.1"}),
                        test::StandardError::kApart);
  EXPECT_EQ(no_display.exit_code, 2);
  EXPECT_EQ(no_display.err,
            "rv785: --window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)\n");
  test::XvfbServer x("640x480x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  const CommandResult silent = test::run_command(
      x.window_environment() + " SDL_AUDIODRIVER=alsa " +
          rv785_run({"--window", "--demo", "--time-limit", "0.1"}),
      test::StandardError::kApart);
  EXPECT_EQ(silent.exit_code, 0) << silent.err;
  if (silent.err.find("rv785: no audio device") == std::string::npos)
    GTEST_SKIP() << "this host has a sound device: " << silent.err;
  EXPECT_EQ(std::count(silent.err.begin(), silent.err.end(), '\n'), 1) << silent.err;
  EXPECT_EQ(silent.err.find("ALSA lib"), std::string::npos) << silent.err;
  EXPECT_NE(silent.err.find("the window runs without sound\n"), std::string::npos) << silent.err;
}

}  // namespace
}  // namespace rv785
