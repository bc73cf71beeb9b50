#include "host_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace rv785::test {

namespace {

std::string read_all(FILE* stream) {
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) text.append(buf, n);
  return text;
}

// A fresh file for the command's standard error, removed when the run ends.
class ErrorFile {
 public:
  ErrorFile() {
    std::string name = (std::filesystem::temp_directory_path() / "rv785_stderr_XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot create a file for standard error in " + name);
    close(fd);
    path_ = name;
  }
  ~ErrorFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ErrorFile(const ErrorFile&) = delete;
  ErrorFile& operator=(const ErrorFile&) = delete;

  const std::string& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

}  // namespace

CommandResult run_command(const std::string& command_line, StandardError standard_error) {
  std::optional<ErrorFile> err;
  std::string line = command_line;
  if (standard_error == StandardError::kMerged) {
    line += " 2>&1";
  } else {
    err.emplace();
    line += " 2>" + shell_quoted(err->path());
  }
  CommandResult r;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return r;
  r.out = read_all(pipe);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (err) r.err = err->text();
  return r;
}

std::string shell_quoted(std::string_view word) {
  if (word.find('\'') != std::string_view::npos) {
    throw std::invalid_argument("a single quote in a shell word: " + std::string(word));
  }
  std::string quoted(1, '\'');
  quoted.append(word);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace rv785::test
