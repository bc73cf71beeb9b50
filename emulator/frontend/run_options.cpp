#include "frontend/run_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "debug/breakpoints.h"
#include "frontend/run_end.h"
#include "frontend/run_steps.h"
#include "hostio/serial_backend.h"
#include "hostio/tcp_address.h"
#include "machine/builtin_roms.h"
#include "machine/config.h"

namespace rv785 {

namespace {

namespace fs = std::filesystem;

// A file the run writes: its folder must be there already, so that a long
// run does not end in "cannot write".
const CLI::Validator kOutputFile(
    [](std::string& path) -> std::string {
      std::error_code ec;
      const fs::path folder = fs::path(path).parent_path();
      if (fs::is_directory(path, ec)) return path + " is a folder";
      if (!folder.empty() && !fs::is_directory(folder, ec))
        return "no folder " + folder.string() + " to write " + path + " in";
      return {};
    },
    "FILE", "OutputFile");

const CLI::Validator kTimeLimit(
    [](std::string& text) -> std::string {
      double v = NAN;
      try {
        size_t used = 0;
        v = std::stod(text, &used);
        if (used != text.size()) v = NAN;
      } catch (const std::exception&) {
      }
      if (!valid_time_limit(v)) return std::string(kTimeLimitRange) + ", not \"" + text + "\"";
      return {};
    },
    "SECONDS", "TimeLimit");

// A size in bytes: a whole number, or with K, M or G (units of 1024) after it.
std::optional<uint64_t> parse_byte_count(const std::string& text) {
  static constexpr std::pair<char, int> kUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}};
  std::string digits = text;
  int shift = 0;
  for (const auto& [unit, bits] : kUnits)
    if (!digits.empty() && std::toupper(static_cast<unsigned char>(digits.back())) == unit) {
      digits.pop_back();
      shift = bits;
    }
  if (digits.empty() || digits.size() > 19 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const uint64_t count = std::stoull(digits);
  if (count == 0 || count > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
  return count << shift;
}

const CLI::Validator kByteCount(
    [](std::string& text) -> std::string {
      if (parse_byte_count(text)) return {};
      return "takes a number of bytes, at least 1, with K, M or G (1024, 1024^2, 1024^3) "
             "after it or not; not \"" +
             text + "\"";
    },
    "BYTES", "ByteCount");
// GDB is told the port: 0, which the system reads as "any free port", is
// none GDB could be given.
const CLI::Validator kGdbPort(
    [](std::string& text) -> std::string {
      int port = -1;
      try {
        size_t used = 0;
        port = std::stoi(text, &used);
        if (used != text.size()) port = -1;
      } catch (const std::exception&) {
      }
      if (port < 1 || port > 65535) return "takes a port of 1-65535, not \"" + text + "\"";
      return {};
    },
    "PORT", "GdbPort");

// A script file is checked as it is read (frontend/run_steps.h), with the
// other inputs: this only names what --script takes.
const CLI::Validator kScriptFile([](std::string&) { return std::string(); }, "FILE", "Script");

// What --rom takes: a built-in ROM's name or an image file.
std::string rom_values() {
  std::string names;
  for (const BuiltinRom& rom : builtin_roms())
    names += (names.empty() ? "" : ",") + std::string(rom.name);
  return "{" + names + "}|FILE";
}

// A check from a parser that throws a one-line reason.
template <typename Parse>
CLI::Validator checked_by(Parse parse, const char* what) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
        } catch (const std::exception& e) {
          return e.what();
        }
        return {};
      },
      what, what);
}

// The help, the manual page and the completion show what an option takes by
// the names of its checks alone (FILE, SECONDS, {system,factory}|FILE), not
// as CLI11's "TEXT:FILE".
void name_values_by_their_checks(CLI::App& run) {
  for (CLI::Option* option : run.get_options()) {
    std::string type;
    for (int i = 0;; ++i) {
      CLI::Validator* check = nullptr;
      try {
        check = option->get_validator(i);
      } catch (const CLI::OptionNotFound&) {
        break;
      }
      const std::string name = check->get_description();
      if (name.empty()) continue;
      type += (type.empty() ? "" : ":") + name;
      check->description("");
    }
    if (!type.empty()) option->type_name(type);
  }
}

// A value given empty names nothing: it is refused, never taken for the
// option not given (an empty --report would write no report, an empty --com1
// leave the port as configured). Checked before the option's own check.
void refuse_empty_values(CLI::App& run) {
  for (CLI::Option* option : run.get_options()) {
    if (option->get_items_expected_max() == 0) continue;  // a flag
    const std::string takes = option->get_type_name();
    option->transform(CLI::Validator(
        [takes](std::string& value) -> std::string {
          return value.empty() ? "given empty; it takes " + takes : std::string();
        },
        "", "NotEmpty"));
  }
}

}  // namespace

void add_run_options(CLI::App& run, RunOptions& o) {
  run.add_option("--rom", o.rom,
                 "system ROM: a built-in ROM (system, the default: this firmware; factory: the "
                 "firmware the update replaces), or an image file of 64 KB (segment F000) or "
                 "128 KB (E0000h-FFFFFh)")
      ->type_name(rom_values());
  CLI::Option* demo = run.add_flag("--demo", o.demo, "run the built-in demonstration ROM");
  run.add_option("--config", o.config_file, "machine configuration (JSON)")->type_name("FILE");
  run.add_option("--set", o.settings, "configuration field=value, after the file");
  run.add_option("--time-limit", o.time_limit,
                 "virtual seconds to run, more than 0 and at most 86400 (default 120; with "
                 "--terminal or --window only when given)")
      ->check(kTimeLimit);
  run.add_option("--trace", o.trace_path, "write every instruction executed to this file")
      ->check(kOutputFile);
  run.add_option("--trace-from", o.trace_from,
                 "the traces (--trace, --trace-ints) start at WHEN, a moment as --fault names it "
                 "(virtual seconds, int:VV[:AH], in:PORT, out:PORT, io:PORT, SEG:OFF, LABEL, "
                 "shadow-open; docs/faults.md)")
      ->type_name("WHEN");
  run.add_option("--trace-until", o.trace_until, "the traces stop at WHEN, as --trace-from")
      ->type_name("WHEN");
  run.add_option_function<std::string>(
         "--trace-max-bytes",
         [&o](const std::string& text) { o.trace_max_bytes = parse_byte_count(text); },
         "each trace stops (the run goes on) before it passes this size (default 1G)")
      ->check(kByteCount);
  CLI::Option* terminal = run.add_flag(
      "--terminal", o.terminal,
      "run in this terminal, with its keys (Ctrl+] leaves, Ctrl+\\ opens the hot-key menu)");
  CLI::Option* window = run.add_flag(
      "--window", o.window,
      "run in a window with the monitor's picture, the speaker and the host's keys (the Menu "
      "key opens the hot-key menu; see docs/window.md)");
  CLI::Option* exec = run.add_option(
      "--exec", o.exec_path,
      "start this DOS program (an MZ executable, or NAME.COM loaded at PSP:0100h) on the "
      "firmware without booting DOS, for quick runs: the machine is prepared as DOS would find "
      "it (shadow RAM, vectors, data area, text mode 3) and a small stand-in serves program "
      "exit (INT 20h, INT 21h AH=4Ch)");
  exec->type_name("FILE");
  CLI::Option* program =
      run.add_option("program", o.exec_path, "a DOS program started as --exec starts it")
          ->type_name("FILE");

  // The steps keep their command-line order: each occurrence is taken as it
  // is parsed.
  auto step = [&](const char* name, const char* help, const CLI::Validator& check) {
    return run
        .add_option_function<std::string>(
            name,
            [&o, name](const std::string& v) {
              o.steps.push_back({name, v});
            },
            help)
        ->check(check)
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  const CLI::Validator screen_text =
      checked_by([](const std::string& t) { ScreenText{t}; }, "TEXT");
  CLI::Option* expect = step("--expect",
                             "wait until TEXT appears in output written since the previous step "
                             "(text that stood on the screen then does not count)",
                             screen_text);
  CLI::Option* type = step("--type",
                           "keys typed after the previous step, each when the program waits for "
                           "a key: characters, \\r \\n \\t \\e \\b, named keys such as {F1} "
                           "{Ctrl+C}",
                           checked_by([](const std::string& t) { parse_typed_keys(t); }, "KEYS"));
  CLI::Option* until = step("--until",
                            "the final step: as --expect, and the run ends there (exit status "
                            "0); at the time limit without it, non-zero",
                            screen_text);
  CLI::Option* script = step("--script",
                             "steps from FILE, one a line: expect TEXT, type KEYS, until TEXT, "
                             "key-at SECONDS:KEY, fault TEXT, screenshot FILE, wait SECONDS",
                             kScriptFile);
  const std::vector<CLI::Option*> steps = {expect, type, until, script};

  CLI::Option* report =
      run.add_option("--report", o.report_path, "write a JSON report of the run to this file")
          ->check(kOutputFile);
  run.add_option("--screenshot", o.screenshot_path,
                 "write the monitor's picture (PNG, 4:3) to this file at the end of the run")
      ->check(kOutputFile);
  run.add_option("--screenshot-dir", o.screenshot_dir,
                 "the folder the screenshot hot key writes into (default: the working folder)")
      ->check(CLI::ExistingDirectory);
  run.add_option("--load-state", o.load_state,
                 "start the machine from this savestate instead of power-on (with --exec, the "
                 "program is started on it)")
      ->type_name("FILE");
  run.add_option("--save-state", o.save_state, "save the machine's state here at the end")
      ->check(kOutputFile);
  run.add_option("--record", o.record_path,
                 "write every key stroke fed to the keyboard and everything the serial "
                 "endpoints delivered, each with its virtual clock, here")
      ->check(kOutputFile);
  CLI::Option* replay =
      run.add_option("--replay", o.replay_path,
                     "feed the key strokes and serial input of a recording at their virtual "
                     "clocks")
          ->type_name("FILE");
  run.add_option("--fda", o.fda,
                 "diskette in drive A:: an image file, or folder:DIR[,KIND][,write-back] (a host "
                 "folder as a FAT12 diskette, docs/diskette.md)")
      ->type_name("FILE|folder:DIR");
  run.add_option("--fdb", o.fdb, "diskette in drive B:, as --fda")->type_name("FILE|folder:DIR");
  const auto lpt = checked_by([](const std::string& t) { parse_parallel_backend(t); }, "BACKEND");
  for (size_t socket = 0; socket < o.lpt.size(); ++socket)
    run.add_option("--lpt" + std::to_string(socket + 1), o.lpt[socket],
                   socket == 0   ? "parallel port at 3BCh: none, file:PATH (a ready printer "
                                   "printing into PATH) or printer:OPTS (a comma list of ready, "
                                   "busy, paper-out, offline or error, busy-us=N, file=PATH)"
                   : socket == 1 ? "parallel port at 378h, as --lpt1"
                                 : "parallel port at 278h, as --lpt1")
        ->check(lpt);
  run.add_flag("--game-port", o.game_port, "attach a joystick to the game port at 201h");
  const auto endpoint =
      checked_by([](const std::string& t) { parse_serial_endpoint(t); }, "ENDPOINT");
  const char* const uart_bases[] = {"3F8h", "2F8h", "1F8h", "0F8h"};
  for (unsigned i = 0; i < o.com.size(); ++i)
    run.add_option("--com" + std::to_string(i + 1), o.com[i],
                   std::string("the UART at ") + uart_bases[i] +
                       ": none, absent, tcp:HOST:PORT, tcp-listen:HOST:PORT, pty, file:PATH, "
                       "stdio")
        ->check(endpoint);
  run.add_flag("--serial-allow-remote", o.serial_allow_remote,
               "let a tcp-listen serial port listen on an address other than loopback");

  debug::DebugOptions& d = o.debug;
  CLI::Option* trace_ints =
      run.add_option(
             "--trace-ints", d.trace_ints,
             "log interrupt entries and returns: all, or vectors with optional AH (13,10:0E), hex")
          ->check(
              checked_by([](const std::string& t) { debug::parse_interrupt_filter(t); }, "FILTER"));
  run.add_option("--trace-ints-file", d.trace_ints_file,
                 "write the interrupt log to this file (default stderr)")
      ->check(kOutputFile)
      ->needs(trace_ints);
  run.add_option(
      "--break", d.breaks,
      "stop the run at SEG:OFF, LABEL[+OFF], int:VV[:AH], in:PORT, out:PORT or io:PORT[-PORT] "
      "(hex)");
  CLI::Option* keys_at =
      run.add_option("--key-at", d.keys_at,
                     "tap a key at a virtual time: SECONDS:KEY (e.g. 0.5:a, 1:enter)")
          ->check(checked_by([](const std::string& t) { debug::parse_key_at(t); }, "SECONDS:KEY"));
  CLI::Option* gdb = run.add_option("--gdb", d.gdb_port,
                                    "wait for GDB on 127.0.0.1:PORT and let it run the machine")
                         ->check(kGdbPort);
  run.add_option("--fault", o.faults,
                 "inject a fault: WHAT[:ARGS][@WHEN], e.g. power-cut@shadow-open, crc:A:0:0:3, "
                 "stuck-key:enter@3 (docs/faults.md); may be given more than once");
  run.add_option("--hardware-rules", o.hardware_rules,
                 "report (stderr lines, the report's hardware_rules) or also stop (strict) at "
                 "each rule of a chip's datasheet the running code breaks; off (default) "
                 "(docs/hardware-rules.md)")
      ->check(CLI::IsMember({"off", "report", "strict"}))
      ->type_name("{off,report,strict}");
  CLI::Option* monitor = run.add_flag(
      "--monitor", o.monitor,
      "read monitor commands from stdin when a --break stops the run (else at its end); c goes "
      "on, q quits. With --terminal or --window: the monitor pane opens at the start, the "
      "machine held");
  CLI::Option* monitor_listen =
      run.add_option("--monitor-listen", o.monitor_listen,
                     "the monitor on a TCP socket while the machine runs (loopback only unless "
                     "--monitor-allow-remote): a client sends commands, stop holds the machine, c "
                     "lets it go on (docs/debugging.md)")
          ->check(checked_by([](const std::string& t) { check_host_port(t, "--monitor-listen"); },
                             "HOST:PORT"));
  run.add_flag("--monitor-allow-remote", o.monitor_allow_remote,
               "let --monitor-listen listen on an address other than loopback")
      ->needs(monitor_listen);
  run.add_flag("--snapshot", o.snapshot,
               "every diskette write goes to a scratch copy and no image file changes; the "
               "monitor's commit (or the hot key) writes the changes back (the configuration's "
               "snapshot)");

  // What goes with what. The steps, the report and a replay are a headless
  // run's; GDB drives the machine alone (no steps, no monitor socket: its
  // monitor command has the monitor) and the terminal it would share; a
  // replay takes no input but the recording's, so no --key-at.
  demo->excludes("--rom")->excludes(exec)->excludes(program);
  exec->excludes(program);
  terminal->excludes(window);
  for (CLI::Option* front_end : {terminal, window}) {
    for (CLI::Option* s : steps) front_end->excludes(s);
    front_end->excludes(report)->excludes(replay);
  }
  terminal->excludes(gdb);
  for (CLI::Option* s : steps) gdb->excludes(s);
  gdb->excludes(monitor_listen);
  monitor_listen->excludes(monitor);
  replay->excludes(type)->excludes(script)->excludes(keys_at);

  name_values_by_their_checks(run);
  refuse_empty_values(run);
  run.footer("Exit status:\n" + exit_status_table());
}

RunOptions parse_run_options(std::vector<std::string> words) {
  RunOptions options;
  CLI::App app{"rv785 run"};
  add_run_options(app, options);
  std::reverse(words.begin(), words.end());  // CLI11 takes the arguments last first
  app.parse(words);
  return options;
}

}  // namespace rv785
