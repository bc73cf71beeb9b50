// The hot-key actions on a machine, the menu's letters, and the monitor
// pane's line editor.
#include "frontend/hot_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>

#include "frontend/savestate.h"

namespace rv785 {
namespace {

namespace fs = std::filesystem;

class HotKeyActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rv785-hot-keys-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    image_ = (dir_ / "a.img").string();
    std::ofstream(image_, std::ios::binary) << std::string(1'474'560, '\0');  // 1.44 MB, blank
    DriveConfig drive;
    drive.kind = DriveKind::k1440K;
    drive.image = image_;
    config_.drives = {drive};
    machine_ = std::make_unique<Machine>(config_);
    HotKeySetup setup;
    setup.images = {image_, ""};
    setup.save_state_path = (dir_ / "saved.sav").string();
    setup.identity = machine_identity(config_, false);
    setup.screenshot_dir = dir_;
    actions_ = std::make_unique<HotKeyActions>(*machine_, setup);
  }
  void TearDown() override {
    actions_.reset();
    machine_.reset();
    fs::remove_all(dir_);
  }
  Machine& m() { return *machine_; }

  fs::path dir_;
  std::string image_;
  MachineConfig config_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HotKeyActions> actions_;
};

TEST_F(HotKeyActionsTest, EjectEmptiesTheDriveAndSetsItsChangeLineInsertPutsTheImageBack) {
  ASSERT_NE(m().floppy().drive(0).diskette(), nullptr);
  m().floppy().insert(0, m().floppy().drive(0).diskette_ptr());  // a fresh change line...
  EXPECT_EQ(actions_->perform(HotAction::kDriveA), "A: ejected");
  EXPECT_EQ(m().floppy().drive(0).diskette(), nullptr);
  EXPECT_TRUE(m().floppy().drive(0).change_line());
  EXPECT_EQ(actions_->perform(HotAction::kDriveA), "A: " + image_ + " inserted");
  ASSERT_NE(m().floppy().drive(0).diskette(), nullptr);
  EXPECT_EQ(actions_->perform(HotAction::kDriveB), "no drive B:");
}

TEST_F(HotKeyActionsTest, ResetKeepsMemoryAndPowerCycleClearsIt) {
  m().bus().write8(0x1234, 0x5A);
  m().run_for(1000);
  m().cpu().regs().cs = 0x1000;
  m().cpu().regs().ip = 0x0100;
  EXPECT_EQ(actions_->perform(HotAction::kReset), "reset");
  // The 80186 after reset: CS = FFFFh, IP = 0000h (linear FFFF0h).
  EXPECT_EQ(m().cpu().regs().cs, 0xFFFF);
  EXPECT_EQ(m().cpu().regs().ip, 0x0000);
  EXPECT_EQ(m().bus().read8(0x1234), 0x5A);
  EXPECT_GT(m().clock().now, 0u) << "a reset is no power cycle";
  EXPECT_EQ(actions_->perform(HotAction::kPowerCycle), "power cycled");
  EXPECT_EQ(m().bus().read8(0x1234), 0x00);
  EXPECT_EQ(m().clock().now, 0u);
  EXPECT_EQ(m().cpu().regs().cs, 0xFFFF);
}

TEST_F(HotKeyActionsTest, PauseToggles) {
  EXPECT_FALSE(actions_->paused());
  EXPECT_EQ(actions_->perform(HotAction::kPause), "paused");
  EXPECT_TRUE(actions_->paused());
  EXPECT_EQ(actions_->perform(HotAction::kPause), "resumed");
  EXPECT_FALSE(actions_->paused());
}

TEST_F(HotKeyActionsTest, SaveStateWritesAFileThatLoadsBack) {
  m().bus().write8(0x2000, 0x77);
  const std::string path = (dir_ / "saved.sav").string();
  EXPECT_EQ(actions_->perform(HotAction::kSaveState), "state saved to " + path);
  m().bus().write8(0x2000, 0x00);
  load_state_file(m(), machine_identity(config_, false), path);
  EXPECT_EQ(m().bus().read8(0x2000), 0x77);
}

TEST_F(HotKeyActionsTest, FailuresAreOneLineNotExceptions) {
  HotKeySetup setup;
  setup.save_state_path = (dir_ / "no-such-folder" / "x.sav").string();
  setup.screenshot_dir = dir_ / "no-such-folder";
  HotKeyActions actions(m(), setup);
  const std::string saved = actions.perform(HotAction::kSaveState);
  EXPECT_NE(saved.find("x.sav"), std::string::npos) << saved;
  EXPECT_EQ(saved.find('\n'), std::string::npos);
  const std::string shot = actions.perform(HotAction::kScreenshot);
  EXPECT_NE(shot.find("cannot"), std::string::npos) << shot;
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  EXPECT_EQ(shot.find('\n'), std::string::npos);
  // No image given for A: at the start: nothing to put back after an eject.
  EXPECT_EQ(actions.perform(HotAction::kDriveA), "A: ejected");
  EXPECT_EQ(actions.perform(HotAction::kDriveA), "no image for A: was given at start");
}

TEST_F(HotKeyActionsTest, ScreenshotsTakeTheFirstFreeNumber) {
  EXPECT_EQ(actions_->next_screenshot_path(), dir_ / "rv785-screenshot-001.png");
  EXPECT_EQ(actions_->perform(HotAction::kScreenshot),
            "screenshot " + (dir_ / "rv785-screenshot-001.png").string());
  EXPECT_TRUE(fs::exists(dir_ / "rv785-screenshot-001.png"));
  EXPECT_EQ(actions_->next_screenshot_path(), dir_ / "rv785-screenshot-002.png");
}

// In snapshot mode the sectors the machine writes stay in the scratch copy
// until the commit hot key writes them into the image; the change hot key's
// answer names a drive and a path, and a refused one leaves the drive as it
// was.
TEST_F(HotKeyActionsTest, CommitWritesSnapshotChangesBackAndChangeTakesADriveAndAPath) {
  const HotKeySetup setup = actions_->setup();
  actions_.reset();
  machine_.reset();  // the image is the next machine's alone
  config_.snapshot = true;
  machine_ = std::make_unique<Machine>(config_);
  actions_ = std::make_unique<HotKeyActions>(*machine_, setup);
  std::array<uint8_t, Diskette::kSectorBytes> sector;
  sector.fill(0x5A);
  ASSERT_TRUE(m().floppy().drive(0).diskette()->write(0, 0, 0, sector));
  const auto first_byte = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.get();
  };
  EXPECT_EQ(first_byte(image_), 0x00) << "snapshot mode: the file as it was";
  EXPECT_EQ(actions_->perform(HotAction::kCommit), "A: " + image_ + ": 1 sector committed");
  EXPECT_EQ(first_byte(image_), 0x5A);

  const std::string other = (dir_ / "b.img").string();
  std::ofstream(other, std::ios::binary) << std::string(737'280, '\0');  // 720K
  const struct {
    std::string answer, outcome;
  } refused[] = {
      {"", "change: no drive and path given"},
      {"c: " + other, "change: \"C:\" is no drive (A: or B:)"},
      {"a:   ", "change A: needs a path"},
      {"b: " + other, "no drive B:"},
      {"a: " + (dir_ / "none.img").string(), "A: "},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.answer);
    EXPECT_EQ(actions_->change(r.answer).substr(0, r.outcome.size()), r.outcome);
    EXPECT_EQ(m().floppy().drive(0).diskette()->format(), DisketteFormat::k1440K);
  }
  m().floppy().insert(0, m().floppy().drive(0).diskette_ptr());  // a fresh change line...
  EXPECT_EQ(actions_->change("  a  " + other + " "), "A: " + other + " inserted");
  EXPECT_EQ(m().floppy().drive(0).diskette()->format(), DisketteFormat::k720K);
  EXPECT_TRUE(m().floppy().drive(0).change_line()) << "the drive saw an eject and an insert";
}

TEST(HotKeyMenu, TheLettersAreTheDocumentedOnes) {
  const std::pair<char, HotAction> documented[] = {
      {'a', HotAction::kDriveA},     {'b', HotAction::kDriveB}, {'c', HotAction::kChange},
      {'w', HotAction::kCommit},     {'r', HotAction::kReset},  {'o', HotAction::kPowerCycle},
      {'s', HotAction::kScreenshot}, {'p', HotAction::kPause},  {'v', HotAction::kSaveState},
      {'m', HotAction::kMonitor},    {'q', HotAction::kLeave}};
  for (const auto& [letter, action] : documented) {
    EXPECT_EQ(hot_action_for_letter(letter), action) << letter;
    EXPECT_EQ(hot_action_for_letter(static_cast<char>(letter - 'a' + 'A')), action) << letter;
  }
  EXPECT_EQ(hot_keys().size(), std::size(documented));
  for (char c : std::string("defghijklntuxyz1 \x1b")) EXPECT_EQ(hot_action_for_letter(c), std::nullopt);
  EXPECT_EQ(hot_key_menu_line(),
            "a A:  b B:  c change  w commit  r reset  o power  s shot  p pause  v save  m monitor  "
            "q leave");
  // On an 80-column terminal: two lines, broken between entries.
  EXPECT_EQ(hot_key_menu_lines("rv785: ", 80),
            (std::vector<std::string>{
                "rv785: a A:  b B:  c change  w commit  r reset  o power  s shot  p pause  v save",
                "       m monitor  q leave"}));
  EXPECT_EQ(hot_key_menu_lines("> ", 200), std::vector<std::string>{"> " + hot_key_menu_line()});
}

TEST(MonitorPaneTest, EditsRunsAndCloses) {
  std::vector<std::string> asked;
  MonitorPane pane([&](std::string_view line) {
    asked.emplace_back(line);
    return std::string("one\r\ntwo\n");
  });
  for (char c : std::string("rexg")) pane.type(c);
  pane.backspace();
  pane.backspace();
  pane.type('g');
  pane.type('\x01');  // not printable: ignored
  pane.type('s');
  EXPECT_EQ(pane.input(), "regs");
  EXPECT_EQ(pane.enter(), MonitorPane::Result::kStay);
  EXPECT_EQ(asked, (std::vector<std::string>{"regs"}));
  EXPECT_EQ(pane.input(), "");
  EXPECT_EQ(pane.shown_lines(10), (std::vector<std::string>{"> regs", "one", "two"}));
  EXPECT_EQ(pane.shown_lines(2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pane.enter(), MonitorPane::Result::kClose) << "an empty line closes";
  EXPECT_EQ(asked.size(), 1u);
  // c goes on (the pane closes), q ends the run: neither reaches the runner.
  for (const auto& [line, result] : {std::pair{"c", MonitorPane::Result::kClose},
                                     std::pair{" Continue ", MonitorPane::Result::kClose},
                                     std::pair{"q", MonitorPane::Result::kLeave},
                                     std::pair{"quit", MonitorPane::Result::kLeave}}) {
    for (char c : std::string(line)) pane.type(c);
    EXPECT_EQ(pane.enter(), result) << line;
  }
  EXPECT_EQ(asked.size(), 1u);
}

TEST(MonitorPaneTest, KeepsTheLastLinesAndSurvivesAFailingRunner) {
  MonitorPane pane([](std::string_view line) -> std::string {
    if (line == "bad") throw std::runtime_error("bad command");
    return std::string(line);
  });
  for (size_t i = 0; i < MonitorPane::kMaxLines; ++i) {
    pane.type('x');
    pane.enter();
    pane.backspace();
  }
  EXPECT_EQ(pane.lines().size(), MonitorPane::kMaxLines);
  for (char c : std::string("bad")) pane.type(c);
  pane.enter();
  EXPECT_EQ(pane.shown_lines(2), (std::vector<std::string>{"> bad", "bad command"}));
  std::string long_line(MonitorPane::kMaxInput + 10, 'y');
  for (char c : long_line) pane.type(c);
  EXPECT_EQ(pane.input().size(), MonitorPane::kMaxInput);
}

// Page Up and Page Down go a page (the rows shown) back and forward through
// every kept line, no further back than the first page and no further
// forward than the end; a command run shows the end again.
TEST(MonitorPaneTest, PageUpAndDownScrollThroughTheThousandKeptLines) {
  unsigned n = 0;
  MonitorPane pane([&](std::string_view) { return "line " + std::to_string(++n); });
  for (unsigned i = 0; i < 600; ++i) {  // 1200 lines: "> x", "line N"; the first 200 dropped
    pane.type('x');
    pane.enter();
  }
  ASSERT_EQ(pane.lines().size(), MonitorPane::kMaxLines);
  EXPECT_EQ(pane.shown_lines(2), (std::vector<std::string>{"> x", "line 600"}));
  pane.page_up(4);
  EXPECT_EQ(pane.shown_lines(4), (std::vector<std::string>{"> x", "line 597", "> x", "line 598"}));
  for (int i = 0; i < 300; ++i) pane.page_up(4);  // far past the top
  EXPECT_EQ(pane.scrolled_back(), MonitorPane::kMaxLines - 4);
  // The oldest kept line is the answer of command 101 (the first 100 pairs went).
  EXPECT_EQ(pane.shown_lines(4), (std::vector<std::string>{"> x", "line 101", "> x", "line 102"}));
  pane.page_down(4);
  EXPECT_EQ(pane.shown_lines(2), (std::vector<std::string>{"> x", "line 104"}));
  for (int i = 0; i < 300; ++i) pane.page_down(4);
  EXPECT_EQ(pane.scrolled_back(), 0u);
  pane.page_up(4);
  pane.type('x');
  pane.enter();
  EXPECT_EQ(pane.scrolled_back(), 0u);
  EXPECT_EQ(pane.shown_lines(1), std::vector<std::string>{"line 601"});
}

}  // namespace
}  // namespace rv785
