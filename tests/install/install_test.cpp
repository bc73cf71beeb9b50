// The product installed with cmake --install into a scratch prefix: its files
// and nothing else, the installed rv785 run from an empty folder with the
// build folder out of reach, the manual pages and the bash completions of the
// four commands; and a configuration without the shared test data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_command.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using rv785::test::CommandResult;
using rv785::test::run_command;
using rv785::test::shell_quoted;
using rv785::test::StandardError;

// Drives the finished build from outside through shell commands and holds what comes back against
// exact expectations. install_into runs CMake's install step into a scratch prefix, and two tests
// build on it: one compares the resulting file set, the other runs the installed rv785 while an
// empty folder is mounted over the build. The manual page and completion tests read the build's
// own output folders instead, and the last test configures a fresh build folder of its own. The
// paths come from macros that must be defined when this is compiled, and the build they name must
// be finished.
const fs::path kSource = RV785_SOURCE_DIR;
const fs::path kBuild = RV785_BUILD_DIR;
const fs::path kPages = RV785_MANUAL_PAGE_DIR;
const fs::path kCompletions = RV785_COMPLETION_DIR;
const char* const kCommands[] = {"rv785", "rv785-bootserver", "rampatch", "rv785-cputest"};

// Returns the prefix even when the install fails: gtest's ASSERT macros need a function that
// returns void, so the failure is recorded with EXPECT and the caller carries on.
fs::path install_into(const fs::path& prefix) {
  const CommandResult r = run_command(shell_quoted(RV785_CMAKE) + " --install " +
                                      shell_quoted(kBuild.string()) + " --prefix " +
                                      shell_quoted(prefix.string()));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return prefix;
}

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  // Paths come out relative to root, such as bin/rv785. Directories are skipped, so an empty one
  // does not show in the set. The iterator throws if root does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  return files;
}

TEST(Install, IntoAPrefixPutsTheProductInPlaceAndNothingElse) {
  const fs::path prefix = install_into(rv785::test::scratch_dir("rv785-install") / "prefix");
  std::set<std::string> expected = {
      "bin/rv785",
      "bin/rv785-bootserver",
      "bin/rampatch",
      "bin/rv785-cputest",
      "share/rv785/RAMPATCH.EXE",
      "share/rv785/bios.bin",
      "share/rv785/bios.map",
      "share/rv785/bios-1.01.bin",
      "share/rv785/bios-1.01.map",
      "share/rv785/system-rom.bin",
      "share/rv785/system-rom-1.01.bin",
      "share/rv785/bios.elf",
      "share/rv785/bios-1.01.elf",
      "share/rv785/RAMPATCH.elf",
      "share/lintian/overrides/rv785",
      "share/doc/rv785/README.md",
      "share/doc/rv785/copyright",
  };
  for (const char* command : kCommands) {
    expected.insert(std::string("share/man/man1/") + command + ".1");
    expected.insert(std::string("share/bash-completion/completions/") + command);
  }
  // Every document and its pictures; the update diskette where the build made
  // it.
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "docs")) {
    // The first path component decides what is left out: man/x.md is skipped, while pictures/x.png
    // is expected as share/doc/rv785/pictures/x.png, with its subfolder kept.
    const fs::path relative = fs::relative(entry.path(), kSource / "docs");
    if (entry.is_regular_file() && *relative.begin() != "man" &&
        (relative.extension() == ".md" || relative.extension() == ".png"))
      expected.insert("share/doc/rv785/" + relative.string());
  }
  if (fs::exists(kBuild / "update-diskette.img")) expected.insert("share/rv785/update-diskette.img");
  // Comparing whole sets fails both on a missing file and on an extra one, so a newly installed
  // file must be added to the expected set.
  EXPECT_EQ(files_under(prefix), expected);
  for (const char* command : kCommands) {
    // The execute bit for others is the one checked, since an installed command has to run for
    // users who are neither its owner nor in its group.
    const auto perms = fs::status(prefix / "bin" / command).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << command;
  }
}

// Runs a shell command line in a mount namespace of its own, with `empty`
// mounted over the build folder: the build is out of its reach.
CommandResult run_without_the_build(const std::string& line, const fs::path& empty) {
  // Passing the line through a script file spares it a second level of quoting inside the sh -c
  // string. The temporary stream closes at the end of its statement, so the file is complete
  // before the shell reads it. It lies beside the empty folder, and each call overwrites it.
  const fs::path script = empty.parent_path() / "command.sh";
  std::ofstream(script) << line << "\n";
  // The word sh after the quoted string becomes $0, so $1 is the empty folder, $2 the build folder
  // and $3 the script. The bind mount lives only in the new namespace and goes away with it, so
  // nothing needs unmounting. Because of exec, the exit code is the script's own.
  return run_command("unshare --mount sh -c 'mount --bind \"$1\" \"$2\" && exec sh \"$3\"' sh " +
                         shell_quoted(empty.string()) + " " + shell_quoted(kBuild.string()) + " " +
                         shell_quoted(script.string()),
                     StandardError::kApart);
}

TEST(Install, TheInstalledCommandBootsADisketteWithoutTheBuildTree) {
  // Probes with a command that does nothing else, so a host that refuses mount namespaces skips
  // the test instead of failing it.
  if (run_command("unshare --mount true").exit_code != 0)
    GTEST_SKIP() << "no mount namespace here (unshare --mount needs root)";
  const fs::path dir = rv785::test::scratch_dir("rv785-installed");
  const fs::path prefix = install_into(dir / "prefix");
  const fs::path empty = dir / "empty";
  const fs::path work = dir / "work";
  fs::create_directories(empty);
  fs::create_directories(work);
  const fs::path freedos = fs::path(RV785_SHARED_DIR) / "freedos" / "freedos.boot.disk.1.4MB.img";
  ASSERT_TRUE(fs::exists(freedos)) << freedos << " is missing: the shared test data is needed";
  // The copy goes beside the work folder, not into it: the command reaches it as ../freedos.img,
  // and the work folder stays empty for the last check.
  fs::copy_file(freedos, dir / "freedos.img");
  const std::string rv785 = shell_quoted((prefix / "bin" / "rv785").string());
  const std::string in_work = "cd " + shell_quoted(work.string()) + " && ";

  // Out of reach indeed: the build's own rv785 is not there for the command.
  const CommandResult hidden = run_without_the_build(
      "test -e " + shell_quoted((kBuild / "bin" / "rv785").string()), empty);
  EXPECT_NE(hidden.exit_code, 0) << "the build folder is still in reach";

  const CommandResult version = run_without_the_build(in_work + rv785 + " --version", empty);
  EXPECT_EQ(version.exit_code, 0) << version.err;
  // The newline is part of the match, so a longer version that merely begins with the same digits
  // does not pass.
  EXPECT_TRUE(version.out.starts_with("rv785 " RV785_VERSION "\n")) << version.out;
  EXPECT_NE(version.out.find("built-in ROM system: firmware 1.02 of 01/25/91"), std::string::npos)
      << version.out;
  EXPECT_NE(version.out.find("built-in ROM factory: firmware 1.01 of 01/25/91"), std::string::npos)
      << version.out;

  // After C++ escaping the prompt reads A:\> and the single quotes keep the shell from taking the
  // backslash as an escape and > as a redirection.
  const CommandResult boot = run_without_the_build(
      in_work + rv785 + " run --fda ../freedos.img --until 'A:\\>'", empty);
  EXPECT_EQ(boot.exit_code, 0) << boot.out << boot.err;
  EXPECT_NE(boot.out.find("the final step was met;"), std::string::npos) << boot.out;
  // The system ROM's memory disk answers as drive 80h with an empty
  // partition table: FreeDOS finds nothing to complain about.
  EXPECT_EQ(boot.out.find("illegal partition table"), std::string::npos) << boot.out;
  EXPECT_EQ(boot.err, "");
  EXPECT_TRUE(fs::is_empty(work)) << "the run left files in its folder";
}

std::string rendered(const fs::path& page, std::string* warnings = nullptr) {
  // A fixed width keeps line breaks independent of the terminal the tests run in. Standard error
  // is kept apart so that warnings do not mix with the page text that callers search.
  const CommandResult r = run_command(
      "MANWIDTH=100 man --warnings -l " + shell_quoted(page.string()), StandardError::kApart);
  EXPECT_EQ(r.exit_code, 0) << page << "\n" << r.err;
  if (warnings) *warnings = r.err;
  return r.out;
}

TEST(Install, ManualPagesRenderWithoutAWarning) {
  for (const char* command : kCommands) {
    const fs::path page = kPages / (std::string(command) + ".1");
    // With -z groff formats the page but prints none of it, so whatever appears in the merged
    // output is a diagnostic, and the output must be empty.
    const CommandResult lint =
        run_command("groff -ww -man -z " + shell_quoted(page.string()), StandardError::kMerged);
    EXPECT_EQ(lint.exit_code, 0) << command;
    EXPECT_EQ(lint.out, "") << command;
    std::string warnings;
    const std::string text = rendered(page, &warnings);
    EXPECT_EQ(warnings, "") << command;
    // The newlines on both sides require the heading to stand alone on an unindented line; the
    // same word inside a sentence does not count.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(text.find(std::string("\n").append(section).append("\n")), std::string::npos)
          << command << " has no " << section;
    EXPECT_NE(text.find(std::string(command) + " " RV785_VERSION), std::string::npos)
        << command << ": the page does not show the version";
  }
}

// Strips leading spaces only; a line that is empty or all spaces gives an empty string.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first);
}

// Each option `rv785 run --help` lists heads an entry of the page's "rv785
// run" part.
TEST(Install, EveryOptionOfRunsHelpIsInTheManualPage) {
  const CommandResult help = run_command(shell_quoted(RV785_COMMAND) + " run --help");
  ASSERT_EQ(help.exit_code, 0) << help.out;
  // Exactly two spaces must come before the first dash, so the more deeply indented continuation
  // lines of a description do not match. Group 2 is the long name: a line beginning "  -h,--help"
  // yields --help.
  const std::regex option_line("^  (-[A-Za-z],)?(--[a-z0-9-]+)( .*)?$");
  std::vector<std::string> options;
  std::istringstream in(help.out);
  for (std::string line; std::getline(in, line);)
    if (std::smatch m; std::regex_match(line, m, option_line)) options.push_back(m[2].str());
  // Guards against an empty pass: if the layout of --help changed and the pattern matched nothing,
  // the loop below would have nothing to check.
  ASSERT_GT(options.size(), 20u) << "the options were not found in --help:\n" << help.out;
  const std::string text = rendered(kPages / "rv785.1");
  const size_t run = text.find("\n   rv785 run\n");
  // The bench heading marks the end of the run part, so it has to follow the run heading in the
  // page for the slice to be right.
  const size_t bench = text.find("\n   rv785 bench\n");
  ASSERT_NE(run, std::string::npos) << text;
  ASSERT_NE(bench, std::string::npos) << text;
  std::vector<std::string> heads;
  std::istringstream part(text.substr(run, bench - run));
  // The added space lets one test cover both an option alone on its line and one followed by a
  // value. It also stops --fd from matching --fda.
  for (std::string line; std::getline(part, line);) heads.push_back(trimmed(line) + " ");
  for (const std::string& name : options) {
    const bool found = std::any_of(heads.begin(), heads.end(), [&](const std::string& head) {
      return head.starts_with(name + " ") || head.starts_with("-h, " + name + " ");
    });
    EXPECT_TRUE(found) << name << " heads no entry of the page's rv785 run";
  }
}

TEST(Install, BashCompletionsOfTheCommands) {
  const fs::path folder = rv785::test::scratch_dir("rv785-completions");
  // This file and the tests folder are the only names here, so the file name completions below
  // have a known answer.
  std::ofstream(folder / "a.img") << "x";
  fs::create_directories(folder / "tests");
  struct Case {
    const char* command;
    // The command line split as bash splits it, the last word being the one under completion; an
    // empty last word means nothing is typed yet. Bash breaks words at the equals sign, so --rom=f
    // arrives as three words.
    std::vector<std::string> words;
    // The exact output, one candidate per line, order included; an empty string means that nothing
    // may be offered.
    const char* offered;
  } const cases[] = {
      {"rv785", {"rv785", ""}, "bench\nrun\n"},
      {"rv785", {"rv785", "--v"}, "--version\n"},
      {"rv785", {"rv785", "run", "--r"}, "--record\n--replay\n--report\n--rom\n"},
      {"rv785", {"rv785", "run", "--rom", ""}, "a.img\nfactory\nsystem\ntests\n"},
      {"rv785", {"rv785", "run", "--rom", "=", "f"}, "factory\n"},
      {"rv785", {"rv785", "run", "--fda", "a"}, "a.img\n"},
      {"rv785", {"rv785", "run", "--time-limit", ""}, ""},
      {"rv785", {"rv785", "run", "--rom", "factory", "--fd"}, "--fda\n--fdb\n"},
      {"rv785", {"rv785", "bench", "--"}, "--help\n--time-limit\n"},
      {"rampatch", {"rampatch", ""}, "apply\nbuild\ninfo\n"},
      {"rampatch", {"rampatch", "build", "-o", "a"}, "a.img\n"},
      {"rv785-bootserver", {"rv785-bootserver", "--listen", "127.0.0.1:0", "a"}, "a.img\n"},
      {"rv785-cputest", {"rv785-cputest", ""}, "tests\n"},
  };
  for (const Case& c : cases) {
    // The script's function: _rv785_bootserver for rv785-bootserver.
    std::string function = "_";
    function += c.command;
    std::replace(function.begin(), function.end(), '-', '_');
    std::string line = "cd " + shell_quoted(folder.string()) + " && bash " +
                       shell_quoted(std::string(RV785_FIXTURES) + "/complete.sh") + " " +
                       shell_quoted((kCompletions / c.command).string()) + " " +
                       shell_quoted(function);
    std::string shown;
    for (const std::string& w : c.words) {
      line.append(" ").append(shell_quoted(w));
      // The brackets make an empty word visible in a failure message, as in [rv785][].
      shown.append("[").append(w).append("]");
    }
    const CommandResult r = run_command(line, StandardError::kApart);
    EXPECT_EQ(r.exit_code, 0) << shown << "\n" << r.err;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.out, c.offered) << shown;
  }
}

// Configured with the shared test data missing, the build says so in one
// line with the way to point it there, and the configuration succeeds.
TEST(Install, ConfiguringWithoutTheSharedDataSaysWhatIsMissing) {
  const fs::path dir = rv785::test::scratch_dir("rv785-configure");
  fs::create_directories(dir / "empty");
  // Pointing RV785_SHARED_DIR at an empty folder stands for missing data, and the separate -B
  // folder keeps the build under test untouched.
  const CommandResult r = run_command(
      shell_quoted(RV785_CMAKE) + " -S " + shell_quoted(kSource.string()) + " -B " +
          shell_quoted((dir / "build").string()) + " -G " + shell_quoted(RV785_CMAKE_GENERATOR) +
          " -DRV785_SHARED_DIR=" + shell_quoted((dir / "empty").string()),
      StandardError::kApart);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The whole of standard error is compared, so one further warning from the configuration fails
  // the test as well.
  EXPECT_EQ(r.err, "rv785: the shared test data is missing (freedos/freedos.boot.disk.1.4MB.img, "
                   "cputests/8086, cputests/80286 in " +
                       (dir / "empty").string() +
                       "): the update diskette is not built and the tests that need the data "
                       "fail; point the build at it with -DRV785_SHARED_DIR=FOLDER\n");
  fs::remove_all(dir);
}

}  // namespace
