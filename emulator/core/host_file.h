// The files a user names on the command line or in a configuration, read and
// written so that none is lost, replaced by mistake or read without bound.
//
// Reading: an input is opened once and checked to be a regular file (or a
// named pipe, where the reader takes a stream) of a size its format allows
// before a byte is read; a pipe is read no further than that bound.
//
// Writing: a regular file is replaced whole or not at all (a temporary file in
// the same folder, synced, renamed over it, the folder synced); a symbolic link
// is followed and its target replaced so, the link kept; a link into the
// process's own descriptors (/dev/stdout, /dev/fd/N) writes to that
// descriptor where it stands; a device, named pipe or socket is written in
// place (a signal gives up the wait for a pipe's reader); a directory is
// refused. Every write, the sync and the close are checked.
//
// Every failure is a HostFileError of one line naming the file and the cause;
// a pipe whose reader has gone and a full file-size limit are such failures,
// not the end of the process (SIGPIPE and SIGXFSZ are held while writing).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rv785 {

class HostFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a reader accepts. `what` names the file in messages ("ROM image" gives
// "ROM image PATH has ..."); the size is one of `sizes` or, when that list is
// empty, from `min_bytes` to `max_bytes`.
struct InputLimits {
  std::string what{};
  std::vector<uint64_t> sizes{};
  uint64_t min_bytes = 0;
  uint64_t max_bytes = 0;
  std::string sizes_text{};  // the sizes as messages say them; made from the above when empty
  bool stream = false;       // a named pipe is read as the file

  bool allows(uint64_t size) const;
  uint64_t largest() const;
  std::string expected() const;  // "65536 or 131072 bytes", "at most 1048576 bytes" ...
};

// An input opened and checked; a regular file's size is known to fit before
// anything is read.
class InputFile {
 public:
  enum class Access { kRead, kReadWrite };

  InputFile(const std::filesystem::path& path, const InputLimits& limits,
            Access access = Access::kRead);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  bool is_stream() const { return stream_; }
  uint64_t size() const { return size_; }            // of a regular file, when opened
  const std::string& name() const { return name_; }  // "ROM image PATH"
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // The whole contents, within the limits; throws when they are broken or a
  // read fails.
  std::vector<uint8_t> read_all();
  // Gives the descriptor to the caller, who closes it.
  int release();

 private:
  std::string name_;
  InputLimits limits_;
  int fd_ = -1;
  bool stream_ = false;
  uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

std::vector<uint8_t> read_input(const std::filesystem::path& path, const InputLimits& limits);
std::string read_input_text(const std::filesystem::path& path, const InputLimits& limits);

// An output being written. Writes are buffered; flush() hands them to the
// file. A regular file (or the one a link leads to) is written to a temporary
// file beside it that commit() renames into place, so readers see the old
// contents or the whole new ones; an output dropped without commit() leaves the
// previous file as it was and no temporary file. `Mode::kInPlace` writes a
// regular file itself, emptied first, for outputs that must hold what was
// written so far at every moment (a printer's paper). Anything else but a
// directory is always written in place.
class OutputFile {
 public:
  enum class Mode { kReplace, kInPlace };

  OutputFile(const std::filesystem::path& path, std::string what, Mode mode = Mode::kReplace);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::span<const uint8_t> bytes);
  void write(std::string_view text);
  void flush();
  // The output is complete: synced, closed and, for a replaced file, renamed
  // into place. Throws, with the previous file kept, when any step fails.
  void commit();

  uint64_t bytes_written() const { return written_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }  // "report file PATH"

 private:
  [[noreturn]] void fail(const std::string& cause);
  void discard();

  std::filesystem::path path_;    // as given
  std::filesystem::path target_;  // where the links lead
  std::filesystem::path temp_;    // empty when written in place
  std::string name_;
  int fd_ = -1;
  bool regular_ = false;
  bool committed_ = false;
  std::string failure_;  // once a step failed: its message, thrown again by later calls
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

// A whole output at once, as OutputFile writes it.
void write_output(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                  const std::string& what);
void write_output(const std::filesystem::path& path, std::string_view text,
                  const std::string& what);

}  // namespace rv785
