// The terminal front end driven through a pseudo-terminal: host bytes typed
// into it reach a program that reads the keyboard services.
#include "frontend/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "firmware/keyboard/keyboard_machine.h"
#include "support/video_calls.h"

namespace rv785::test {
namespace {

// A pseudo-terminal (80x30 unless asked otherwise) whose far side collects
// everything the front end writes (so that the front end never blocks on a
// full terminal).
class Pty {
 public:
  explicit Pty(unsigned short columns = 80, unsigned short rows = 30) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("no pseudo-terminal");
    // Raw already, as the front end will make it: bytes typed before it starts
    // must not meet the line discipline (DEL would erase, CR become LF).
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    in_ = fdopen(slave_, "r");
    out_ = fdopen(dup(slave_), "w");
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          const ssize_t n = read(master_, buf, sizeof buf);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          output_.append(buf, static_cast<size_t>(n));
        } else if (stop_) {
          break;
        }
      }
    });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    fclose(in_);
    fclose(out_);
    close(master_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  FILE* in() { return in_; }
  FILE* out() { return out_; }
  // What the front end wrote, once it is done.
  std::string output() {
    stop_ = true;
    reader_.join();
    reader_ = std::thread([] {});
    return output_;
  }
  // Waits (up to a minute, for a front end that never shows it) until the
  // front end has written `text` after the first `from` bytes; returns where
  // the text ends, or npos.
  size_t wait_for(const std::string& text, size_t from = 0) {
    for (int i = 0; i < 60000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t at = output_.find(text, from);
        if (at != std::string::npos) return at + text.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string::npos;
  }

 private:
  int master_ = -1, slave_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

// Key-reading programs run at 0000:0800 with interrupts enabled and log each
// key code they read, from 0000:0900 (BX) onwards.
constexpr uint16_t kLog = 0x0900;
void start_program(Harness& h, std::span<const uint8_t> program) {
  h.write_bytes(0, 0x0800, program);
  Regs r;
  r.ip = 0x0800;
  r.bx = kLog;
  r.ss = Harness::kStackSegment;
  r.sp = Harness::kStackPointer;
  r.flags = Regs::kIF | 0x0002;
  h.set_regs(r);
}

// Reads key codes with INT 16h function 00h until it reads Enter (1C0Dh), then
// halts for good.
void start_reader(KeyboardMachine& m) {
  const uint8_t program[] = {0xB4, 0x00, 0xCD, 0x16, 0x89, 0x07, 0x43, 0x43,
                             0x3D, 0x0D, 0x1C, 0x75, 0xF3, 0xFA, 0xF4};
  start_program(m.harness(), program);
}

std::vector<uint16_t> read_log(KeyboardMachine& m) {
  std::vector<uint16_t> codes;
  const uint16_t end = m.harness().regs().bx;
  for (uint16_t at = kLog; at < end; at = static_cast<uint16_t>(at + 2))
    codes.push_back(m.harness().read16(0, at));
  return codes;
}

RunEnd run_terminal(KeyboardMachine& m, Pty& pty, const char* term = "xterm") {
  TerminalFrontend terminal(m.harness().machine(), pty.in(), pty.out(), term, {.real_time = false});
  return terminal.run();
}

TEST(Terminal, TypedTextReachesTheProgramWithShiftsAdded) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_reader(m);
  Pty pty;
  pty.type("Hi!\r");
  EXPECT_EQ(run_terminal(m, pty), RunEnd::kHalted);
  EXPECT_EQ(read_log(m), (std::vector<uint16_t>{0x2348, 0x1769, 0x0221, 0x1C0D}));
  EXPECT_NE(pty.output().find("Ctrl+] leaves"), std::string::npos) << "the status line is drawn";
}

// What a terminal of 30 rows and 80 columns shows after the front end's
// output: the cursor motions, erasures, repeats and colours (SGR) that curses
// uses with xterm; text as bytes, one column each (the tests' text is ASCII).
struct TerminalScreen {
  std::vector<std::string> text = std::vector<std::string>(30, std::string(80, ' '));
  // Foreground and background colour number of each cell, -1 for the default.
  std::vector<std::vector<std::pair<int, int>>> colours =
      std::vector<std::vector<std::pair<int, int>>>(30,
                                                    std::vector<std::pair<int, int>>(80, {-1, -1}));
};

void select_graphic_rendition(const std::vector<int>& args, int& fg, int& bg) {
  for (size_t a = 0; a < args.size(); ++a) {
    const int v = args[a];
    if (v == 0)
      fg = bg = -1;
    else if (v >= 30 && v <= 37)
      fg = v - 30;
    else if (v == 39)
      fg = -1;
    else if (v >= 40 && v <= 47)
      bg = v - 40;
    else if (v == 49)
      bg = -1;
    else if (v >= 90 && v <= 97)
      fg = v - 90 + 8;
    else if (v >= 100 && v <= 107)
      bg = v - 100 + 8;
    else if ((v == 38 || v == 48) && a + 2 < args.size() && args[a + 1] == 5) {
      (v == 38 ? fg : bg) = args[a + 2];
      a += 2;
    }
  }
}

TerminalScreen replay(const std::string& output) {
  TerminalScreen t;
  int row = 0, col = 0, saved_row = 0, saved_col = 0, fg = -1, bg = -1;
  char last = ' ';
  auto inside = [&](int y, int x) { return y >= 0 && y < 30 && x >= 0 && x < 80; };
  auto put = [&](char c) {
    if (inside(row, col)) {
      t.text[row][col] = c;
      t.colours[row][col] = {fg, bg};
    }
    last = c;
    if (col < 79) ++col;
  };
  auto erase = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x)
      if (inside(y, x)) t.text[y][x] = ' ';
  };
  for (size_t i = 0; i < output.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == 0x1B && i + 1 < output.size() && output[i + 1] == '[') {
      std::vector<int> args(1, 0);
      size_t k = i + 2;
      for (; k < output.size() && !(output[k] >= '@' && output[k] <= '~'); ++k) {
        if (output[k] == ';')
          args.push_back(0);
        else if (output[k] >= '0' && output[k] <= '9')
          args.back() = args.back() * 10 + (output[k] - '0');
      }
      if (k >= output.size()) break;
      const int n = std::max(args[0], 1);
      switch (output[k]) {
        case 'H':
        case 'f':
          row = n - 1;
          col = (args.size() > 1 ? std::max(args[1], 1) : 1) - 1;
          break;
        case 'A':
          row -= n;
          break;
        case 'B':
          row += n;
          break;
        case 'C':
          col += n;
          break;
        case 'D':
          col -= n;
          break;
        case 'd':
          row = n - 1;
          break;
        case 'G':
          col = n - 1;
          break;
        case 'K':
          erase(row, col, 80);
          break;
        case 'J':
          erase(row, col, 80);
          for (int y = row + 1; y < 30; ++y) erase(y, 0, 80);
          break;
        case 'X':
          erase(row, col, col + n);
          break;
        case 'b':
          for (int x = 0; x < n; ++x) put(last);
          break;
        case 'm':
          select_graphic_rendition(args, fg, bg);
          break;
        default:
          break;  // modes
      }
      i = k;
    } else if (c == 0x1B && i + 1 < output.size()) {
      const char next = output[i + 1];
      if (next == '7') saved_row = row, saved_col = col;
      if (next == '8') row = saved_row, col = saved_col;
      i += (next == '(' || next == ')') ? 2 : 1;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c >= 0x20 && c < 0x80) {
      put(static_cast<char>(c));
    }
  }
  return t;
}

TEST(Terminal, KeysTypedAreEchoedByTheVideoServiceOntoTheTerminal) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  Harness& h = m.harness();
  start_colour_text(h);
  // Reads a key, logs it, echoes it with the teletype; until Enter.
  const uint8_t program[] = {0xB4, 0x00, 0xCD, 0x16, 0x89, 0x07, 0x43, 0x43, 0x50,
                             0xB4, 0x0E, 0x53, 0x31, 0xDB, 0xCD, 0x10, 0x5B, 0x58,
                             0x3D, 0x0D, 0x1C, 0x75, 0xE9, 0xFA, 0xF4};
  start_program(h, program);
  // Two coloured cells on row 5: yellow on blue, bright white on red.
  h.write16(0xB800, (5 * 80 + 10) * 2, 0x1E00 | 'Y');
  h.write16(0xB800, (5 * 80 + 11) * 2, 0x4F00 | 'R');
  Pty pty;
  pty.type("Hi there!\r");
  EXPECT_EQ(run_terminal(m, pty, "xterm-256color"), RunEnd::kHalted);
  ASSERT_EQ(h.machine().display().screen_text(true).at(0), "Hi there!");
  const TerminalScreen screen = replay(pty.output());
  EXPECT_EQ(screen.text[0].substr(0, 12), "Hi there!   ");
  EXPECT_EQ(screen.text[5].substr(9, 4), " YR ");
  EXPECT_EQ(screen.colours[5][10], (std::pair<int, int>{11, 4}));
  EXPECT_EQ(screen.colours[5][11], (std::pair<int, int>{15, 1}));
  EXPECT_EQ(screen.colours[0][0], (std::pair<int, int>{7, 0}));
  EXPECT_EQ(screen.text[25].substr(0, 20), "rv785: Ctrl+] leaves");
}

// A terminal of eight colours has 64 colour pairs, pair 0 being its default:
// the colours a screen uses get pairs as they appear, so every background
// and foreground of the adapter shows, grey on grey too.
TEST(Terminal, EightColourTerminalsShowEveryColourPairInUse) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  Harness& h = m.harness();
  start_colour_text(h);
  start_reader(m);
  const uint8_t attributes[] = {0x77, 0x70, 0x07, 0x17, 0x71, 0x44};
  for (size_t i = 0; i < std::size(attributes); ++i)
    h.write16(0xB800, static_cast<uint16_t>((3 * 80 + i) * 2), attributes[i] << 8 | 'x');
  Pty pty;
  pty.type("\r");
  EXPECT_EQ(run_terminal(m, pty, "xterm"), RunEnd::kHalted);
  const TerminalScreen screen = replay(pty.output());
  const int ansi[8] = {0, 4, 2, 6,
                       1, 5, 3, 7};  // the adapter's colours as the terminal numbers them
  for (size_t i = 0; i < std::size(attributes); ++i)
    EXPECT_EQ(screen.colours[3][i],
              (std::pair<int, int>{ansi[attributes[i] & 7], ansi[attributes[i] >> 4 & 7]}))
        << std::hex << "attribute " << int(attributes[i]);
}

TEST(Terminal, ControlCharactersEscapeSequencesAndAlt) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_reader(m);
  Pty pty;
  // xterm's Up and F1 (keypad transmit mode), Ctrl+A, Alt+x, Backspace (DEL),
  // Shift+Tab, Enter.
  pty.type("\x1bOA\x1bOP\x01\x1bx\x7f\x1b[Z\r");
  EXPECT_EQ(run_terminal(m, pty), RunEnd::kHalted);
  EXPECT_EQ(read_log(m),
            (std::vector<uint16_t>{0x4800, 0x3B00, 0x1E01, 0x2D00, 0x0E08, 0x0F00, 0x1C0D}));
}

TEST(Terminal, RefusesWhatIsNoTerminal) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_THROW(TerminalFrontend(m.harness().machine(), file, file, "xterm"), std::runtime_error);
  fclose(file);
}

TEST(Terminal, TheLeaveKeyEndsTheRun) {
  KeyboardMachine m(KeyboardLayout::kXt83, false);
  start_reader(m);
  Pty pty;
  pty.type("ab\x1d");
  EXPECT_EQ(run_terminal(m, pty), RunEnd::kLeft);
  EXPECT_FALSE(m.harness().machine().halted_for_good());
}

// The hot-key menu: Ctrl+\ shows it on the bottom line and pauses the
// machine; a letter runs its action. A second thread types each key once the
// front end has shown what the previous one did.
TEST(TerminalHotKeys, TheMenuOpensOnTheBottomLineAndALetterRunsItsAction) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_colour_text(m.harness());
  start_reader(m);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rv785-terminal-shot-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TerminalOptions options{.real_time = false};
  options.hot_keys.screenshot_dir = dir;
  Pty pty;
  std::atomic<bool> shown{false};
  std::thread typist([&] {
    pty.type("\x1c");
    size_t at = pty.wait_for("rv785: a A:  b B:  c change  w commit  r reset  o power  s shot");
    if (at == std::string::npos) {
      pty.type("\x1d");  // leave: the test fails rather than waits for ever
      return;
    }
    pty.type("s");
    at = pty.wait_for("screenshot ", at);
    shown = at != std::string::npos;
    pty.type("Hi\r");
  });
  TerminalFrontend terminal(m.harness().machine(), pty.in(), pty.out(), "xterm", options);
  const auto exit = terminal.run();
  typist.join();
  EXPECT_EQ(exit, RunEnd::kHalted);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(std::filesystem::exists(dir / "rv785-screenshot-001.png"));
  EXPECT_EQ(read_log(m), (std::vector<uint16_t>{0x2348, 0x1769, 0x1C0D}))
      << "the menu's keys reach no program";
  const TerminalScreen screen = replay(pty.output());
  // The status line tells the outcome (cut at the terminal's 80 columns).
  const std::string status = "rv785: Ctrl+] leaves, Ctrl+\\ hot keys  screenshot " +
                             (dir / "rv785-screenshot-001.png").string();
  EXPECT_EQ(screen.text[25], (status + std::string(80, ' ')).substr(0, 80))
      << screen.text[25];
  std::filesystem::remove_all(dir);
}

TEST(TerminalHotKeys, TheMonitorPaneRunsCommandsThroughTheRunner) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_colour_text(m.harness());
  start_reader(m);
  std::vector<std::string> asked;
  TerminalOptions options{.real_time = false};
  options.monitor = [&](std::string_view line) {
    asked.emplace_back(line);
    return "echo: " + std::string(line);
  };
  Pty pty;
  std::atomic<bool> answered{false};
  uint64_t clock_in_pane = 0, clock_after_answer = 0;
  std::thread typist([&] {
    pty.type("\x1c");
    size_t at = pty.wait_for("rv785: a A:");
    if (at == std::string::npos) return;
    pty.type("m");
    at = pty.wait_for("monitor> ", at);
    if (at == std::string::npos) return;
    clock_in_pane = m.harness().machine().clock().now;
    pty.type("regs\r");
    at = pty.wait_for("echo: regs", at);
    answered = at != std::string::npos;
    clock_after_answer = m.harness().machine().clock().now;
    pty.type("\r\r");  // an empty command closes the pane; Enter reaches the program
  });
  TerminalFrontend terminal(m.harness().machine(), pty.in(), pty.out(), "xterm", options);
  const auto exit = terminal.run();
  typist.join();
  EXPECT_EQ(exit, RunEnd::kHalted);
  EXPECT_TRUE(answered);
  EXPECT_EQ(clock_in_pane, clock_after_answer) << "the machine waits while the pane is open";
  EXPECT_EQ(asked, (std::vector<std::string>{"regs"}));
  ASSERT_NE(terminal.monitor_pane(), nullptr);
  EXPECT_EQ(terminal.monitor_pane()->shown_lines(2),
            (std::vector<std::string>{"> regs", "echo: regs"}));
  EXPECT_EQ(read_log(m), (std::vector<uint16_t>{0x1C0D}));
}

// q in the pane ends the run, as the monitor's help says.
TEST(TerminalHotKeys, QuitInTheMonitorPaneLeavesTheRun) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_colour_text(m.harness());
  start_reader(m);
  TerminalOptions options{.real_time = false};
  options.monitor = [](std::string_view line) { return "echo: " + std::string(line); };
  Pty pty;
  std::thread typist([&] {
    pty.type("\x1c");
    size_t at = pty.wait_for("rv785: a A:");
    if (at == std::string::npos) return;
    pty.type("m");
    at = pty.wait_for("monitor> ", at);
    if (at == std::string::npos) return;
    pty.type("q\r");
  });
  TerminalFrontend terminal(m.harness().machine(), pty.in(), pty.out(), "xterm", options);
  const auto exit = terminal.run();
  typist.join();
  EXPECT_EQ(exit, RunEnd::kLeft);
  EXPECT_EQ(read_log(m), (std::vector<uint16_t>{})) << "no key reached the program";
}

TEST(TerminalHotKeys, WithoutAMonitorTheHotKeySaysSo) {
  KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
  start_reader(m);
  Pty pty;
  std::atomic<bool> said{false};
  std::thread typist([&] {
    pty.type("\x1cm");
    said = pty.wait_for("no monitor") != std::string::npos;
    pty.type("\r");
  });
  EXPECT_EQ(run_terminal(m, pty), RunEnd::kHalted);
  typist.join();
  EXPECT_TRUE(said);
}

// A terminal smaller than the 80x25 screen and its status line says so on
// its bottom line, which it keeps for that; one with room does not. A signal
// noted by the run (the poll) ends it as interrupted.
TEST(Terminal, ATerminalTooSmallForTheScreenSaysSoAndAnInterruptEndsTheRun) {
  const std::string notice = "rv785: terminal 60x20, smaller than 80x26: screen cut;";
  for (const bool small : {true, false}) {
    SCOPED_TRACE(small);
    KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
    start_reader(m);
    Pty pty = small ? Pty(60, 20) : Pty(80, 26);
    int polls = 0;
    TerminalFrontend terminal(m.harness().machine(), pty.in(), pty.out(), "xterm",
                              {.real_time = false, .interrupted = [&] { return ++polls > 3; }});
    EXPECT_EQ(terminal.run(), RunEnd::kInterrupted);
    const std::string shown = pty.output();
    EXPECT_EQ(shown.find(notice) != std::string::npos, small) << shown.substr(0, 400);
    EXPECT_EQ(shown.find("screen cut") != std::string::npos, small);
  }
}

TEST(TerminalHotKeys, LeaveFromTheMenuAndTheTimeLimitEndTheRun) {
  {
    KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
    start_reader(m);
    Pty pty;
    pty.type("\x1cq");
    EXPECT_EQ(run_terminal(m, pty), RunEnd::kLeft);
  }
  {
    KeyboardMachine m(KeyboardLayout::kEnhanced101, true);
    start_reader(m);
    Pty pty;
    Machine& machine = m.harness().machine();
    const uint64_t start = machine.clock().now;
    TerminalFrontend terminal(machine, pty.in(), pty.out(), "xterm",
                              {.real_time = false, .time_limit = 0.1});
    EXPECT_EQ(terminal.run(), RunEnd::kTimeLimit);
    EXPECT_GE(machine.clock().now - start, machine.clock().cpu_hz / 10);
    EXPECT_LT(machine.clock().now - start, machine.clock().cpu_hz / 10 + 1000);
  }
}

}  // namespace
}  // namespace rv785::test
