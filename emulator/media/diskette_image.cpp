#include "media/diskette_image.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <optional>
#include <vector>

#include "core/host_file.h"

namespace rv785 {

namespace {

constexpr DisketteFormat kFormats[] = {
    DisketteFormat::k160K, DisketteFormat::k180K,  DisketteFormat::k320K, DisketteFormat::k360K,
    DisketteFormat::k720K, DisketteFormat::k1200K, DisketteFormat::k1440K};

std::string sizes_list() {
  std::string s;
  for (auto f : kFormats) {
    if (!s.empty()) s += ", ";
    s += std::to_string(geometry_of(f).bytes()) + " (" + std::string(format_name(f)) + ")";
  }
  return s;
}

bool write_all(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file, open and locked, and a copy of its bytes. Without snapshot mode
// a sector written goes to the file at once; in snapshot mode only into the
// copy, until commit().
class ImageFile final : public SectorBacking {
 public:
  ImageFile(std::string path, int fd, std::vector<uint8_t> bytes, bool read_only, bool snapshot)
      : path_(std::move(path)),
        fd_(fd),
        bytes_(std::move(bytes)),
        read_only_(read_only),
        snapshot_(snapshot) {}
  ~ImageFile() override {  // closing drops the lock
    ::close(fd_);
    if (writable_fd_ >= 0) ::close(writable_fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  void read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }
  bool write(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) return false;
    if (snapshot_) {
      changed_.insert(offset);
    } else if (!write_all(fd_, offset, bytes)) {
      return false;
    }
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    return true;
  }

  const std::string& name() const override { return path_; }
  std::string writes() const override {
    if (read_only_) return "read-only";
    if (!snapshot_) return "writes reach the image";
    return "snapshot, " + sectors(changed_.size()) + " not committed";
  }
  std::vector<std::string> commit() override {
    if (!snapshot_) return {path_ + ": writes reach the image at once: nothing to commit"};
    if (changed_.empty()) return {path_ + ": nothing to commit"};
    if (writable_fd_ < 0) {
      // Opened for reading only until now: the file is opened for writing,
      // and locked for it, only for a commit.
      const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return {path_ + ": not committed: " + std::strerror(errno)};
      writable_fd_ = fd;
    }
    // The shared lock of the reading descriptor becomes the writer's lock
    // for the commit, and a reader's again after it.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::flock(fd_, LOCK_SH | LOCK_NB);
      return {path_ + ": not committed: the image is in use by another emulator"};
    }
    size_t done = 0;
    std::string fault;
    for (auto it = changed_.begin(); it != changed_.end();) {
      if (!write_all(writable_fd_, *it, std::span(bytes_).subspan(*it, Diskette::kSectorBytes))) {
        fault = std::strerror(errno);
        break;
      }
      ++done;
      it = changed_.erase(it);
    }
    if (fault.empty() && ::fdatasync(writable_fd_) != 0) fault = std::strerror(errno);
    ::flock(fd_, LOCK_SH | LOCK_NB);
    if (!fault.empty())
      return {path_ + ": " + sectors(done) + " committed, then: " + fault + "; " +
              sectors(changed_.size()) + " not committed"};
    return {path_ + ": " + sectors(done) + " committed"};
  }
  std::vector<std::string> finish() override {
    if (!snapshot_ || changed_.empty()) return {};
    return {path_ + ": " + sectors(changed_.size()) +
            " written in snapshot mode and not committed: the image is unchanged"};
  }

 private:
  static std::string sectors(size_t n) {
    return std::to_string(n) + (n == 1 ? " sector" : " sectors");
  }

  std::string path_;
  int fd_;
  int writable_fd_ = -1;
  std::vector<uint8_t> bytes_;
  bool read_only_, snapshot_;
  std::set<uint64_t> changed_;  // offsets of the sectors written since the last commit
};

}  // namespace

OpenedDiskette open_image(const std::string& path, bool read_only, bool snapshot) {
  // In snapshot mode the file is only read until a commit: it is shared with
  // readers (a shared lock) and refused while another emulator writes it.
  const bool reads_only = read_only || snapshot;
  std::vector<uint64_t> sizes;
  for (auto f : kFormats) sizes.push_back(geometry_of(f).bytes());
  // Kind and size are checked before the file is locked or read.
  std::optional<InputFile> file;
  try {
    file.emplace(path,
                 InputLimits{.what = "diskette image",
                             .sizes = sizes,
                             .sizes_text = "one of the diskette formats " + sizes_list()},
                 reads_only ? InputFile::Access::kRead : InputFile::Access::kReadWrite);
  } catch (const HostFileError& e) {
    throw DisketteImageError(e.what());
  }
  const auto format = format_for_size(file->size());
  if (::flock(file->fd(), (reads_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
    throw DisketteImageError(
        errno == EWOULDBLOCK ? "diskette image " + path + " is in use by another emulator"
                             : "cannot lock diskette image " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  try {
    bytes = file->read_all();
  } catch (const HostFileError& e) {
    throw DisketteImageError(e.what());
  }
  return diskette_on(std::make_shared<ImageFile>(path, file->release(), std::move(bytes), read_only,
                                                 snapshot && !read_only),
                     *format, read_only);
}

std::shared_ptr<Diskette> open_diskette_image(const std::string& path, bool read_only) {
  return open_image(path, read_only, false).diskette;
}

}  // namespace rv785
