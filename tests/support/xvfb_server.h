#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace rv785::test {

// Xvfb's path when it is installed (looked for along PATH).
inline std::optional<std::string> find_xvfb() {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= folders.size()) {
    size_t end = folders.find(':', from);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(from, end - from)) / "Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = end + 1;
  }
  return std::nullopt;
}

// A virtual X server of its own, on a display number Xvfb chooses itself
// (-displayfd), so that servers started side by side never share one; quiet,
// loopback only, and stopped with the object. Header-only, for the test
// programs that do not link the harness (the docs checker).
class XvfbServer {
 public:
  // `screen` as Xvfb takes it, e.g. "1600x1200x24".
  explicit XvfbServer(const char* screen) {
    const auto xvfb = find_xvfb();
    int fds[2];
    if (!xvfb || pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      if (FILE* null = std::fopen("/dev/null", "r+")) {
        dup2(fileno(null), 0);
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      if (c != ' ') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"; empty when Xvfb is not installed or did not start.
  const std::string& display() const { return display_; }
  // The environment words of a window command on this server, as a shell
  // takes them before the command: the display, and no leak check in a
  // sanitizer build, whose checker cannot attribute what the libraries behind
  // SDL and X (D-Bus, the GL drivers) keep once they are unloaded; the address
  // and undefined-behaviour checks stay. Other builds ignore ASAN_OPTIONS.
  std::string window_environment() const {
    return "DISPLAY=" + display_ + " ASAN_OPTIONS=detect_leaks=0";
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace rv785::test
