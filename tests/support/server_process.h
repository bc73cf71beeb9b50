// A host server (such as rv785-bootserver) run as a child process for a test,
// under timeout(1) so that it ends by itself even if the test does not get to
// stop it; its standard output is read line by line.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rv785::test {

class ServerProcess {
 public:
  // Starts `program` with `args`; it is ended (SIGTERM) when this goes.
  ServerProcess(const std::string& program, std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The next line it prints, waiting at most 5 s of host time (empty if none).
  std::string line();
  // The port of a "listening on 127.0.0.1:N" line, the next it prints (0 and a
  // test failure if the line says otherwise).
  uint16_t port();
  // Waits up to `seconds` of host time for it to end by itself: its exit
  // status, or -1 (and it is ended) when it did not.
  int wait(int seconds);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace rv785::test
