#include "server_process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rv785::test {

ServerProcess::ServerProcess(const std::string& program, std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<std::string> all{"timeout", "60", program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("timeout", argv.data());
    _exit(127);
  }
  ::close(out[1]);
  out_ = out[0];
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ServerProcess::line() {
  std::string s;
  char c;
  while (true) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return s;
    s += c;
  }
}

uint16_t ServerProcess::port() {
  const std::string l = line();
  const auto colon = l.rfind(':');
  EXPECT_NE(l.find("listening on 127.0.0.1:"), std::string::npos) << l;
  return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(l.substr(colon + 1)));
}

int ServerProcess::wait(int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10'000);
  }
  return -1;
}

}  // namespace rv785::test
