#include "frontend/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/cp437.h"
#include "frontend/host_keys.h"

// Last: curses defines function-like macros (clear, move, refresh, ...).
#include <curses.h>

namespace rv785 {
namespace {

constexpr int kEscape = 27;
constexpr auto kFrame = std::chrono::milliseconds(20);

// The colour adapter's colours in curses' numbering.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

std::map<int, KeyStroke> curses_key_strokes() {
  std::map<int, KeyStroke> table = {
      {KEY_UP, {Key::kUp, {}}},
      {KEY_DOWN, {Key::kDown, {}}},
      {KEY_LEFT, {Key::kLeft, {}}},
      {KEY_RIGHT, {Key::kRight, {}}},
      {KEY_HOME, {Key::kHome, {}}},
      {KEY_END, {Key::kEnd, {}}},
      {KEY_IC, {Key::kInsert, {}}},
      {KEY_DC, {Key::kDelete, {}}},
      {KEY_PPAGE, {Key::kPageUp, {}}},
      {KEY_NPAGE, {Key::kPageDown, {}}},
      {KEY_BACKSPACE, {Key::kBackspace, {}}},
      {KEY_ENTER, {Key::kKeypadEnter, {}}},
      {KEY_BTAB, {Key::kTab, {.shift = true}}},
      {KEY_PRINT, {Key::kPrintScreen, {}}},
      {KEY_SUSPEND, {Key::kPause, {}}},
      {KEY_SR, {Key::kUp, {.shift = true}}},
      {KEY_SF, {Key::kDown, {.shift = true}}},
      {KEY_SLEFT, {Key::kLeft, {.shift = true}}},
      {KEY_SRIGHT, {Key::kRight, {.shift = true}}},
      {KEY_SHOME, {Key::kHome, {.shift = true}}},
      {KEY_SEND, {Key::kEnd, {.shift = true}}},
      {KEY_SIC, {Key::kInsert, {.shift = true}}},
      {KEY_SDC, {Key::kDelete, {.shift = true}}},
      {KEY_SPREVIOUS, {Key::kPageUp, {.shift = true}}},
      {KEY_SNEXT, {Key::kPageDown, {.shift = true}}},
  };
  const Key function_keys[] = {Key::kF1, Key::kF2, Key::kF3, Key::kF4,  Key::kF5,  Key::kF6,
                               Key::kF7, Key::kF8, Key::kF9, Key::kF10, Key::kF11, Key::kF12};
  const HostModifiers groups[] = {
      {}, {.shift = true}, {.ctrl = true}, {.shift = true, .ctrl = true}, {.alt = true}};
  for (int group = 0; group < 5; ++group)
    for (int n = 0; n < 12; ++n)
      table[KEY_F(1 + group * 12 + n)] = {function_keys[n], groups[group]};
  // Extended names: suffix 2 Shift, 3 Alt, 4 Shift+Alt, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt.
  const std::pair<const char*, Key> extended[] = {
      {"kUP", Key::kUp},      {"kDN", Key::kDown},     {"kLFT", Key::kLeft},  {"kRIT", Key::kRight},
      {"kHOM", Key::kHome},   {"kEND", Key::kEnd},     {"kIC", Key::kInsert}, {"kDC", Key::kDelete},
      {"kPRV", Key::kPageUp}, {"kNXT", Key::kPageDown}};
  const HostModifiers suffixes[] = {{.shift = true},
                                    {.alt = true},
                                    {.shift = true, .alt = true},
                                    {.ctrl = true},
                                    {.shift = true, .ctrl = true},
                                    {.ctrl = true, .alt = true}};
  for (const auto& [name, key] : extended)
    for (int suffix = 2; suffix <= 7; ++suffix) {
      std::string cap = std::string(name) + std::to_string(suffix);
      char* sequence = tigetstr(cap.c_str());
      if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) continue;
      const int code = key_defined(sequence);
      if (code > 0) table[code] = {key, suffixes[suffix - 2]};
    }
  return table;
}

struct TerminalFrontend::Curses {
  SCREEN* screen = nullptr;
  std::map<int, KeyStroke> keys;
  bool colour = false;
  bool bright_colours = false;  // 16 colours: the bright ones need no bold
  // The colour pair of each background/foreground combination (index bg * 16
  // + fg), given out as combinations first appear: a terminal of eight colours
  // has only 63 pairs besides its default one for the adapter's 64
  // combinations, and a screen seldom shows them all. 0: none yet.
  std::array<short, 128> pair_of{};
  short next_pair = 1;
};

TerminalFrontend::TerminalFrontend(Machine& machine, FILE* in, FILE* out, const char* term,
                                   TerminalOptions options)
    : machine_(machine),
      options_(std::move(options)),
      curses_(std::make_unique<Curses>()),
      actions_(machine, options_.hot_keys) {
  // The screen is drawn as UTF-8; a locale without it would garble the
  // graphic characters.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!isatty(fileno(in)) || !isatty(fileno(out)))
    throw std::runtime_error("--terminal needs a terminal for input and output");
  set_escdelay(25);
  curses_->screen = newterm(term, out, in);
  if (curses_->screen == nullptr)
    throw std::runtime_error(std::string("cannot use the terminal (TERM=") +
                             (term ? term : (getenv("TERM") ? getenv("TERM") : "")) + ")");
  set_term(curses_->screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    curses_->colour = true;
    curses_->bright_colours = COLORS >= 16;
  }
  curses_->keys = curses_key_strokes();
  if (options_.open_monitor) open_pane();
}

TerminalFrontend::~TerminalFrontend() {
  if (curses_->screen) {
    endwin();
    delscreen(curses_->screen);
  }
}

RunEnd TerminalFrontend::run() {
  auto next_frame = std::chrono::steady_clock::now();
  const uint64_t hz = machine_.clock().cpu_hz;
  const uint64_t limit =
      options_.time_limit > 0 ? static_cast<uint64_t>(options_.time_limit * double(hz)) : 0;
  uint64_t ran = 0;
  for (;;) {
    if (options_.interrupted && options_.interrupted()) return RunEnd::kInterrupted;
    if (!read_keys()) return RunEnd::kLeft;
    const bool may_run = !actions_.paused() && !menu_ && !prompt_ && !pane_open_;
    uint64_t slice = hz / 50;
    if (limit) slice = std::min(slice, limit - ran);
    if (options_.control || may_run) {
      const RunResult r = options_.control ? options_.control->frame(slice, may_run)
                                           : machine_.run_for(slice);
      ran += r.clocks;
      if (r.reason == StopReason::kPoweredOff) {
        draw();
        return RunEnd::kPoweredOff;
      }
      if (options_.control && options_.control->quit()) return RunEnd::kStopped;
      if (options_.control && options_.control->stopped_at_breakpoint() && options_.open_monitor)
        open_pane();
    }
    draw();
    if (machine_.halted_for_good()) return RunEnd::kHalted;
    if (limit && ran >= limit) return RunEnd::kTimeLimit;
    if (options_.real_time) {
      next_frame += kFrame;
      const auto now = std::chrono::steady_clock::now();
      if (next_frame > now)
        std::this_thread::sleep_for(next_frame - now);
      else
        next_frame = now;  // behind: do not try to catch up
    }
  }
}

void TerminalFrontend::open_pane() {
  if (!options_.monitor) {
    message_ = std::string(kNoMonitor);
    return;
  }
  if (!pane_) pane_.emplace(options_.monitor);
  pane_open_ = true;
  message_.clear();
}

bool TerminalFrontend::hot_action(HotAction action) {
  if (action == HotAction::kLeave) return false;
  if (action == HotAction::kMonitor) {
    open_pane();
    return true;
  }
  if (action == HotAction::kChange) {
    prompt_.emplace();
    message_.clear();
    return true;
  }
  message_ = actions_.perform(action);
  return true;
}

int TerminalFrontend::pane_rows() const {
  return std::max(2, std::min(LINES, 10));
}

bool TerminalFrontend::pane_key(int c) {
  MonitorPane::Result result = MonitorPane::Result::kStay;
  if (c == kEscape)
    result = MonitorPane::Result::kClose;
  else if (c == '\r' || c == '\n' || c == KEY_ENTER)
    result = pane_->enter();
  else if (c == 0x7F || c == 0x08 || c == KEY_BACKSPACE)
    pane_->backspace();
  else if (c == KEY_PPAGE)
    pane_->page_up(static_cast<size_t>(pane_rows() - 1));
  else if (c == KEY_NPAGE)
    pane_->page_down(static_cast<size_t>(pane_rows() - 1));
  else if (c >= 0x20 && c < 0x7F)
    pane_->type(static_cast<char>(c));
  // Closed, the machine runs on, whatever held it.
  if (result != MonitorPane::Result::kStay) {
    pane_open_ = false;
    if (options_.control) options_.control->release();
  }
  return result != MonitorPane::Result::kLeave;
}

bool TerminalFrontend::read_keys() {
  std::vector<int> codes;
  for (int c = wgetch(stdscr); c != ERR; c = wgetch(stdscr)) codes.push_back(c);
  Keyboard& keyboard = machine_.keyboard();
  auto type = [&](const KeyStroke& s) {
    keyboard.stroke(s.key, s.modifiers.shift, s.modifiers.ctrl, s.modifiers.alt);
  };
  for (size_t i = 0; i < codes.size(); ++i) {
    int c = codes[i];
    if (pane_open_) {
      if (!pane_key(c)) return false;
      continue;
    }
    if (prompt_) {
      // Enter answers, Escape cancels.
      if (c == '\r' || c == '\n' || c == KEY_ENTER) message_ = actions_.change(*prompt_);
      if (c == '\r' || c == '\n' || c == KEY_ENTER || c == kEscape) prompt_.reset();
      else if ((c == 0x7F || c == 0x08 || c == KEY_BACKSPACE) && !prompt_->empty())
        prompt_->pop_back();
      else if (c >= 0x20 && c < 0x7F && prompt_->size() < MonitorPane::kMaxInput)
        *prompt_ += static_cast<char>(c);
      continue;
    }
    if (menu_) {
      // A letter runs its action; anything else (Escape) only closes the menu.
      menu_ = false;
      if (c < 0x80 && std::isalpha(c))
        if (auto action = hot_action_for_letter(static_cast<char>(c)))
          if (!hot_action(*action)) return false;
      continue;
    }
    bool alt = false;
    if (c == kEscape && i + 1 < codes.size() && codes[i + 1] < 0x80 && codes[i + 1] != kEscape) {
      alt = true;
      c = codes[++i];
    }
    if (c == kLeaveCharacter) return false;
    if (c == kMenuCharacter) {
      menu_ = true;
      message_.clear();
      continue;
    }
    if (c < 0x100) {
      if (auto stroke = stroke_for_character(static_cast<uint8_t>(c), alt)) type(*stroke);
      continue;
    }
    auto named = curses_->keys.find(c);
    if (named == curses_->keys.end()) continue;  // a key the emulated keyboard lacks
    KeyStroke stroke = named->second;
    stroke.modifiers.alt = stroke.modifiers.alt || alt;
    type(stroke);
  }
  return true;
}

void TerminalFrontend::draw() {
  const Display& display = machine_.display();
  const TextScreen screen = display.screen();
  const bool mono = display.picture() == Display::Picture::kMonochrome;
  const int rows = std::min<int>(static_cast<int>(screen.rows), LINES);
  const int columns = std::min<int>(static_cast<int>(screen.columns), COLS);
  auto attributes = [&](uint8_t a) -> attr_t {
    if (mono) {
      if ((a & 0x77) == 0) return A_INVIS;
      attr_t m = (a & 0x77) == 0x70 ? A_REVERSE : (a & 0x07) == 0x01 ? A_UNDERLINE : A_NORMAL;
      return m | ((a & 0x08) ? A_BOLD : A_NORMAL);
    }
    if (!curses_->colour) return (a & 0x70) ? A_REVERSE : A_NORMAL;
    const int bg = (a >> 4) & 0x07;
    const bool bright = a & 0x08;
    const int fg = curses_->bright_colours ? a & 0x0F : a & 0x07;
    short& pair = curses_->pair_of[static_cast<size_t>(bg * 16 + fg)];
    if (pair == 0) {
      if (curses_->next_pair >= COLOR_PAIRS) return A_NORMAL;
      pair = curses_->next_pair++;
      init_pair(pair, static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0)),
                kCursesColour[bg]);
    }
    return COLOR_PAIR(pair) | ((bright && !curses_->bright_colours) ? A_BOLD : A_NORMAL);
  };
  for (int r = 0; r < rows; ++r) {
    move(r, 0);
    for (int c = 0; c < columns; ++c) {
      const ScreenCell cell = screen.cell(static_cast<unsigned>(r), static_cast<unsigned>(c));
      attrset(attributes(cell.attribute));
      addstr(cp437_utf8(cell.character).c_str());
    }
  }
  attrset(A_NORMAL);
  // The status line below the screen; the menu line, hot-key outcomes and a
  // terminal too small for the screen take the bottom line even when the
  // screen fills the terminal, so that nothing is cut off unsaid.
  const int status_row = LINES > rows ? rows : LINES - 1;
  const bool cut =
      LINES < static_cast<int>(screen.rows) + 1 || COLS < static_cast<int>(screen.columns);
  if (LINES > rows || menu_ || prompt_ || !message_.empty() || cut) {
    std::string line;
    if (menu_) {
      // The menu on the bottom lines, as many as its entries take.
      const std::vector<std::string> lines =
          hot_key_menu_lines("rv785: ", static_cast<size_t>(std::max(COLS, 20)));
      const int first_row = std::max(0, status_row + 1 - static_cast<int>(lines.size()));
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        move(first_row + static_cast<int>(i), 0);
        clrtoeol();
        attrset(A_REVERSE);
        addnstr(lines[i].c_str(), COLS);
      }
      line = lines.back();
    } else if (prompt_) {
      line = "rv785: " + std::string(kChangePrompt) + *prompt_;
    } else {
      line = "rv785: ";
      if (cut)
        line += "terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                ", smaller than " + std::to_string(screen.columns) + "x" +
                std::to_string(screen.rows + 1) + ": screen cut; ";
      line += std::string(kLeaveKeyText) + " leaves, " + std::string(kMenuKeyText) + " hot keys";
      if (options_.control && options_.control->held())
        line += "  " + options_.control->held_by();
      else if (actions_.paused())
        line += "  paused";
      if (!message_.empty()) line += "  " + message_;
    }
    move(status_row, 0);
    clrtoeol();
    attrset(menu_ || prompt_ ? A_REVERSE : A_NORMAL);
    addnstr(line.c_str(), COLS);
    attrset(A_NORMAL);
  }
  if (pane_open_) {
    // The pane: the last lines of output, then the command being edited.
    const int pane_rows = this->pane_rows();
    const int top = LINES - pane_rows;
    const auto lines = pane_->shown_lines(static_cast<size_t>(pane_rows - 1));
    for (int r = 0; r < pane_rows - 1; ++r) {
      move(top + r, 0);
      clrtoeol();
      const size_t first_line = static_cast<size_t>(pane_rows - 1) - lines.size();
      if (static_cast<size_t>(r) >= first_line)
        addnstr(lines[static_cast<size_t>(r) - first_line].c_str(), COLS);
    }
    std::string input = "monitor> " + pane_->input();
    if (static_cast<int>(input.size()) >= COLS)
      input.erase(0, input.size() - static_cast<size_t>(COLS - 1));
    move(LINES - 1, 0);
    clrtoeol();
    addstr(input.c_str());
    curs_set(1);
    refresh();
    return;
  }
  if (screen.cursor.visible && static_cast<int>(screen.cursor.row) < rows &&
      static_cast<int>(screen.cursor.column) < columns) {
    curs_set(1);
    move(static_cast<int>(screen.cursor.row), static_cast<int>(screen.cursor.column));
  } else {
    curs_set(0);
  }
  refresh();
}

}  // namespace rv785
