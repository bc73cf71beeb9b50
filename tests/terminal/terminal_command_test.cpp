// `rv785 run --terminal` as a user runs it: the command on a pseudo-terminal,
// its hot-key menu opening the monitor pane, whose commands the monitor
// engine answers about the running machine.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

class CommandOnPty {
 public:
  explicit CommandOnPty(const char* const* argv) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  ~CommandOnPty() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what the command writes until `text` has come after offset `from`
  // (up to a minute of the host's time for a command that never shows it);
  // returns where the text ends, or npos.
  size_t wait_for(const std::string& text, size_t from = 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      const size_t at = output_.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (std::chrono::steady_clock::now() > give_up || !read_some()) return std::string::npos;
    }
  }
  // Reads to the end and returns the exit status (-1: not a normal exit).
  int finish() {
    while (read_some()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 100) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string output_;
};

TEST(TerminalCommand, TheHotKeyMenusMonitorAnswersAboutTheRunningMachine) {
  const char* const argv[] = {RV785_COMMAND,        "run",        "--rom",
                              RV785_FIRMWARE_IMAGE, "--terminal", nullptr};
  CommandOnPty rv785(argv);
  ASSERT_TRUE(rv785.started());
  size_t at = rv785.wait_for("RV785 System BIOS V1.02");
  ASSERT_NE(at, std::string::npos) << rv785.output();
  rv785.type("\x1c");  // Ctrl+\ opens the hot-key menu
  at = rv785.wait_for("m monitor", at);
  ASSERT_NE(at, std::string::npos) << rv785.output();
  rv785.type("m");
  at = rv785.wait_for("monitor> ", at);
  ASSERT_NE(at, std::string::npos) << rv785.output();
  // The firmware's release date, 01/25/91, where the machine keeps it.
  rv785.type("d F000:FFF5 8\r");
  at = rv785.wait_for("F000:FFF5  30 31 2F 32 35 2F 39 31", at);
  EXPECT_NE(at, std::string::npos) << rv785.output();
  rv785.type("\r");    // an empty command closes the pane, the machine runs on
  rv785.type("\x1d");  // Ctrl+] leaves
  EXPECT_EQ(rv785.finish(), 0) << rv785.output();
  EXPECT_NE(rv785.output().find("left; "), std::string::npos) << rv785.output();
}

}  // namespace
