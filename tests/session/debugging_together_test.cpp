// rv785 run's options together, end to end with the command itself: a replay
// under the debugger (a breakpoint with the monitor going on, the interrupt
// trace, Debian's GDB that detaches) gives the same report as without it;
// the window with GDB; the monitor socket with a real TCP client, headless
// and in the window; the console monitor after GDB let go; a savestate with
// --exec; a .COM program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_contents.h"
#include "support/host_command.h"
#include "support/scratch_dir.h"
#include "support/tcp_client.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace rv785::test {
namespace {

namespace fs = std::filesystem;

// The exit statuses of docs/user-guide.md, "Exit statuses".
constexpr int kStatusStopped = 5;

// "rv785 run ARGS" as a shell line, each argument quoted.
std::string rv785_run(const std::vector<std::string>& args) {
  std::string line = shell_quoted(RV785_COMMAND) + " run";
  for (const std::string& a : args) line += ' ' + shell_quoted(a);
  return line;
}

// A replay of FreeDOS typing VER, plain and under the debugger three ways:
// every INT 13h a stop the console monitor goes on from, the trace of every
// INT 16h, and GDB stopping twice in the keyboard interrupt before it
// detaches. Nothing is changed from the debugger: the reports are the same.
TEST(DebuggingTogether, AReplayUnderTheDebuggerGivesTheSameReportAsWithout) {
  const fs::path dir = scratch_dir("rv785-together");
  const std::string image = RV785_UPDATE_DISKETTE_IMAGE, rec = (dir / "keys.txt").string();
  const auto replay = [&](const std::string& report, std::vector<std::string> more) {
    std::vector<std::string> args = {"--fda", image, "--snapshot",       "--replay",
                                     rec,     "--time-limit", "32", "--report", (dir / report).string()};
    args.insert(args.end(), more.begin(), more.end());
    return rv785_run(args);
  };
  const CommandResult recorded = run_command(rv785_run(
      {"--fda", image, "--snapshot", "--type", "ver\\r", "--time-limit", "32", "--record", rec}));
  ASSERT_EQ(recorded.exit_code, 0) << recorded.out;
  ASSERT_EQ(run_command(replay("plain.json", {})).exit_code, 0);
  const std::string plain = file_text(dir / "plain.json");
  ASSERT_NE(plain.find("FreeCom version"), std::string::npos) << "the replay typed VER";

  const CommandResult stops = run_command(
      "yes c | head -n 5000 | " + replay("stops.json", {"--break", "int:13", "--monitor"}));
  EXPECT_EQ(stops.exit_code, 0) << stops.out.substr(0, 2000);
  size_t went_on = 0;
  for (size_t at = 0; (at = stops.out.find("rv785> c\n", at)) != std::string::npos; ++at)
    ++went_on;
  EXPECT_GT(went_on, 50u) << "the boot's INT 13h calls each stopped the run";
  EXPECT_EQ(file_text(dir / "stops.json"), plain);

  const fs::path ints = dir / "ints.txt";
  EXPECT_EQ(run_command(replay("traced.json", {"--trace-ints", "16", "--trace-ints-file",
                                               ints.string()}))
                .exit_code,
            0);
  EXPECT_NE(file_text(ints).find(" INT 16 AH="), std::string::npos);
  EXPECT_EQ(file_text(dir / "traced.json"), plain);

  const uint16_t port = free_port();
  const CommandResult gdb = run_command(
      "timeout 120 " + replay("gdb.json", {"--gdb", std::to_string(port)}) + " > " +
      shell_quoted((dir / "stub.txt").string()) + " 2>&1 & timeout 120 gdb -batch -nx " +
      shell_quoted(RV785_FIRMWARE_SYMBOLS) +
      " -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" + std::to_string(port) +
      "' -ex 'break keyboard_interrupt' -ex continue -ex continue -ex delete -ex detach 2>&1; wait");
  size_t breaks = 0;
  for (size_t at = 0; (at = gdb.out.find("in keyboard_interrupt ()", at)) != std::string::npos;
       ++at)
    ++breaks;
  EXPECT_EQ(breaks, 2u) << gdb.out;
  EXPECT_NE(gdb.out.find("detached"), std::string::npos) << gdb.out;
  EXPECT_EQ(file_text(dir / "gdb.json"), plain) << file_text(dir / "stub.txt");
  fs::remove_all(dir);
}

// The window with GDB: GDB stops at its own breakpoint on the label and
// names it; the kill ends the run as stopped.
TEST(DebuggingTogether, TheWindowRunsUnderGdbWithTheFirmwaresSymbols) {
  XvfbServer x("1024x768x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  const fs::path dir = scratch_dir("rv785-together");
  const uint16_t port = free_port();
  const fs::path stub = dir / "stub.txt";
  const CommandResult r = run_command(
      "(" + x.window_environment() + " SDL_AUDIODRIVER=dummy timeout 120 " +
      rv785_run({"--window", "--rom", RV785_FIRMWARE_IMAGE, "--exec", RV785_KEYWAIT_EXE,
                 "--key-at", "0.5:a", "--time-limit", "3", "--gdb", std::to_string(port)}) +
      " > " + shell_quoted(stub.string()) + " 2>&1; echo \"status $?\" >> " +
      shell_quoted(stub.string()) + ") & timeout 120 gdb -batch -nx " +
      shell_quoted(RV785_FIRMWARE_SYMBOLS) +
      " -ex 'set architecture i8086' -ex 'target remote 127.0.0.1:" + std::to_string(port) +
      "' -ex 'break keyboard_interrupt' -ex continue -ex 'x/i $pc' -ex 'info symbol $pc' "
      "-ex kill 2>&1; wait");
  EXPECT_NE(r.out.find("Breakpoint 1, 0x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" <keyboard_interrupt>:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("keyboard_interrupt in section keyboard_code"), std::string::npos) << r.out;
  const std::string printed = file_text(stub);
  EXPECT_NE(printed.find("rv785: waiting for GDB on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("stopped by the debugger;"), std::string::npos) << printed;
  EXPECT_NE(printed.find("status " + std::to_string(kStatusStopped)), std::string::npos)
      << printed;
  fs::remove_all(dir);
}

// Starts rv785 run with `args` (and `display` when given), its output into
// `log`; returns its process.
pid_t start(const std::vector<std::string>& args, const fs::path& log, const std::string& display) {
  std::vector<std::string> words = {"timeout", "120", RV785_COMMAND, "run"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("DISPLAY=")) env_words.emplace_back(*e);
  if (!display.empty()) {  // as XvfbServer::window_environment() gives them
    env_words.push_back("DISPLAY=" + display);
    env_words.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  env_words.push_back("SDL_AUDIODRIVER=dummy");
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// What the monitor sends up to and with its next prompt.
std::string answer(TcpClient& client) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!got.ends_with("rv785> ") && std::chrono::steady_clock::now() < end)
    got += client.receive(1, std::chrono::seconds(30));
  return got;
}

// A monitor client over TCP while the machine runs, headless and in the
// window: it stops the machine, reads the data area, sets Caps Lock in the
// shift state with e, sees it there, and lets the machine go on; when it
// leaves the run goes on to its time limit.
TEST(DebuggingTogether, AMonitorClientStopsReadsTheDataAreaChangesAByteAndLetsTheMachineGoOn) {
  XvfbServer x("1024x768x24");
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "--window" : "headless");
    if (window && x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path dir = scratch_dir("rv785-together");
    const uint16_t port = free_port();
    std::vector<std::string> args = {"--rom", RV785_FIRMWARE_IMAGE, "--time-limit", "3",
                                     "--monitor-listen", "127.0.0.1:" + std::to_string(port)};
    if (window) args.push_back("--window");
    const pid_t pid = start(args, dir / "log.txt", window ? x.display() : "");
    ASSERT_GT(pid, 0);
    std::unique_ptr<TcpClient> client;
    for (int tries = 0; tries < 1000; ++tries) {
      client = std::make_unique<TcpClient>(port);
      if (client->connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(client->connected());
    EXPECT_EQ(answer(*client), "rv785> ");
    ASSERT_TRUE(client->send("stop\n"));
    const std::string stopped = answer(*client);
    EXPECT_TRUE(stopped.starts_with("stopped\nAX=")) << stopped;
    ASSERT_TRUE(client->send("bda\n"));
    const std::string bda = answer(*client);
    EXPECT_NE(bda.find("equipment_word         0040:0010 = "), std::string::npos) << bda;
    ASSERT_TRUE(client->send("e shift_state 40\nd shift_state 1\n"));
    EXPECT_EQ(answer(*client), "0040:0017: 1 byte written\nrv785> ");
    EXPECT_EQ(answer(*client),
              "0040:0017  40" + std::string(47, ' ') + "|@|\nrv785> ");
    ASSERT_TRUE(client->send("bda\n"));
    EXPECT_NE(answer(*client).find("shift_state            0040:0017 = 40: caps lock"),
              std::string::npos);
    ASSERT_TRUE(client->send("c\n"));
    EXPECT_EQ(answer(*client), "running\nrv785> ");
    client.reset();  // the client leaves; the machine runs on
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string log = file_text(dir / "log.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("time limit reached; 3.0"), std::string::npos) << log;
    EXPECT_NE(log.find("rv785: monitor client 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" left"), std::string::npos) << log;
    fs::remove_all(dir);
  }
}

// --monitor with --gdb: the console monitor stays out while GDB holds the
// machine and takes the end of the run after GDB's kill.
TEST(DebuggingTogether, TheConsoleMonitorAnswersOnceGdbHasLetGo) {
  const fs::path dir = scratch_dir("rv785-together");
  const uint16_t port = free_port();
  const fs::path stub = dir / "stub.txt";
  const CommandResult r = run_command(
      "(printf 'd shift_state 1\\nq\\n' | timeout 120 " +
      rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--exec", RV785_KEYWAIT_EXE, "--time-limit", "3",
                 "--gdb", std::to_string(port), "--monitor"}) +
      " > " + shell_quoted(stub.string()) + " 2>&1; echo \"status $?\" >> " +
      shell_quoted(stub.string()) + ") & timeout 120 gdb -batch -nx -ex 'set architecture i8086' "
      "-ex 'target remote 127.0.0.1:" + std::to_string(port) +
      "' -ex 'monitor e shift_state 20' -ex kill 2>&1; wait");
  const std::string printed = file_text(stub);
  EXPECT_NE(printed.find("rv785> d shift_state 1\n0040:0017  20"), std::string::npos) << printed;
  EXPECT_NE(printed.find("status " + std::to_string(kStatusStopped)), std::string::npos)
      << printed << r.out;
  fs::remove_all(dir);
}

// --exec on a savestate: the update installed by one run is in the state,
// and the installer started on it finds it there.
TEST(DebuggingTogether, ExecStartsTheProgramOnTheMachineOfASavestate) {
  const fs::path dir = scratch_dir("rv785-together");
  const std::string state = (dir / "updated.sav").string();
  const CommandResult update = run_command(
      rv785_run({"--rom", RV785_FACTORY_FIRMWARE_IMAGE, "--exec", RV785_INSTALLER_EXE,
                 "--time-limit", "3", "--save-state", state}));
  ASSERT_NE(update.out.find("firmware version 1.01 -> 1.02"), std::string::npos) << update.out;
  const CommandResult again = run_command(rv785_run(
      {"--rom", RV785_FACTORY_FIRMWARE_IMAGE, "--load-state", state, "--exec", RV785_INSTALLER_EXE}));
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("RAMPATCH.EXE ended with exit code 0\nfirmware version 1.02, first "
                           "version 1.01: nothing installed"),
            std::string::npos)
      << again.out;
  fs::remove_all(dir);
}

// A .COM program: loaded at PSP:0100h, it writes "Hi" by the teletype call
// and returns to the INT 20h at PSP:0000h; a file without the MZ signature
// not named .COM is refused.
TEST(DebuggingTogether, AComProgramRunsAsDosRunsIt) {
  const fs::path dir = scratch_dir("rv785-together");
  // mov ax,0E48h / int 10h / mov al,'i' / int 10h / ret
  const std::string program = "\xB8\x48\x0E\xCD\x10\xB0\x69\xCD\x10\xC3";
  std::ofstream(dir / "HI.COM", std::ios::binary) << program;
  std::ofstream(dir / "hi.exe", std::ios::binary) << program;
  const CommandResult r =
      run_command(rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--exec", (dir / "HI.COM").string()}));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("|Hi    "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HI.COM ended with exit code 0"), std::string::npos) << r.out;
  const CommandResult refused =
      run_command(rv785_run({"--rom", RV785_FIRMWARE_IMAGE, "--exec", (dir / "hi.exe").string()}));
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "rv785: " + (dir / "hi.exe").string() +
                             ": not an MZ executable (a .COM program is named NAME.COM)\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rv785::test
