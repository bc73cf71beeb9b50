// rv785 run end to end: SIGINT and SIGTERM during a long run end it as a
// normal end (a valid report, the savestate, the trace files in place, no
// temporary file left, the status of an interrupted run), and the statuses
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

// A day of virtual time on the demonstration ROM with every file a run
// writes; the signal comes once the run is under way (its trace files open).
TEST(Signals, SigintAndSigtermEndALongRunWithEveryFileInPlaceAndNoneHalfWritten) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const fs::path dir = test::scratch_dir("rv785-signals");
    const fs::path report = dir / "report.json", state = dir / "end.sav", trace = dir / "trace.txt",
                   ints = dir / "ints.txt", keys = dir / "keys.txt";
    const pid_t pid =
        start({"--demo", "--time-limit", "86400", "--report", report.string(), "--save-state",
               state.string(), "--trace", trace.string(), "--trace-ints", "08", "--trace-ints-file",
               ints.string(), "--record", keys.string()},
              dir / "log.txt");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(ints.string() + ".tmp"); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), kStatusInterrupted);

    std::ifstream in(report);
    const nlohmann::json r = nlohmann::json::parse(in);
    EXPECT_EQ(r["exit"], "interrupted");
    EXPECT_EQ(r["exit_status"], kStatusInterrupted);
    EXPECT_GT(r["virtual_seconds"].get<double>(), 0.0);
    EXPECT_LT(r["virtual_seconds"].get<double>(), 86400.0);
    Machine m(MachineConfig{});
    EXPECT_NO_THROW(load_state_file(m, machine_identity(MachineConfig{}, true), state));
    for (const fs::path& written : {trace, ints, keys}) {
      EXPECT_TRUE(fs::exists(written)) << written;
      EXPECT_GT(fs::file_size(written), 0u) << written;
    }
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    std::ifstream log(dir / "log.txt");
    const std::string printed((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(printed.find("interrupted by a signal; "), std::string::npos) << printed;
    fs::remove_all(dir);
  }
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
  const CommandResult r = test::run_command(
      rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--com1", "stdio", "--exec",
                 (dir / "SENDZ.COM").string()}) +
          " < /dev/null > " + shell_quoted(out.string()),
      test::StandardError::apart);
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
  const CommandResult no_display = test::run_command(
      "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER " +
          rv785_run({"--window", "--demo", "--time-limit", "0.1"}),
      test::StandardError::apart);
  EXPECT_EQ(no_display.exit_code, 2);
  EXPECT_EQ(no_display.err,
            "rv785: --window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)\n");
  test::XvfbServer x("640x480x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  const CommandResult silent = test::run_command(
      "DISPLAY=" + x.display() + " SDL_AUDIODRIVER=alsa " +
          rv785_run({"--window", "--demo", "--time-limit", "0.1"}),
      test::StandardError::apart);
  EXPECT_EQ(silent.exit_code, 0) << silent.err;
  if (silent.err.find("rv785: no audio device") == std::string::npos)
    GTEST_SKIP() << "this host has a sound device: " << silent.err;
  EXPECT_EQ(std::count(silent.err.begin(), silent.err.end(), '\n'), 1) << silent.err;
  EXPECT_EQ(silent.err.find("ALSA lib"), std::string::npos) << silent.err;
  EXPECT_NE(silent.err.find("the window runs without sound\n"), std::string::npos) << silent.err;
}

}  // namespace
}  // namespace rv785
