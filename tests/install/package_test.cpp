// The Debian package `make package` makes: its name, its files under /usr,
// its dependencies, the rv785 it holds, and lintian's verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "support/host_command.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using rv785::test::CommandResult;
using rv785::test::run_command;
using rv785::test::shell_quoted;
using rv785::test::StandardError;

// Makes a Debian package from the finished build with CPack, then lists it, reads its control
// fields, unpacks it to run the rv785 inside and hands it to lintian. ASSERT guards the steps that
// later ones depend on, while EXPECT lets independent checks report together. trimmed_line drops
// the newlines that end a command's output, so that the text can go into a file name; for a string
// of newlines only, npos + 1 wraps to 0 and the result is empty.
std::string trimmed_line(const std::string& s) {
  return s.substr(0, s.find_last_not_of("\n") + 1);
}

TEST(Package, TheDebianPackageHoldsTheProductAndPassesLintian) {
  const CommandResult lintian = run_command("command -v lintian");
  ASSERT_EQ(lintian.exit_code, 0) << "lintian is missing: make bootstrap installs it";
  const fs::path dir = rv785::test::scratch_dir("rv785-package");
  const CommandResult made =
      run_command(shell_quoted(RV785_CPACK) + " -G DEB --config " +
                  shell_quoted(std::string(RV785_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                  shell_quoted(dir.string()));
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::string arch = trimmed_line(run_command("dpkg --print-architecture").out);
  // The architecture is asked of dpkg because it is part of the file name: on a host that answers
  // amd64 the name ends in _amd64.deb.
  const fs::path deb = dir / ("rv785_" RV785_VERSION "_" + arch + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << deb << " was not made:\n" << made.out;
  const std::string package = shell_quoted(deb.string());

  const CommandResult contents = run_command("dpkg-deb -c " + package, StandardError::kApart);
  ASSERT_EQ(contents.exit_code, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream listing(contents.out);
  // The path is the last field of a listing line, so the text after the last blank is kept.
  // Directories are listed too.
  for (std::string line; std::getline(listing, line);)
    files.insert(line.substr(line.rfind(' ') + 1));
  for (const char* command : {"rv785", "rv785-bootserver", "rampatch", "rv785-cputest"}) {
    // The manual pages are expected compressed here, with .gz added, unlike those of a plain cmake
    // --install.
    for (const std::string& file :
         {"./usr/bin/" + std::string(command), "./usr/share/man/man1/" + std::string(command) + ".1.gz",
          "./usr/share/bash-completion/completions/" + std::string(command)})
      EXPECT_EQ(files.count(file), 1u) << file << " is not in the package";
  }
  for (const char* file :
       {"./usr/share/rv785/RAMPATCH.EXE", "./usr/share/rv785/system-rom.bin",
        "./usr/share/rv785/bios.map", "./usr/share/doc/rv785/copyright",
        "./usr/share/doc/rv785/changelog.gz", "./usr/share/doc/rv785/user-guide.md"})
    EXPECT_EQ(files.count(file), 1u) << file << " is not in the package";
  // FreeDOS's licence terms are not met by the package: no diskette.
  EXPECT_EQ(files.count("./usr/share/rv785/update-diskette.img"), 0u);
  for (const std::string& file : files)
    EXPECT_TRUE(file.starts_with("./usr/")) << file << " lies outside /usr";

  // The libraries the commands link, found by dpkg-shlibdeps, and the
  // console fonts the window draws with.
  const CommandResult depends = run_command("dpkg-deb -f " + package + " Depends");
  EXPECT_EQ(depends.exit_code, 0);
  // The trailing blank ends the package name, where a version requirement follows: "libc6 "
  // matches "libc6 (>= ...)" but not libc6-dev. The last name has none, so it also matches without
  // a version.
  for (const char* library : {"libc6 ", "libstdc++6 ", "libsdl2-2.0-0 ", "libpng16-16 ",
                              "libncursesw6 ", "zlib1g ", "console-setup-linux"})
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
  const CommandResult description = run_command("dpkg-deb -f " + package + " Description");
  EXPECT_NE(description.out.find("RV785"), std::string::npos) << description.out;

  const fs::path root = dir / "root";
  // Extraction with -x only unpacks the files: it runs no maintainer scripts and registers nothing
  // with the host's dpkg.
  ASSERT_EQ(run_command("dpkg-deb -x " + package + " " + shell_quoted(root.string())).exit_code, 0);
  // The relative path picks the unpacked binary, so an rv785 installed on the host cannot answer
  // in its place.
  const CommandResult version = run_command(
      "cd " + shell_quoted(root.string()) + " && usr/bin/rv785 --version", StandardError::kApart);
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("rv785 " RV785_VERSION "\n")) << version.out;

  // No error; the warnings, if any, are shown in the test's output.
  const CommandResult verdict = run_command("lintian " + package, StandardError::kApart);
  std::cout << "lintian:\n" << verdict.out;
  EXPECT_EQ(verdict.exit_code, 0) << verdict.out << verdict.err;
  // Lintian begins an error line with E: and a warning line with W: so this check lets warnings
  // through.
  EXPECT_EQ(verdict.out.find("E: "), std::string::npos) << verdict.out;
}

}  // namespace
