#include "core/host_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace rv785 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOutputBuffer = 64 * 1024;
constexpr int kMostLinks = 40;  // as the kernel follows them

std::string error_text(int error) {
  return std::strerror(error);
}

std::string named(const std::string& what, const fs::path& path) {
  return what.empty() ? path.string() : what + " " + path.string();
}

// What a file that is not a regular one is, as a message says it.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Writes all of `bytes` to `fd`. A pipe or socket whose reader has gone, and
// a file that meets the process's file-size limit, give EPIPE and EFBIG here
// instead of ending the process with SIGPIPE or SIGXFSZ: both signals are held
// for the write and, if the write raised one, taken back. Returns 0 or errno.
int write_fully(int fd, const uint8_t* bytes, size_t size) {
  sigset_t write_signals, old_mask, pending;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  sigpending(&pending);
  const bool pipe_pending = sigismember(&pending, SIGPIPE) == 1;
  const bool size_pending = sigismember(&pending, SIGXFSZ) == 1;
  pthread_sigmask(SIG_BLOCK, &write_signals, &old_mask);
  int error = 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  auto take_back = [](int signal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    const timespec no_wait{};
    while (sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  };
  if (error == EPIPE && !pipe_pending) take_back(SIGPIPE);
  if (error == EFBIG && !size_pending) take_back(SIGXFSZ);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return error;
}

// The descriptor of this process that a path of its descriptor folder
// stands for: /dev/stdout is a link to /proc/self/fd/1, whose own "link" is
// no path to find the file by again (a pipe's "pipe:[1234]") but the open
// file itself.
std::optional<int> own_descriptor(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::error_code ec;
  const fs::path folder =
      fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  if (ec || folder.filename() != "fd") return std::nullopt;
  const fs::path process = fs::path("/proc") / std::to_string(::getpid());
  // /proc/self/fd is /proc/PID/fd; /proc/thread-self/fd is /proc/PID/task/TID/fd.
  if (folder.parent_path() != process && folder.parent_path().parent_path() != process / "task")
    return std::nullopt;
  return std::stoi(name);
}

// Where a link chain ends: the path itself when it is no link, or the
// descriptor of this process it leads to.
struct LinkEnd {
  fs::path path;
  std::optional<int> descriptor;
};

LinkEnd follow_links(const fs::path& path, const std::string& name) {
  fs::path p = path;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    if (const std::optional<int> fd = own_descriptor(p)) return {p, fd};
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {p, std::nullopt};
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    while ((n = ::readlink(p.c_str(), target.data(), target.size())) ==
           static_cast<ssize_t>(target.size()))
      target.resize(target.size() * 2);
    if (n < 0) throw HostFileError("cannot write " + name + ": " + error_text(errno));
    target.resize(static_cast<size_t>(n));
    const fs::path next(target);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  throw HostFileError("cannot write " + name + ": too many levels of symbolic links");
}

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t x = (static_cast<uint64_t>(::getpid()) << 40) ^ now ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 29;
  char text[17];
  std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(x & 0xFFFFFFFFull));
  return text;
}

// A stream socket's listener, written to as a file is.
int connect_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

bool InputLimits::allows(uint64_t size) const {
  if (!sizes.empty()) return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
  return size >= min_bytes && size <= max_bytes;
}

uint64_t InputLimits::largest() const {
  return sizes.empty() ? max_bytes : *std::max_element(sizes.begin(), sizes.end());
}

std::string InputLimits::expected() const {
  if (!sizes_text.empty()) return sizes_text;
  if (!sizes.empty()) {
    std::string text;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (i > 0) text += i + 1 == sizes.size() ? " or " : ", ";
      text += std::to_string(sizes[i]);
    }
    return text + " bytes";
  }
  if (min_bytes == max_bytes) return std::to_string(max_bytes) + " bytes";
  if (min_bytes == 0) return "at most " + std::to_string(max_bytes) + " bytes";
  return std::to_string(min_bytes) + " to " + std::to_string(max_bytes) + " bytes";
}

InputFile::InputFile(const fs::path& path, const InputLimits& limits, Access access)
    : name_(named(limits.what, path)), limits_(limits) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw HostFileError(name_ + " does not exist");
    throw HostFileError("cannot open " + name_ + ": " + error_text(errno));
  }
  const std::string wanted = limits.stream ? "a regular file or a named pipe" : "a regular file";
  // Only a regular file, or a pipe the reader takes, is opened at all: a
  // device is never touched.
  if (S_ISDIR(st.st_mode)) throw HostFileError(name_ + " is a directory, not " + wanted);
  const bool pipe = S_ISFIFO(st.st_mode) && limits.stream;
  if (!S_ISREG(st.st_mode) && !pipe)
    throw HostFileError(name_ + " is " + kind_of(st.st_mode) + ", not " + wanted);
  // A pipe's open waits for its writer; a regular file's never blocks, and
  // O_NONBLOCK keeps it so should the path change to something else meanwhile.
  int flags = (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC;
  if (!pipe) flags |= O_NONBLOCK;
  do {
    fd_ = ::open(path.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw HostFileError("cannot open " + name_ + ": " + error_text(errno));
  if (::fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || (pipe && S_ISFIFO(st.st_mode)))) {
    const std::string kind = kind_of(st.st_mode);
    ::close(fd_);
    throw HostFileError(name_ + " is " + kind + ", not " + wanted);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  stream_ = pipe;
  if (!stream_) {
    size_ = static_cast<uint64_t>(st.st_size);
    if (!limits_.allows(size_)) {
      ::close(fd_);
      throw HostFileError(name_ + " has " + std::to_string(size_) + " bytes; expected " +
                          limits_.expected());
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : name_(std::move(other.name_)),
      limits_(std::move(other.limits_)),
      fd_(std::exchange(other.fd_, -1)),
      stream_(other.stream_),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_) {}

std::vector<uint8_t> InputFile::read_all() {
  // One byte past the largest size allowed tells a pipe (or a file grown
  // since it was opened) that holds too much.
  const uint64_t largest = limits_.largest();
  const uint64_t cap = largest == std::numeric_limits<uint64_t>::max() ? largest : largest + 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(stream_ ? std::min<uint64_t>(cap, 1 << 16) : size_));
  uint8_t chunk[1 << 16];
  while (bytes.size() < cap) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, cap - bytes.size()));
    const ssize_t n = ::read(fd_, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostFileError("cannot read " + name_ + ": " + error_text(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() > largest)
    throw HostFileError(name_ + " holds more than " + std::to_string(largest) +
                        " bytes; expected " + limits_.expected());
  if (!limits_.allows(bytes.size()))
    throw HostFileError(name_ + " has " + std::to_string(bytes.size()) + " bytes; expected " +
                        limits_.expected());
  return bytes;
}

int InputFile::release() {
  return std::exchange(fd_, -1);
}

std::vector<uint8_t> read_input(const fs::path& path, const InputLimits& limits) {
  return InputFile(path, limits).read_all();
}

std::string read_input_text(const fs::path& path, const InputLimits& limits) {
  const std::vector<uint8_t> bytes = read_input(path, limits);
  return std::string(bytes.begin(), bytes.end());
}

OutputFile::OutputFile(const fs::path& path, std::string what, Mode mode)
    : path_(path), name_(named(what, path)) {
  const LinkEnd end = follow_links(path_, name_);
  target_ = end.path;
  struct stat st {};
  if (end.descriptor) {
    // Written where the descriptor stands, after what the process wrote there.
    fd_ = ::fcntl(*end.descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw HostFileError("cannot write " + name_ + ": " + error_text(errno));
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw HostFileError(name_ + " is a directory");
    }
    buffer_.reserve(kOutputBuffer);
    return;
  }
  const bool exists = ::lstat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    throw HostFileError("cannot write " + name_ + ": " + error_text(errno));
  if (exists && S_ISDIR(st.st_mode)) throw HostFileError(name_ + " is a directory");
  regular_ = !exists || S_ISREG(st.st_mode);
  const fs::path folder = target_.parent_path();
  auto cannot = [&](int error) {
    if (error == ENOENT)
      throw HostFileError("cannot write " + name_ + ": the folder " +
                          (folder.empty() ? std::string(".") : folder.string()) +
                          " does not exist");
    throw HostFileError("cannot write " + name_ + ": " + error_text(error));
  };
  // A file its owner keeps from being written is not replaced behind its back.
  if (exists && regular_ && ::access(target_.c_str(), W_OK) != 0) cannot(errno);
  if (regular_ && mode == Mode::kReplace) {
    // The name stays within the longest a folder takes, whatever the target's.
    const std::string base = target_.filename().string().substr(0, 200);
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_ = folder / (base + "." + unique_suffix() + ".tmp");
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        const int error = errno;
        temp_.clear();
        cannot(error);
      }
    }
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(fd_, st.st_mode & 07777);
  } else if (exists && S_ISSOCK(st.st_mode)) {
    fd_ = connect_socket(target_);
    if (fd_ < 0) cannot(errno);
  } else {
    // In place: a device or pipe as it is, a regular file emptied. A pipe's
    // open waits for its reader; a signal gives that wait up (SIGINT and
    // SIGTERM ending a run that nothing reads).
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular_ ? O_CREAT | O_TRUNC : 0);
    const bool pipe = exists && S_ISFIFO(st.st_mode);
    do {
      fd_ = ::open(target_.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR && !pipe);
    if (fd_ < 0 && errno == EINTR)
      throw HostFileError("cannot write " + name_ +
                          ": a signal came while it waited for the pipe's reader");
    if (fd_ < 0) cannot(errno);
  }
  buffer_.reserve(kOutputBuffer);
}

OutputFile::~OutputFile() {
  if (!committed_ && failure_.empty() && temp_.empty() && regular_ && fd_ >= 0) {
    // A file written in place keeps what was written, even unfinished.
    try {
      flush();
    } catch (const HostFileError&) {
    }
  }
  discard();
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void OutputFile::fail(const std::string& cause) {
  discard();
  failure_ = "cannot write " + name_ + ": " + cause;
  throw HostFileError(failure_);
}

void OutputFile::write(std::span<const uint8_t> bytes) {
  if (!failure_.empty()) throw HostFileError(failure_);
  if (committed_) throw HostFileError("cannot write " + name_ + ": already closed");
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() > kOutputBuffer) {
    flush();
    if (bytes.size() >= kOutputBuffer) {
      if (const int error = write_fully(fd_, bytes.data(), bytes.size())) fail(error_text(error));
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::write(std::string_view text) {
  write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void OutputFile::flush() {
  if (!failure_.empty()) throw HostFileError(failure_);
  if (buffer_.empty() || fd_ < 0) return;
  const int error = write_fully(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (error) fail(error_text(error));
}

void OutputFile::commit() {
  if (committed_) return;
  flush();
  if (regular_ && ::fsync(fd_) != 0) fail(error_text(errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) fail(error_text(errno));
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(error_text(errno));
    temp_.clear();
    // The rename itself lasts once the folder is synced.
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      const bool synced = ::fsync(dir) == 0 || errno == EINVAL || errno == ENOTSUP;
      const int error = errno;
      ::close(dir);
      if (!synced) fail("syncing the folder " + folder.string() + ": " + error_text(error));
    }
  }
  committed_ = true;
}

void write_output(const fs::path& path, std::span<const uint8_t> bytes, const std::string& what) {
  OutputFile out(path, what);
  out.write(bytes);
  out.commit();
}

void write_output(const fs::path& path, std::string_view text, const std::string& what) {
  write_output(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), what);
}

}  // namespace rv785
