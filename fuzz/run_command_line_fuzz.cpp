// libFuzzer target: the command line of `rv785 run`, parsed as the command
// parses it (parse_run_options) and run as the command runs it (run_session),
// in a scratch folder of its own.
//
// The words. The options are those the command declares: their names, whether
// each takes a value and the value's type name are read from the CLI11 app
// that add_run_options builds, so that an option added later is fuzzed
// without an edit here; an option whose value type no generator below knows
// stops the target at its start, naming it. Each word is an option (now and
// then as --name=VALUE, or a word no option has), and a value from a small
// generator of its kind: the files of the scratch folder in every kind
// (regular, a folder, a link, a dangling link, a file in a missing folder,
// /dev/null, /dev/full), endpoints, backends, fault texts, moments, keys,
// settings, times. Values of kinds that name no file also come as raw bytes
// of the input. A run without a time limit is given one of 0.05 s: the
// default of a headless run is two minutes.
//
// Left out, and why: --terminal and --window (an interactive front end needs
// a terminal, a display, and someone to leave it) and --gdb (the run waits a
// minute for GDB to connect). Named pipes are not among the files: an output
// into one waits for its reader.
//
// Checks, beyond crash-freedom, after every input:
// - the command ends with a status of its table (frontend/run_end.h), each
//   refusal being a CLI11 parse error, a RunError or a ConfigError (any other
//   exception is a finding: the session throws those two only; the command
//   prints each as one line, its control characters escaped);
// - no file outside the working folder changed: the scratch root's other
//   folders (a folder beside it, HOME and TMPDIR, both pointed into the
//   root), the devices named (/dev/null, /dev/full) and the links
//   /dev/stdout, /dev/stderr, /dev/fd, each compared to how it was;
// - no temporary file (*.tmp) is left in the working folder;
// - no file descriptor is left open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/run_end.h"
#include "frontend/run_options.h"
#include "frontend/run_session.h"
#include "fuzz_input.h"
#include "machine/config.h"

namespace {

namespace fs = std::filesystem;
using rv785::fuzz::Input;

fs::path started_in;  // libFuzzer's corpus and artifact paths are relative to it

[[noreturn]] void finding(const std::string& what, const std::vector<std::string>& words) {
  std::error_code ec;
  fs::current_path(started_in, ec);
  std::fprintf(stderr, "run_command_line_fuzz: %s\n  rv785 run", what.c_str());
  for (const std::string& w : words) std::fprintf(stderr, " '%s'", w.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

// ---------------------------------------------------------------------------
// The scratch root: work/ (the working folder, every file the words name),
// outside/ (a file the run must never touch), home/ and tmp/ (HOME, TMPDIR).

fs::path root, work;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A 64 KB ROM of HLT (F4h): the reset jump lands on a HLT with interrupts off.
std::string halting_rom() {
  return std::string(0x10000, '\xF4');
}

// A DOS program of one paragraph after its two-paragraph header:
// mov ax,4C00h / int 21h.
std::string exit_program() {
  std::string exe(32, '\0');
  const std::string code("\xB8\x00\x4C\xCD\x21", 5);
  const size_t size = exe.size() + code.size();
  auto word = [&](size_t at, unsigned v) {
    exe[at] = static_cast<char>(v & 0xFF);
    exe[at + 1] = static_cast<char>(v >> 8);
  };
  exe[0] = 'M';
  exe[1] = 'Z';
  word(2, static_cast<unsigned>(size % 512));  // bytes in the last page
  word(4, 1);                                  // pages
  word(8, 2);                                  // header paragraphs
  word(10, 0x10);                              // minimum extra paragraphs
  word(12, 0xFFFF);                            // maximum
  word(16, 0x100);                             // SP
  word(24, 0x1C);                              // relocation table offset
  return exe + code;
}

// The working folder as every input finds it.
void make_work_folder() {
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work / "dir");
  fs::create_directories(work / "sub");
  write_file(work / "rom.bin", halting_rom());
  write_file(work / "small.bin", std::string(100, '\x55'));
  write_file(work / "config.json", "{\"memory_kb\": 256, \"monitor\": \"mono\"}");
  write_file(work / "bad.json", "{\"memory_kb\": }");
  write_file(work / "steps.txt",
             "expect RV785\ntype dir\\r\nwait 0.01\nscreenshot shot.png\nkey-at 0.02:enter\n");
  write_file(work / "keys.rec", "rv785-keys 2 cpu_hz=8000000\n");
  write_file(work / "prog.exe", exit_program());
  write_file(work / "state.sav", "RV785SAV not a savestate");
  write_file(work / "disk.img", std::string(163840, '\0'));
  write_file(work / "empty", "");
  fs::create_symlink("config.json", work / "link");
  fs::create_symlink("nothing-there", work / "dangling");
}

// What the run must leave as it was: every path outside the working folder
// under the root (kind, bytes, link), and the devices and links named.
std::map<std::string, std::string> outside_state() {
  std::map<std::string, std::string> state;
  auto note = [&](const fs::path& p) {
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    std::string what = std::to_string(static_cast<int>(s.type()));
    if (s.type() == fs::file_type::regular) what += ":" + bytes_of(p);
    if (s.type() == fs::file_type::symlink) what += ":" + fs::read_symlink(p, ec).string();
    state[p.string()] = what;
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == work) {
      it.disable_recursion_pending();
      continue;
    }
    note(it->path());
  }
  for (const char* p : {"/dev/null", "/dev/full", "/dev/stdout", "/dev/stderr", "/dev/fd"}) note(p);
  return state;
}

std::vector<fs::path> temporary_files() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".tmp")) found.push_back(it->path());
  return found;
}

size_t open_descriptors() {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// The values, by kind.

using Values = std::vector<std::string>;

const Values kFiles = {"rom.bin",   "small.bin", "config.json", "bad.json",    "steps.txt",
                       "keys.rec",  "prog.exe",  "state.sav",   "disk.img",    "empty",
                       "dir",       "link",      "dangling",    "sub/new.out", "none/x.out",
                       "/dev/null", "/dev/full"};

// What only reads may name besides: a file outside the working folder.
const std::string kOutsideFile = "../outside/kept.txt";

// Outputs (and files a run may write: diskettes, ports' files) name files of
// the working folder only (and the two devices): the run writes where it is
// told, and outside the folder is for nobody.
const Values kOutputFiles = {"new.out",  "sub/new.out", "none/x.out", "dir",       "link",
                             "dangling", "config.json", "/dev/null",  "/dev/full", "empty"};

struct Kind {
  Values values;
  bool raw = false;  // raw bytes of the input are a value too (names no file)
};

std::map<std::string, Kind> kinds() {
  auto with_files = [](Values prefix, const Values& files, const std::string& before) {
    for (const std::string& f : files) prefix.push_back(before + f);
    return prefix;
  };
  std::map<std::string, Kind> k;
  k["FILE"] = {with_files({kOutsideFile}, kFiles, "")};
  k["output FILE"] = {kOutputFiles};
  k["DIR"] = {{"dir", "sub", "none", "rom.bin", "/dev/null"}};
  k["{system,factory}|FILE"] = {with_files({"system", "factory"}, kFiles, "")};
  k["FILE|folder:DIR"] = {with_files({"folder:dir", "folder:dir,360K", "folder:dir,write-back",
                                      "folder:none", "folder:dir,9M", "folder:"},
                                     kFiles, "")};
  k["SECONDS"] = {{"0.001", "0.01", "0.05", "0.1", "0", "-1", "nan", "inf", "86401", "5s", "x"},
                  true};
  k["TEXT"] = {{"RV785", "A:\\>", "   ", "main memory", "\xE2\x82\xAC", "x"}, true};
  k["KEYS"] = {{"dir\\r", "{F1}", "{Ctrl+C}", "\\e\\b\\t", "x{F99}", "{", "a"}, true};
  k["ENDPOINT"] = {with_files({"none", "absent", "pty", "stdio", "tcp:127.0.0.1:1",
                               "tcp-listen:127.0.0.1:0", "tcp:", "tcp:x:y", "modem", "file:"},
                              kOutputFiles, "file:")};
  k["BACKEND"] = {
      with_files({"none", "printer:ready", "printer:busy,busy-us=5", "printer:paper-out",
                  "printer:offline,error", "printer:bogus", "file:"},
                 kOutputFiles, "file:")};
  k["FILTER"] = {{"all", "10:0E", "08,09,16:00", "13", "zz", "100", "10:"}, true};
  k["SECONDS:KEY"] = {{"0.01:a", "0:enter", "0.02:f1", "x:y", "0.01:f99", "1e9:a"}, true};
  k["WHEN"] = {{"0.001", "0.02", "int:08", "int:10:0E", "out:20", "in:60", "io:3F5", "F000:E05B",
                "cold_prelude.copy_segment", "shadow-open", "shadow-open:any", "soon", "out:12345"},
               true};
  k["BYTES"] = {{"1", "100", "4K", "1M", "1G", "0", "1T", "-1", "99999999999999999999"}, true};
  k["{off,report,strict}"] = {{"off", "report", "strict", "bogus"}, true};
  // Option names whose TEXT has a grammar of its own.
  k["--set"] = {{"memory_kb=256", "memory_kb=17", "cpu_hz=100000000", "cpu_hz=0",
                 "monitor=\"mono\"", "display_adapter=\"colour\"", "game_port=true",
                 "keyboard_layout=\"xt\"", "clock_start=\"host\"", "snapshot=true",
                 "config_memory_state=battery_failed", "io_chip=silent",
                 "hardware_rules=\"strict\"", "serial_number=\"12345G\"",
                 "drives=[{\"kind\": \"1.44M\"}]", "nosuchfield=1", "=", "memory_kb"}};
  for (const std::string& f : {"disk.img", "small.bin", "dir", "none/x.out", "link", "/dev/null"})
    k["--set"].values.push_back("drives=[{\"kind\": \"160K\", \"image\": \"" + f + "\"}]");
  for (const std::string& f : {"new.nv", "disk.img", "config.json", "dir", "/dev/null", "link"})
    k["--set"].values.push_back("config_memory_file=\"" + f + "\"");
  for (const std::string& f : {"rom.bin", "small.bin", "dir"}) {
    k["--set"].values.push_back("rom_image=\"" + f + "\"");
    k["--set"].values.push_back("memory_disk_image=\"" + f + "\"");
    k["--set"].values.push_back("option_roms=[{\"address\": \"C8000\", \"path\": \"" + f + "\"}]");
  }
  k["--fault"] = {{"power-cut@0.01", "power-cut@0.01,stay-off", "battery", "checksum",
                   "stuck-key:enter@0.01", "stuck-bits:00400:01:00", "io-check:F000@0.02",
                   "media-change:A", "media-change:A:disk.img@0.01", "write-protect:A:on",
                   "crc:A:0:0:1", "silent-chip", "power-cut@shadow-open", "nonsense@x"}};
  k["--break"] = {{"F000:E05B", "int:10", "in:60", "out:20", "io:3F8-3FF", "bootstrap_loader",
                   "nowhere", "int:"},
                  true};
  return k;
}

// The options of rv785 run, as the command declares them.
struct OptionWord {
  std::string name;  // "--report"; empty for the positional program
  bool flag = false;
  const Kind* kind = nullptr;
};

std::map<std::string, Kind> all_kinds;
std::vector<OptionWord> grammar;

void read_the_grammar() {
  all_kinds = kinds();
  CLI::App app{"rv785 run"};
  rv785::RunOptions unused;
  rv785::add_run_options(app, unused);
  const std::set<std::string> left_out = {"--terminal", "--window", "--gdb"};
  for (CLI::Option* o : app.get_options()) {
    OptionWord word;
    word.name = o->get_lnames().empty()
                    ? (o->get_snames().empty() ? "" : "-" + o->get_snames().front())
                    : "--" + o->get_lnames().front();
    if (left_out.count(word.name)) continue;
    word.flag = o->get_items_expected_max() == 0;
    if (!word.flag) {
      // An output is known by its check (run_options.cpp's kOutputFile).
      bool output = true;
      try {
        o->get_validator("OutputFile");
      } catch (const CLI::OptionNotFound&) {
        output = false;
      }
      auto by_name = all_kinds.find(word.name);
      auto by_type = all_kinds.find(output ? "output FILE" : o->get_type_name());
      if (by_name == all_kinds.end() && by_type == all_kinds.end()) {
        std::fprintf(stderr, "run_command_line_fuzz: no generator for %s %s\n",
                     word.name.empty() ? o->get_name().c_str() : word.name.c_str(),
                     o->get_type_name().c_str());
        std::exit(1);
      }
      word.kind = by_name != all_kinds.end() ? &by_name->second : &by_type->second;
    }
    grammar.push_back(word);
  }
}

std::string value_of(const Kind& kind, Input& in) {
  const uint8_t pick = in.byte();
  if (kind.raw && pick >= 224) {
    std::string raw;
    for (size_t n = in.byte() % 24; n > 0 && !in.empty(); --n)
      if (const char c = static_cast<char>(in.byte())) raw += c;  // no NUL in a command line
    return raw;
  }
  return kind.values[pick % kind.values.size()];
}

std::vector<std::string> words_of(Input& in) {
  static const Values kStrays = {"--nope", "-x", "--", "extra", "--report=", "-"};
  std::vector<std::string> words;
  bool timed = false;
  for (size_t n = 1 + in.byte() % 8; n > 0 && !in.empty(); --n) {
    const uint8_t pick = in.byte();
    if (pick >= 248) {
      words.push_back(kStrays[pick % kStrays.size()]);
      continue;
    }
    const OptionWord& o = grammar[pick % grammar.size()];
    timed = timed || o.name == "--time-limit";
    if (o.flag) {
      words.push_back(o.name);
      continue;
    }
    const std::string value = value_of(*o.kind, in);
    if (o.name.empty())
      words.push_back(value);
    else if (in.byte() % 4 == 0)
      words.push_back(o.name + "=" + value);
    else {
      words.push_back(o.name);
      words.push_back(value);
    }
  }
  if (!timed) words.insert(words.begin(), {"--time-limit", "0.05"});
  return words;
}

void remove_root() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/rv785-run-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("run_command_line_fuzz: mkdtemp");
    std::exit(1);
  }
  root = pattern;
  std::atexit(remove_root);
  work = root / "work";
  for (const char* folder : {"outside", "home", "tmp"}) fs::create_directories(root / folder);
  write_file(root / "outside" / "kept.txt", "a file beside the working folder");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  started_in = fs::current_path();
  read_the_grammar();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  make_work_folder();
  fs::current_path(work);
  const std::vector<std::string> words = words_of(in);
  const std::map<std::string, std::string> before = outside_state();
  const size_t descriptors = open_descriptors();

  int status = -1;
  {
    FILE* null_in = std::fopen("/dev/null", "r");
    FILE* null_out = std::fopen("/dev/null", "w");
    std::istringstream console_in;
    std::ostringstream out, err;
    try {
      const rv785::RunOptions options = rv785::parse_run_options(words);
      status = rv785::run_session(options, {console_in, out, err, null_in, null_out});
    } catch (const CLI::CallForHelp&) {
      status = 0;
    } catch (const CLI::ParseError&) {
      status = rv785::kStatusBadInput;
    } catch (const rv785::RunError&) {
      status = rv785::kStatusBadInput;
    } catch (const rv785::ConfigError&) {
      status = rv785::kStatusBadInput;
    } catch (const std::exception& e) {
      finding("an exception the session does not throw: " + std::string(e.what()), words);
    }
    std::fclose(null_in);
    std::fclose(null_out);
  }

  const std::vector<rv785::ExitStatusRow> rows = rv785::exit_status_rows();
  if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.status == status; }))
    finding("status " + std::to_string(status) + " is none of the command's", words);
  if (const std::vector<fs::path> left = temporary_files(); !left.empty())
    finding("a temporary file is left: " + left.front().string(), words);
  const std::map<std::string, std::string> after = outside_state();
  if (after != before) {
    for (const auto& [path, what] : after)
      if (!before.count(path) || before.at(path) != what)
        finding(path + " changed or appeared", words);
    for (const auto& [path, what] : before)
      if (!after.count(path)) finding(path + " is gone", words);
  }
  if (open_descriptors() != descriptors)
    finding(std::to_string(open_descriptors()) + " descriptors open, " +
                std::to_string(descriptors) + " before",
            words);
  fs::current_path(started_in);
  return 0;
}
