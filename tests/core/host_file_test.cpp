// The host files: inputs checked for kind and size before they are read,
// outputs replaced whole, links followed, devices and pipes written in place,
// and every failure one line naming the file with the old file kept.
#include "core/host_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_file_cases.h"
#include "support/scratch_dir.h"

namespace rv785 {
namespace {

namespace fs = std::filesystem;
using test::path_state;
using test::PathState;

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::scratch_dir("rv785-host-file"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// What an output case expects: the error's text (none: written), and what the
// path (and, for a link, its target) holds afterwards.
struct OutputCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;  // the path written to
  std::optional<std::string> error;                   // "%" stands for the path
  std::function<void(const fs::path& path)> check;
};

std::string with_path(std::string text, const fs::path& path) {
  const size_t at = text.find('%');
  if (at != std::string::npos) text.replace(at, 1, path.string());
  return text;
}

TEST_F(HostFileTest, OutputsReplaceFilesWholeFollowLinksAndWriteDevicesInPlace) {
  const std::string report = "the new contents\n";
  const OutputCase cases[] = {
      {"a new file", [](const fs::path& d) { return d / "new.txt"; }, std::nullopt,
       [&](const fs::path& p) { EXPECT_EQ(test::file_text(p), report); }},
      {"an old file keeps its permissions",
       [](const fs::path& d) {
         test::write_bytes(d / "old.txt", "old");
         fs::permissions(d / "old.txt", fs::perms(0640));
         return d / "old.txt";
       },
       std::nullopt,
       [&](const fs::path& p) {
         EXPECT_EQ(test::file_text(p), report);
         EXPECT_EQ(fs::status(p).permissions(), fs::perms(0640));
       }},
      {"a link: its target takes the contents, the link stays",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         test::write_bytes(d / "real" / "target.txt", "old");
         fs::create_symlink("real/target.txt", d / "link.txt");
         fs::create_symlink("link.txt", d / "link-to-link.txt");
         return d / "link-to-link.txt";
       },
       std::nullopt,
       [&](const fs::path& p) {
         EXPECT_EQ(fs::read_symlink(p), "link.txt");
         EXPECT_EQ(fs::read_symlink(p.parent_path() / "link.txt"), "real/target.txt");
         EXPECT_EQ(test::file_text(p.parent_path() / "real" / "target.txt"), report);
       }},
      {"a dangling link: its target is created",
       [](const fs::path& d) {
         fs::create_symlink("later.txt", d / "dangling.txt");
         return d / "dangling.txt";
       },
       std::nullopt,
       [&](const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_EQ(test::file_text(p.parent_path() / "later.txt"), report);
       }},
      {"a directory",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         return d / "folder";
       },
       "report % is a directory", [](const fs::path& p) { EXPECT_TRUE(fs::is_empty(p)); }},
      {"a missing folder", [](const fs::path& d) { return d / "none" / "r.txt"; },
       "cannot write report %: the folder " + std::string("%") + " does not exist",
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(p.parent_path())); }},
      {"the null device", [](const fs::path&) { return fs::path("/dev/null"); }, std::nullopt,
       [](const fs::path& p) { EXPECT_TRUE(fs::is_character_file(p)); }},
      {"a full device", [](const fs::path&) { return fs::path("/dev/full"); },
       "cannot write report %: " + std::string(std::strerror(ENOSPC)),
       [](const fs::path& p) { EXPECT_TRUE(fs::is_character_file(p)); }},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make(dir_);
    try {
      write_output(path, report, "report");
      EXPECT_FALSE(c.error) << "written";
    } catch (const HostFileError& e) {
      ASSERT_TRUE(c.error) << e.what();
      std::string expected = with_path(*c.error, path);
      expected = with_path(expected, path.parent_path());
      EXPECT_EQ(std::string(e.what()), expected);
    }
    c.check(path);
    EXPECT_EQ(test::temporary_files(dir_), std::vector<fs::path>{});
  }
}

// A named pipe and a listening socket get the bytes as they are; neither is
// replaced by a file.
TEST_F(HostFileTest, APipeAndASocketAreWrittenInPlace) {
  const fs::path fifo = dir_ / "pipe";
  test::make_fifo(fifo);
  test::FifoPeer reader = test::FifoPeer::reader(fifo);
  write_output(fifo, std::string(100000, 'x'), "report");  // more than a pipe holds at once
  EXPECT_EQ(reader.received(), std::string(100000, 'x'));
  EXPECT_TRUE(fs::is_fifo(fifo));

  const fs::path socket_path = dir_ / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string received;
  std::thread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    char buf[256];
    for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) received.append(buf, size_t(n));
    ::close(peer);
  });
  write_output(socket_path, std::string("to the socket"), "report");
  server.join();
  ::close(listener);
  EXPECT_EQ(received, "to the socket");
  EXPECT_TRUE(fs::is_socket(socket_path));
}

// A pipe whose reader has gone is a write error of one line, not the end of
// the process (SIGPIPE keeps its default action here).
TEST_F(HostFileTest, APipeWithoutItsReaderIsAnErrorNotASignal) {
  const auto old_handler = std::signal(SIGPIPE, SIG_DFL);
  const fs::path fifo = dir_ / "pipe";
  test::make_fifo(fifo);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  OutputFile out(fifo, "trace");
  ::close(reader);
  out.write(std::string("lost"));
  try {
    out.commit();
    ADD_FAILURE() << "committed";
  } catch (const HostFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write trace " + fifo.string() + ": " + std::strerror(EPIPE));
  }
  EXPECT_THROW(out.write(std::string("more")), HostFileError) << "failed once, failed for good";
  std::signal(SIGPIPE, old_handler);
}

// A file system that takes no more (a file-size limit stands in for it, its
// signal held off), and
// an output dropped before it is complete: the old file stays as it was and
// no temporary file is left.
TEST_F(HostFileTest, AFailedOrUnfinishedOutputKeepsTheOldFile) {
  const fs::path path = dir_ / "state.sav";
  test::write_bytes(path, "the old state");
  const PathState before = path_state(path);

  // SIGXFSZ keeps its default action, which would end the process.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_DFL);
  const rlimit small{4096, old_limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    write_output(path, std::string(8192, 's'), "savestate");
    ADD_FAILURE() << "written past the limit";
  } catch (const HostFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write savestate " + path.string() + ": " + std::strerror(EFBIG));
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(path_state(path), before);
  EXPECT_EQ(test::temporary_files(dir_), std::vector<fs::path>{});

  {
    OutputFile out(path, "savestate");
    out.write(std::string(200000, 'n'));  // past the buffer: some of it reached the temporary file
    EXPECT_EQ(test::temporary_files(dir_).size(), 1u);
  }
  EXPECT_EQ(path_state(path), before);
  EXPECT_EQ(test::temporary_files(dir_), std::vector<fs::path>{});
}

// In place: a regular file is emptied and takes every byte as it is flushed
// (a printer's paper), without a temporary file.
TEST_F(HostFileTest, InPlaceWritesReachTheFileAtOnce) {
  const fs::path path = dir_ / "paper.prn";
  test::write_bytes(path, "yesterday's printout");
  OutputFile paper(path, "printer file", OutputFile::Mode::kInPlace);
  EXPECT_EQ(test::file_text(path), "");
  paper.write(std::string("AB"));
  paper.flush();
  EXPECT_EQ(test::file_text(path), "AB");
  EXPECT_EQ(test::temporary_files(dir_), std::vector<fs::path>{});
}

struct InputCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  InputLimits limits;
  std::optional<std::string> error;  // "%" stands for the path; none: read
  std::string bytes;                 // what is read
};

TEST_F(HostFileTest, InputsAreCheckedForKindAndSizeBeforeTheyAreRead) {
  const InputLimits rom{.what = "ROM image", .sizes = {16, 32}};
  const InputLimits stream{.what = "recording", .max_bytes = 8, .stream = true};
  auto file = [](const char* name, std::string bytes) {
    return [=](const fs::path& d) {
      test::write_bytes(d / name, bytes);
      return d / name;
    };
  };
  const InputCase cases[] = {
      {"a file of an allowed size", file("rom", std::string(16, 'r')), rom, std::nullopt,
       std::string(16, 'r')},
      {"a link to one",
       [](const fs::path& d) {
         test::write_bytes(d / "real", std::string(32, 'l'));
         fs::create_symlink("real", d / "link");
         return d / "link";
       },
       rom, std::nullopt, std::string(32, 'l')},
      {"another size", file("short", "abc"), rom,
       "ROM image % has 3 bytes; expected 16 or 32 bytes", ""},
      {"a 4 GB file",
       [](const fs::path& d) {
         test::make_sparse_4gb(d / "big");
         return d / "big";
       },
       rom, "ROM image % has 4294967296 bytes; expected 16 or 32 bytes", ""},
      {"an endless device", [](const fs::path&) { return fs::path("/dev/zero"); }, rom,
       "ROM image % is a character device, not a regular file", ""},
      {"a directory", [](const fs::path& d) { return d; }, rom,
       "ROM image % is a directory, not a regular file", ""},
      {"nothing", [](const fs::path& d) { return d / "none"; }, rom, "ROM image % does not exist",
       ""},
      {"a pipe where a file is needed (never opened, so never waited on)",
       [](const fs::path& d) {
         test::make_fifo(d / "pipe");
         return d / "pipe";
       },
       rom, "ROM image % is a named pipe, not a regular file", ""},
      {"a file over the largest size", file("long", std::string(9, 'x')), stream,
       "recording % has 9 bytes; expected at most 8 bytes", ""},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make(dir_);
    try {
      EXPECT_EQ(read_input_text(path, c.limits), c.bytes);
      EXPECT_FALSE(c.error) << "read";
    } catch (const HostFileError& e) {
      ASSERT_TRUE(c.error) << e.what();
      EXPECT_EQ(std::string(e.what()), with_path(*c.error, path));
    }
  }
}

// A reader that takes a stream reads a pipe to its end, and no further than
// its bound.
TEST_F(HostFileTest, APipeIsReadAsAStreamUpToTheBound) {
  const InputLimits stream{.what = "recording", .max_bytes = 8, .stream = true};
  const fs::path fifo = dir_ / "pipe";
  test::make_fifo(fifo);
  {
    test::FifoPeer writer = test::FifoPeer::writer(fifo, "12345678");
    EXPECT_EQ(read_input_text(fifo, stream), "12345678");
  }
  test::FifoPeer writer = test::FifoPeer::writer(fifo, std::string(100000, 'z'));
  try {
    read_input_text(fifo, stream);
    ADD_FAILURE() << "read past the bound";
  } catch (const HostFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "recording " + fifo.string() + " holds more than 8 bytes; expected at most 8 bytes");
  }
}

}  // namespace
}  // namespace rv785
