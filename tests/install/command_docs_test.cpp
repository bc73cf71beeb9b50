// The manual page and completion generators on a small command line of the
// test's own: the page's requests as man(7) has them, the page's markup, the
// completion's answers in bash, and the requests a command answers.
#include "clidocs/command_docs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_command.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using rv785::clidocs::CommandDocs;

const fs::path kFixtures = RV785_FIXTURES;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A command line with a subcommand of every kind of option: values from a
// set, a file, a folder, a number, a flag, a positional file.
struct Tool {
  CLI::App app{"tool: a command line for the tests"};
  std::string mode, input, out, file, first, second;
  int count = 0;
  bool quiet = false;
  const CommandDocs docs{"tool", "a tool for the tests", "9.8.7", {{"0", "done"}, {"1", "failed"}}};

  Tool() {
    app.require_subcommand(1);
    CLI::App* go = app.add_subcommand("go", "do the thing");
    go->add_option("--mode", mode, "how fast")->check(CLI::IsMember({"fast", "slow"}));
    go->add_option("-i,--input", input, "what to read")->type_name("FILE");
    go->add_option("--out", out, "where to write")->type_name("DIR");
    go->add_option("--count", count, "how often");
    go->add_flag("--quiet", quiet, "say nothing");
    go->add_option("file", file, "the file")->type_name("FILE");
    CLI::App* stop = app.add_subcommand("stop", "stop it");
    stop->add_option("first", first, "one file")->type_name("FILE");
    stop->add_option("second", second, "another file or a folder")->type_name("FILE:DIR");
  }
};

TEST(ManualPage, HoldsTheCommandLineAndThePagesSections) {
  const Tool tool;
  const fs::path markup = kFixtures / "tool.md";
  std::ostringstream page;
  rv785::clidocs::write_manual_page(tool.app, tool.docs, read_text(markup), markup.string(), page);
  const std::string expected =
      R"(.\" The manual page of tool, made from its command line by `tool --write-manual-page tool.md`.
.TH "TOOL" 1 "" "tool 9.8.7" "User Commands"
.SH NAME
tool \- a tool for the tests
.SH SYNOPSIS
\fBtool go\fR [\fIOPTIONS\fR] [\fIfile\fR]
.br
\fBtool stop\fR [\fIOPTIONS\fR] [\fIfirst\fR] [\fIsecond\fR]
.SH DESCRIPTION
.PP
\fB\%tool go\fR does the thing, with \fB\%\-\-mode\fR.
.SH OPTIONS
.TP
\fB\-h\fR, \fB\-\-help\fR
Print this help message and exit
.SH COMMANDS
.SS "tool go"
do the thing
.TP
\fIfile\fR
the file
.TP
\fB\-h\fR, \fB\-\-help\fR
Print this help message and exit
.TP
\fB\-\-mode\fR \fITEXT:{fast,slow}\fR
how fast
.TP
\fB\-i\fR, \fB\-\-input\fR \fIFILE\fR
what to read
.TP
\fB\-\-out\fR \fIDIR\fR
where to write
.TP
\fB\-\-count\fR \fIINT\fR
how often
.TP
\fB\-\-quiet\fR
say nothing
.SS "tool stop"
stop it
.TP
\fIfirst\fR
one file
.TP
\fIsecond\fR
another file or a folder
.TP
\fB\-h\fR, \fB\-\-help\fR
Print this help message and exit
.SH "EXIT STATUS"
.TP
.B 0
done
.TP
.B 1
failed
.SH "EXAMPLES"
.PP
.RS 4
.nf
tool go \-\-mode fast a.txt

tool stop
.fi
.RE
.IP \(bu 2
first item, continued
.IP \(bu 2
second
.TP
\fB\%x\fR
the x (default: 1)
.TP
\fB\%a\-b\fR
a \e b
)";
  EXPECT_EQ(page.str(), expected);
}

// Text that would be a request, an escape or a character roff does not know
// comes out as the text it is.
TEST(ManualPage, TextIsEscaped) {
  struct Case {
    const char* text;
    const char* roff;
  } const cases[] = {
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"a \\ backslash", "a \\e backslash"},
      {"built-in and --rom and -o", "built-in and \\-\\-rom and \\-o"},
      {"caf\xc3\xa9 \xe2\x80\x94 x", "caf\\[u00E9] \\[u2014] x"},
  };
  for (const Case& c : cases) EXPECT_EQ(rv785::clidocs::roff_text(c.text), c.roff) << c.text;
}

TEST(ManualPage, RequestsAreAnsweredAndBadMarkupRefusedInOneLine) {
  const Tool tool;
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out_starts, err;
  } const cases[] = {
      {{"tool", "go"}, std::nullopt, "", ""},
      {{"tool", "--write-manual-page"}, std::nullopt, "", ""},
      {{"tool", "--write-manual-page", (kFixtures / "tool.md").string()}, 0, ".\\\" The manual page", ""},
      {{"tool", "--write-bash-completion"}, 0, "# bash completion for tool", ""},
      {{"tool", "--write-manual-page", "/nonexistent/tool.md"},
       1,
       "",
       "tool: cannot read /nonexistent/tool.md\n"},
      {{"tool", "--write-manual-page", (kFixtures / "unknown-directive.md").string()},
       1,
       "",
       "tool: " + (kFixtures / "unknown-directive.md").string() +
           ":3: unknown directive <!-- picture x.png -->\n"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const auto status = rv785::clidocs::answer_docs_request(static_cast<int>(argv.size()),
                                                            argv.data(), tool.app, tool.docs, out, err);
    EXPECT_EQ(status, c.status) << c.args.back();
    EXPECT_TRUE(out.str().starts_with(c.out_starts)) << c.args.back() << ": " << out.str();
    if (!c.status || *c.status != 0) {
      EXPECT_EQ(out.str(), "") << c.args.back();
    }
    EXPECT_EQ(err.str(), c.err) << c.args.back();
  }
}

// What the completion offers for a command line, each word a shell word; the
// last word is the one being completed.
std::string completion_of(const fs::path& script, const std::string& function,
                          const std::vector<std::string>& words, const fs::path& folder) {
  std::string line = "cd " + rv785::test::shell_quoted(folder.string()) + " && bash " +
                     rv785::test::shell_quoted((kFixtures / "complete.sh").string()) + " " +
                     rv785::test::shell_quoted(script.string()) + " " + function;
  for (const std::string& w : words) line += " " + rv785::test::shell_quoted(w);
  const auto r = rv785::test::run_command(line, rv785::test::StandardError::kApart);
  EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
  EXPECT_EQ(r.err, "") << line;
  return r.out;
}

TEST(BashCompletion, OffersSubcommandsOptionsValuesFilesAndFolders) {
  const Tool tool;
  const fs::path dir = rv785::test::scratch_dir("rv785-completion");
  std::ostringstream script;
  rv785::clidocs::write_bash_completion(tool.app, "tool", script);
  std::ofstream(dir / "tool.bash") << script.str();
  const fs::path folder = dir / "cwd";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.txt") << "x";
  struct Case {
    std::vector<std::string> words;
    const char* offered;
  } const cases[] = {
      {{"tool", ""}, "go\nstop\n"},
      {{"tool", "s"}, "stop\n"},
      {{"tool", "go", "--"}, "--count\n--help\n--input\n--mode\n--out\n--quiet\n"},
      {{"tool", "go", "--mode", ""}, "fast\nslow\n"},
      {{"tool", "go", "--mode", "=", "s"}, "slow\n"},
      {{"tool", "go", "--mode", "="}, "fast\nslow\n"},
      {{"tool", "go", "-i", ""}, "a.txt\nsub\n"},
      {{"tool", "go", "--out", ""}, "sub\n"},
      {{"tool", "go", "--count", ""}, ""},
      {{"tool", "go", "--count", "3", ""}, "a.txt\nsub\n"},
      {{"tool", "go", "--quiet", ""}, "a.txt\nsub\n"},
      {{"tool", "go", "--mode", "fast", "a"}, "a.txt\n"},
      {{"tool", "stop", ""}, "a.txt\nsub\n"},
      {{"tool", "stop", "--"}, "--help\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(completion_of(dir / "tool.bash", "_tool", c.words, folder), c.offered) << shown;
  }
}

}  // namespace
