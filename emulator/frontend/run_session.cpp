// The run session of `rv785 run`. Its whole life is run_session() at the end
// of this file: check, build, attach, run, finish. Each phase has a function
// of its own above it, in that order.
#include "frontend/run_session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <sstream>

#include "core/host_file.h"
#include "core/text.h"
#include "debug/breakpoints.h"
#include "debug/monitor.h"
#include "debug/monitor_server.h"
#include "debug/trace_log.h"
#include "frontend/headless.h"
#include "frontend/input_record.h"
#include "frontend/instruction_trace.h"
#include "frontend/render/display_screenshot.h"
#include "frontend/run_control.h"
#include "frontend/run_end.h"
#include "frontend/run_report.h"
#include "frontend/run_signals.h"
#include "frontend/run_steps.h"
#include "frontend/savestate.h"
#include "frontend/terminal.h"
#include "frontend/window.h"
#include "machine/builtin_roms.h"
#include "machine/config.h"
#include "machine/demo_rom.h"
#include "machine/dos_program.h"
#include "machine/firmware_map.h"
#include "machine/host_endpoints.h"
#include "machine/rom_files.h"

namespace fs = std::filesystem;

namespace rv785 {

namespace {

enum class FrontEndKind { kHeadless, kTerminal, kWindow };

// ---------------------------------------------------------------------------
// 1. Check: every option, and every file the options name read, before any
// machine exists.

// What the check finds: everything the run needs that can be known before
// the machine is built.
struct RunPlan {
  FrontEndKind front_end = FrontEndKind::kHeadless;
  MachineConfig config;
  bool demo = false;      // the built-in demonstration ROM in place of the firmware
  std::string identity;   // of savestates (frontend/savestate.h)
  double time_limit = 0;  // virtual seconds; 0: none (an interactive run without one)
  std::vector<RunStep> steps;
  std::vector<uint8_t> program;  // --exec
  std::optional<InputRecording> replay;
};

// The ports the options name, over the configuration's.
void apply_port_options(MachineConfig& config, const RunOptions& o) {
  for (size_t socket = 0; socket < o.lpt.size(); ++socket) {
    if (o.lpt[socket].empty()) continue;
    if (config.parallel_ports.size() <= socket) config.parallel_ports.resize(socket + 1);
    try {
      config.parallel_ports[socket] = parse_parallel_backend(o.lpt[socket]);
    } catch (const ConfigError& e) {
      throw RunError("--lpt" + std::to_string(socket + 1) + ": " + e.what());
    }
  }
  if (o.game_port) config.game_port = true;
  for (unsigned i = 0; i < o.com.size(); ++i)
    if (!o.com[i].empty()) set_serial_port(config, i, o.com[i]);
  for (auto& port : config.serial_ports) {
    port.allow_remote = port.allow_remote || o.serial_allow_remote;
    if (o.terminal && port.kind == SerialEndpointKind::kStdio)
      throw RunError("a serial port on stdio and --terminal would share this terminal");
    if (o.monitor && port.kind == SerialEndpointKind::kStdio)
      throw RunError("a serial port on stdio and --monitor would both read standard input");
  }
}

// A serial port on stdio owns standard output: the run's own lines go to
// standard error, so that the bytes the machine sends stay as they are.
bool serial_on_stdio(const MachineConfig& config) {
  return std::any_of(config.serial_ports.begin(), config.serial_ports.end(),
                     [](const PortBackendConfig& port) { return port.kind == SerialEndpointKind::kStdio; });
}

// --fda/--fdb put an image in drive A:/B:, keeping the drive's other settings.
void apply_diskette_options(MachineConfig& config, const RunOptions& o) {
  for (size_t i = 0; i < 2; ++i) {
    const std::string& image = i == 0 ? o.fda : o.fdb;
    if (image.empty()) continue;
    if (config.drives.size() < i) throw RunError("--fdb needs a drive A: (--fda or drives)");
    if (config.drives.size() == i) config.drives.emplace_back();
    config.drives[i].image = image;
  }
}

// The map of the firmware the system ROM starts with, to check fault texts
// that name labels before the machine runs.
std::optional<FirmwareMap> start_map(const MachineConfig& config) {
  try {
    std::vector<uint8_t> bytes =
        config.rom_bytes.empty()
            ? read_rom_image(config.rom_image)
            : std::vector<uint8_t>(config.rom_bytes.begin(), config.rom_bytes.end());
    bytes.erase(bytes.begin(), bytes.end() - 0x10000);  // segment F000 is the top 64 KB
    return running_firmware_map(config.rom_image, bytes);
  } catch (const std::runtime_error&) {
    return std::nullopt;  // the machine's build names what is wrong with the ROM
  }
}

// "NAME.COM" in any case.
bool named_com(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".com";
}

std::vector<RunStep> steps_of(const RunOptions& o) {
  std::vector<RunStep> steps;
  for (const StepOption& s : o.steps) {
    if (s.option == "--script") {
      std::vector<RunStep> script = read_step_script(s.argument);
      steps.insert(steps.end(), script.begin(), script.end());
      continue;
    }
    const RunStep::Kind kind = s.option == "--expect" ? RunStep::Kind::kExpect
                               : s.option == "--type" ? RunStep::Kind::kType
                               : s.option == "--until"
                                   ? RunStep::Kind::kUntil
                                   : throw RunError("no step option " + s.option);
    steps.push_back(parse_step(kind, s.argument, s.option));
  }
  check_step_order(steps);
  return steps;
}

// The moment a --trace-from or --trace-until names, against `map`.
std::optional<FaultTrigger> trace_moment(const std::string& when, const char* option,
                                         const FirmwareMap* map) {
  if (when.empty()) return std::nullopt;
  try {
    return parse_when(when, map);
  } catch (const FaultError& e) {
    throw RunError(std::string(option) + ": " + e.what());
  }
}

bool traced(const RunOptions& o) {
  return !o.trace_path.empty() || o.debug.trace_ints.has_value();
}

// The traces' window and bound belong to a trace, and a window of two times
// must hold some time.
void check_trace_bounds(const RunOptions& o, const FirmwareMap* map) {
  if ((!o.trace_from.empty() || !o.trace_until.empty() || o.trace_max_bytes) && !traced(o))
    throw RunError(
        "--trace-from, --trace-until and --trace-max-bytes bound a trace: give --trace "
        "or --trace-ints");
  const auto from = trace_moment(o.trace_from, "--trace-from", map);
  const auto until = trace_moment(o.trace_until, "--trace-until", map);
  if (from && until && from->kind == FaultTrigger::Kind::kTime &&
      until->kind == FaultTrigger::Kind::kTime && until->seconds <= from->seconds)
    throw RunError("--trace-until " + o.trace_until + " is not after --trace-from " + o.trace_from +
                   ": the traces would hold nothing");
}

RunPlan check_options(const RunOptions& o) {
  RunPlan plan;
  plan.front_end = o.window     ? FrontEndKind::kWindow
                   : o.terminal ? FrontEndKind::kTerminal
                                : FrontEndKind::kHeadless;
  // The configuration: the file, the settings, the options over them.
  MachineConfig& config = plan.config;
  config = o.config_file.empty() ? MachineConfig{} : load_config_file(o.config_file);
  for (const auto& s : o.settings) apply_setting(config, s);
  apply_port_options(config, o);
  apply_diskette_options(config, o);
  if (o.snapshot) config.snapshot = true;
  if (!o.hardware_rules.empty()) {
    const auto mode = parse_hardware_rules_mode(o.hardware_rules);
    if (!mode)
      throw RunError("--hardware-rules is off, report or strict, not \"" + o.hardware_rules + "\"");
    config.hardware_rules = *mode;
  }
  // The checker's lines go to the console's standard error, into the picture
  // of a terminal; the report that lists them is a headless run's.
  if (plan.front_end != FrontEndKind::kHeadless && config.hardware_rules != HardwareRulesMode::kOff)
    throw RunError("the hardware-rules checker is for headless runs, not --terminal or --window");
  // The interrupt trace goes to stderr unless a file takes it: not into the
  // terminal's picture.
  if (plan.front_end == FrontEndKind::kTerminal && o.debug.trace_ints &&
      o.debug.trace_ints_file.empty())
    throw RunError("--terminal with --trace-ints needs --trace-ints-file (the terminal shows the "
                   "screen)");
  if (!o.rom.empty()) config.rom_image = o.rom;
  plan.demo = o.demo;
  if (plan.demo)
    config.rom_image.clear();
  else
    choose_system_rom(config);
  validate(config);
  plan.identity = machine_identity(config, plan.demo);
  if (!o.exec_path.empty() && plan.demo)
    throw RunError("--exec needs the firmware in ROM, not the demonstration ROM");

  plan.time_limit =
      o.time_limit.value_or(plan.front_end == FrontEndKind::kHeadless ? kHeadlessTimeLimit : 0);
  if (o.time_limit && !valid_time_limit(*o.time_limit))
    throw RunError(std::string("--time-limit ") + kTimeLimitRange);
  try {
    plan.steps = steps_of(o);
  } catch (const RunStepError& e) {
    throw RunError(e.what());
  }
  // The fault texts (options and steps) against the firmware the machine
  // starts with; the run arms them against the firmware that runs then.
  const std::optional<FirmwareMap> map = plan.demo ? std::nullopt : start_map(config);
  auto check_fault = [&](const std::string& text, const std::string& origin) {
    try {
      parse_fault(text, map ? &*map : nullptr);
    } catch (const FaultError& e) {
      throw RunError(origin + ": " + e.what());
    }
  };
  for (const std::string& text : o.faults) check_fault(text, "--fault");
  for (const RunStep& step : plan.steps)
    if (step.kind == RunStep::Kind::kFault) check_fault(step.argument, step.origin);
  check_trace_bounds(o, map ? &*map : nullptr);
  for (const std::string& text : o.debug.breaks) {
    try {
      debug::parse_breakpoint(text, map ? &*map : nullptr);
    } catch (const std::runtime_error& e) {
      throw RunError(std::string("--break: ") + e.what());
    }
  }

  try {
    if (!o.replay_path.empty()) plan.replay = read_input_record(o.replay_path, config.cpu_hz);
  } catch (const InputRecordError& e) {
    throw RunError(std::string("--replay: ") + e.what());
  }
  try {
    if (!o.exec_path.empty()) plan.program = read_executable(o.exec_path);
  } catch (const DosLoadError& e) {
    throw RunError(o.exec_path + ": " + e.what());
  }
  // DOS loads by the signature; a file without it must be meant as a .COM.
  if (!o.exec_path.empty() && !is_mz_executable(plan.program) &&
      !named_com(o.exec_path))
    throw RunError(o.exec_path + ": not an MZ executable (a .COM program is named NAME.COM)");
  return plan;
}

// ---------------------------------------------------------------------------
// 2. Build: the machine the configuration describes, powered on.

void report_build(Machine& m, const RunPlan& plan, const RunConsole& c) {
  for (const auto& line : m.rtc_reports()) c.err << "rv785: " << one_line(line) << '\n';
  // Each hardware rule broken, once per code address, as it happens:
  // "hardware rule: F000:EE12 765: command byte written while RQM is clear".
  m.hardware_rules().set_listener([&c](const HardwareRuleBreach& b) {
    c.err << "hardware rule: " << describe_breach(b) << '\n' << std::flush;
  });
  if (plan.demo) m.memory().load_rom(kDemoRomBase, demo_rom_image());
}

// ---------------------------------------------------------------------------
// 3. Attach: where the machine starts (a savestate, a DOS program), the map
// of its firmware, the faults, the host endpoints of its ports, what is
// recorded or replayed, the instruction trace.

struct Attached {
  std::optional<FirmwareMap> map;
  std::optional<ProgramReport> program;
  std::unique_ptr<HostEndpoints> endpoints;
  std::unique_ptr<debug::MonitorServer> monitor_server;  // --monitor-listen
  InputRecording recorded;                                // what --record writes
  std::vector<std::unique_ptr<SerialPeer>> serial_peers;  // recording and replaying ends
  // The traces: their window, their outputs (closed by the finish), the
  // instruction trace's hook.
  std::unique_ptr<debug::TraceWindow> trace_window;
  std::unique_ptr<debug::TraceLog> trace_log, interrupt_log;
  std::unique_ptr<TraceWriter> trace;
};

void attach_traces(Machine& m, const RunOptions& o, const RunConsole& c, Attached& a) {
  if (!traced(o)) return;
  const FirmwareMap* map = a.map ? &*a.map : nullptr;
  a.trace_window =
      std::make_unique<debug::TraceWindow>(m, trace_moment(o.trace_from, "--trace-from", map),
                                           trace_moment(o.trace_until, "--trace-until", map));
  const uint64_t max_bytes = o.trace_max_bytes.value_or(debug::kDefaultTraceBytes);
  std::ostream& err = c.err;
  const debug::TraceLog::Notice notice = [&err](const std::string& text) {
    err << "rv785: " << one_line(text) << std::endl;
  };
  try {
    if (!o.trace_path.empty()) {
      a.trace_log = std::make_unique<debug::TraceLog>(o.trace_path, "trace file",
                                                      a.trace_window.get(), max_bytes, notice);
      a.trace = std::make_unique<TraceWriter>(m, *a.trace_log);
    }
    if (o.debug.trace_ints)
      a.interrupt_log =
          o.debug.trace_ints_file.empty()
              ? std::make_unique<debug::TraceLog>(c.err, "interrupt trace", a.trace_window.get(),
                                                  max_bytes, notice)
              : std::make_unique<debug::TraceLog>(o.debug.trace_ints_file, "interrupt trace file",
                                                  a.trace_window.get(), max_bytes, notice);
  } catch (const HostFileError& e) {
    throw RunError(e.what());
  }
}

void attach(Machine& m, const RunPlan& plan, const RunOptions& o, const RunConsole& c,
            Attached& a) {
  if (!o.load_state.empty()) {
    try {
      load_state_file(m, plan.identity, o.load_state);
    } catch (const SaveStateError& e) {
      throw RunError(std::string("--load-state: ") + e.what());
    }
  }
  if (!o.exec_path.empty()) {
    // In place of DOS: the machine as a DOS program finds it (from power-on
    // or from the savestate), and the program.
    try {
      prepare_dos_machine(m);
      a.program = program_report_before(m, fs::path(o.exec_path).filename().string());
      start_dos_program(m, plan.program);
    } catch (const DosLoadError& e) {
      throw RunError(o.exec_path + ": " + e.what());
    }
  }
  // The map of the running firmware names labels for the debugger, the
  // faults' events, the monitor and the steps' faults.
  if (!plan.demo) try {
      a.map = running_firmware_map(plan.config.rom_image, firmware_segment(m.bus()));
    } catch (const std::runtime_error& e) {
      c.err << "rv785: " << one_line(e.what()) << " (no labels)\n";
    }
  for (const std::string& text : o.faults) {
    try {
      m.faults().arm(parse_fault(text, a.map ? &*a.map : nullptr));
    } catch (const FaultError& e) {
      throw RunError(std::string("--fault: ") + e.what());
    }
  }
  // The host ends of the ports; a replay feeds the serial ports itself.
  std::ostream& err = c.err;
  a.endpoints = std::make_unique<HostEndpoints>(
      m, [&err](const std::string& line) { err << "rv785: " << one_line(line) << std::endl; },
      HostConsole{fileno(c.terminal_in), fileno(c.terminal_out)}, !plan.replay);
  // The monitor's socket, listening from before the machine runs.
  if (!o.monitor_listen.empty()) {
    try {
      a.monitor_server = std::make_unique<debug::MonitorServer>(
          o.monitor_listen, o.monitor_allow_remote,
          [&err](const std::string& line) { err << "rv785: " << line << std::endl; });
    } catch (const debug::MonitorServerError& e) {
      throw RunError(e.what());
    }
  }
  if (!o.record_path.empty()) {
    m.keyboard().set_stroke_observer([&m, &a](Key key, bool shift, bool ctrl, bool alt) {
      a.recorded.keys.push_back({m.clock().now, key, shift, ctrl, alt});
    });
    for (unsigned i = 0; i < kSerialSockets; ++i)
      if (HostSerial* host = a.endpoints->serial(i)) {
        a.serial_peers.push_back(
            std::make_unique<RecordingSerialPeer>(*host, m.clock(), i, a.recorded));
        m.connect_serial(i, a.serial_peers.back().get());
      }
  }
  if (plan.replay)
    for (unsigned i = 0; i < kSerialSockets; ++i)
      if (plan.replay->endpoint[i] && m.uart(i)) {
        a.serial_peers.push_back(std::make_unique<ReplayedSerialPeer>(*plan.replay, m.clock(), i));
        m.connect_serial(i, a.serial_peers.back().get());
      }
  attach_traces(m, o, c, a);
}

// ---------------------------------------------------------------------------
// 4. Run: one front end, until the run ends.

// The interactive front ends' debugger, what holds their machine and their
// monitor pane's engine (on that debugger when there is one), declared before
// the front end that uses them, which goes first.
struct Running {
  std::ostringstream quiet_log;  // the terminal's stop reports: its picture says them
  std::unique_ptr<debug::DebugRun> debug;
  std::unique_ptr<RunControl> control;
  std::unique_ptr<debug::Monitor> monitor;
  std::unique_ptr<FrontEnd> front_end;
  HeadlessFrontEnd* headless = nullptr;  // the front end when it is the headless one
};

void make_front_end(Machine& m, const RunPlan& plan, const RunOptions& o, const RunConsole& c,
                    Attached& a, Running& r) {
  const InterruptPoll interrupted = [] { return InterruptSignals::requested(); };
  const FirmwareMap* map = a.map ? &*a.map : nullptr;
  if (plan.front_end == FrontEndKind::kHeadless) {
    HeadlessSetup setup{.time_limit = plan.time_limit,
                        .steps = plan.steps,
                        .map = map,
                        .debug = &o.debug,
                        .interrupt_log = a.interrupt_log.get(),
                        .monitor = o.monitor,
                        .monitor_in = &c.in,
                        .monitor_out = &c.out,
                        .echo_commands = !isatty(fileno(c.terminal_in)),
                        .log = &c.err,
                        .live = a.endpoints->any_live() || a.monitor_server,
                        .replay = plan.replay ? &plan.replay->keys : nullptr,
                        .monitor_server = a.monitor_server.get(),
                        .program = a.program ? &*a.program : nullptr,
                        .interrupted = interrupted};
    try {
      auto headless = std::make_unique<HeadlessFrontEnd>(m, std::move(setup));
      r.headless = headless.get();
      r.front_end = std::move(headless);
    } catch (const std::runtime_error& e) {
      throw RunError(e.what());
    }
    return;
  }
  // The hot keys put back the images the run started with and save where
  // --save-state says; the monitor pane runs --monitor's commands.
  HotKeySetup hot_keys;
  for (size_t i = 0; i < 2 && i < plan.config.drives.size(); ++i) {
    hot_keys.images[i] = plan.config.drives[i].image;
    hot_keys.read_only[i] = plan.config.drives[i].read_only;
  }
  hot_keys.save_state_path = o.save_state;
  hot_keys.identity = plan.identity;
  if (!o.screenshot_dir.empty()) hot_keys.screenshot_dir = o.screenshot_dir;
  // The debugger's options and the monitor socket run the machine through
  // the debugger; its stops hold the machine (frontend/run_control.h).
  if (o.debug.active() || a.monitor_server) {
    std::ostream& log =
        plan.front_end == FrontEndKind::kTerminal ? static_cast<std::ostream&>(r.quiet_log) : c.err;
    try {
      r.debug = std::make_unique<debug::DebugRun>(m, o.debug, a.map, log);
    } catch (const std::runtime_error& e) {
      throw RunError(e.what());
    }
  }
  r.control = std::make_unique<RunControl>(m, r.debug.get(), a.monitor_server.get());
  r.monitor = r.debug ? std::make_unique<debug::Monitor>(r.debug->debugger())
                      : std::make_unique<debug::Monitor>(m, map);
  const MonitorCommandRunner monitor = [&r](std::string_view line) {
    return r.monitor->execute(line);
  };
  c.out.flush();
  try {
    if (plan.front_end == FrontEndKind::kTerminal) {
      r.front_end =
          std::make_unique<TerminalFrontend>(m, c.terminal_in, c.terminal_out, nullptr,
                                             TerminalOptions{.real_time = true,
                                                             .time_limit = plan.time_limit,
                                                             .hot_keys = hot_keys,
                                                             .monitor = monitor,
                                                             .interrupted = interrupted,
                                                             .control = r.control.get(),
                                                             .open_monitor = o.monitor});
      return;
    }
    WindowOptions window{.time_limit = plan.time_limit,
                         .hot_keys = hot_keys,
                         .monitor = monitor,
                         .interrupted = interrupted,
                         .control = r.control.get(),
                         .open_monitor = o.monitor};
    if (!o.record_path.empty())
      window.key_observer = [&m, &a](Key key, bool down) {
        a.recorded.keys.push_back({m.clock().now, key, false, false, false,
                                   down ? KeyAction::kPress : KeyAction::kRelease});
      };
    r.front_end = std::make_unique<WindowFrontend>(m, std::move(window));
  } catch (const std::runtime_error& e) {
    throw RunError(e.what());
  }
}

// ---------------------------------------------------------------------------
// 5. Finish: what the run leaves behind, each part tried even when another
// fails (each failure one line on the console), and the exit status.

int finish(Machine& m, const RunPlan& plan, const RunOptions& o, const RunConsole& c, Attached& a,
           const Running& r, RunEnd end) {
  bool failed = false;
  auto attempt = [&](const auto& what) {
    try {
      what();
    } catch (const std::exception& e) {
      c.err << "rv785: " << one_line(e.what()) << '\n';
      failed = true;
    }
  };
  m.keyboard().set_stroke_observer(nullptr);
  if (a.trace) attempt([&] { a.trace->finish(); });
  if (a.interrupt_log) attempt([&] { a.interrupt_log->finish(); });
  for (const auto& line : a.endpoints->printer_reports())
    c.err << "rv785: " << one_line(line) << '\n';
  std::ostream& out = serial_on_stdio(plan.config) ? c.err : c.out;
  const StepRunner* steps = r.headless ? &r.headless->steps() : nullptr;
  const bool steps_left = steps && steps->steps_left();
  const int status = exit_status(end, steps_left);
  if (r.headless) {
    for (const auto& e : m.faults().log())
      out << format("fault %s: %s at %.6f s\n", e.fault.c_str(), e.what.c_str(),
                      double(e.clock) / m.clock().cpu_hz);
    write_end_of_run(m, end, steps, a.program, plan.demo ? std::string() : plan.config.rom_image,
                     out);
    // The report may go to the same place (--report /dev/stdout): after the lines.
    out.flush();
    c.out.flush();
    if (!o.report_path.empty())
      attempt([&] {
        write_run_report(m, {end, status, r.headless->resets(), steps}, o.report_path);
      });
  } else {
    // Curses' last control sequences end without a newline: the line of its
    // own keeps the end-of-run line readable (and findable) after them.
    if (plan.front_end == FrontEndKind::kTerminal) c.out << '\n';
    write_end_line(m, end, out);
    if (a.program) write_program_report(m, *a.program, out);
  }
  // The diskettes' end of the run: a folder's write-back, snapshot changes left behind.
  for (const std::string& line : m.finish_diskettes()) c.err << "rv785: " << one_line(line) << '\n';
  if (!o.screenshot_path.empty())
    attempt([&] { save_monitor_screenshot(m.display(), o.screenshot_path); });
  if (!o.record_path.empty())
    attempt([&] {
      try {
        write_input_record(o.record_path, plan.config.cpu_hz, a.recorded);
      } catch (const InputRecordError& e) {
        throw RunError(std::string("--record: ") + e.what());
      }
    });
  if (!o.save_state.empty())
    attempt([&] {
      try {
        save_state_file(m, plan.identity, o.save_state);
      } catch (const SaveStateError& e) {
        throw RunError(std::string("--save-state: ") + e.what());
      }
    });
  if (steps) {
    if (const std::string keys = steps->untyped_keys(); !keys.empty())
      c.err << "rv785: keys left untyped: " << one_line(keys) << '\n';
    if (steps->failed()) c.err << "rv785: " << one_line(steps->failure()) << '\n';
    for (size_t i = 0; i < steps->steps().size() && steps_left && !steps->failed(); ++i)
      if (!steps->progress()[i].done) {
        const RunStep& step = steps->steps()[i];
        c.err << "rv785: the run ended (" << facts_of(end).word << ") before step "
              << one_line(step_name(step)) << " was done\n";
        break;
      }
  }
  return failed && status == 0 ? kStatusBadInput : status;
}

}  // namespace

// ---------------------------------------------------------------------------
// The life of a run.
int run_session(const RunOptions& options, const RunConsole& console) {
  // 1. Check every option and read every file they name: no machine yet.
  const RunPlan plan = check_options(options);
  // From here on SIGINT and SIGTERM end the run as a normal end (once the
  // run is under way), until the finish is done.
  InterruptSignals signals;
  // 2. Build the machine.
  Machine machine(plan.config);
  report_build(machine, plan, console);
  // 3. Attach its start, its faults, the host endpoints, recording, trace.
  Attached attached;
  attach(machine, plan, options, console, attached);
  // 4. Run one front end until the run ends.
  Running running;
  make_front_end(machine, plan, options, console, attached, running);
  RunEnd end = running.front_end->run();
  // The DOS stand-in halts once a --exec program has exited: its normal end.
  if (end == RunEnd::kHalted && attached.program &&
      program_end(machine.cpu()) == ProgramEnd::kDosExit)
    end = RunEnd::kProgramExited;
  if (!running.headless) {
    // The terminal is given back first; the debugger's files are in place
    // before the run finishes.
    running.front_end.reset();
    running.monitor.reset();
    running.control.reset();
    running.debug.reset();
  }
  // 5. Finish: the lines, the report, the files; the exit status.
  return finish(machine, plan, options, console, attached, running, end);
}

}  // namespace rv785
