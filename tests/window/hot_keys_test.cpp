// The hot-key actions on a machine, the menu's letters, and the monitor
// pane's line editor.
#include "frontend/hot_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
    drive.kind = "1.44M";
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
  EXPECT_EQ(actions_->perform(HotAction::drive_a), "A: ejected");
  EXPECT_EQ(m().floppy().drive(0).diskette(), nullptr);
  EXPECT_TRUE(m().floppy().drive(0).change_line());
  EXPECT_EQ(actions_->perform(HotAction::drive_a), "A: " + image_ + " inserted");
  ASSERT_NE(m().floppy().drive(0).diskette(), nullptr);
  EXPECT_EQ(actions_->perform(HotAction::drive_b), "no drive B:");
}

TEST_F(HotKeyActionsTest, ResetKeepsMemoryAndPowerCycleClearsIt) {
  m().bus().write8(0x1234, 0x5A);
  m().run_for(1000);
  m().cpu().regs().cs = 0x1000;
  m().cpu().regs().ip = 0x0100;
  EXPECT_EQ(actions_->perform(HotAction::reset), "reset");
  // The 80186 after reset: CS = FFFFh, IP = 0000h (linear FFFF0h).
  EXPECT_EQ(m().cpu().regs().cs, 0xFFFF);
  EXPECT_EQ(m().cpu().regs().ip, 0x0000);
  EXPECT_EQ(m().bus().read8(0x1234), 0x5A);
  EXPECT_GT(m().clock().now, 0u) << "a reset is no power cycle";
  EXPECT_EQ(actions_->perform(HotAction::power_cycle), "power cycled");
  EXPECT_EQ(m().bus().read8(0x1234), 0x00);
  EXPECT_EQ(m().clock().now, 0u);
  EXPECT_EQ(m().cpu().regs().cs, 0xFFFF);
}

TEST_F(HotKeyActionsTest, PauseToggles) {
  EXPECT_FALSE(actions_->paused());
  EXPECT_EQ(actions_->perform(HotAction::pause), "paused");
  EXPECT_TRUE(actions_->paused());
  EXPECT_EQ(actions_->perform(HotAction::pause), "resumed");
  EXPECT_FALSE(actions_->paused());
}

TEST_F(HotKeyActionsTest, SaveStateWritesAFileThatLoadsBack) {
  m().bus().write8(0x2000, 0x77);
  const std::string path = (dir_ / "saved.sav").string();
  EXPECT_EQ(actions_->perform(HotAction::save_state), "state saved to " + path);
  m().bus().write8(0x2000, 0x00);
  load_state_file(m(), machine_identity(config_, false), path);
  EXPECT_EQ(m().bus().read8(0x2000), 0x77);
}

TEST_F(HotKeyActionsTest, FailuresAreOneLineNotExceptions) {
  HotKeySetup setup;
  setup.save_state_path = (dir_ / "no-such-folder" / "x.sav").string();
  setup.screenshot_dir = dir_ / "no-such-folder";
  HotKeyActions actions(m(), setup);
  const std::string saved = actions.perform(HotAction::save_state);
  EXPECT_NE(saved.find("x.sav"), std::string::npos) << saved;
  EXPECT_EQ(saved.find('\n'), std::string::npos);
  const std::string shot = actions.perform(HotAction::screenshot);
  EXPECT_NE(shot.find("cannot"), std::string::npos) << shot;
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  EXPECT_EQ(shot.find('\n'), std::string::npos);
  // No image given for A: at the start: nothing to put back after an eject.
  EXPECT_EQ(actions.perform(HotAction::drive_a), "A: ejected");
  EXPECT_EQ(actions.perform(HotAction::drive_a), "no image for A: was given at start");
}

TEST_F(HotKeyActionsTest, ScreenshotsTakeTheFirstFreeNumber) {
  EXPECT_EQ(actions_->next_screenshot_path(), dir_ / "rv785-screenshot-001.png");
  EXPECT_EQ(actions_->perform(HotAction::screenshot),
            "screenshot " + (dir_ / "rv785-screenshot-001.png").string());
  EXPECT_TRUE(fs::exists(dir_ / "rv785-screenshot-001.png"));
  EXPECT_EQ(actions_->next_screenshot_path(), dir_ / "rv785-screenshot-002.png");
}

TEST(HotKeyMenu, TheLettersAreTheDocumentedOnes) {
  const std::pair<char, HotAction> documented[] = {
      {'a', HotAction::drive_a}, {'b', HotAction::drive_b},     {'r', HotAction::reset},
      {'o', HotAction::power_cycle}, {'s', HotAction::screenshot}, {'p', HotAction::pause},
      {'v', HotAction::save_state},  {'m', HotAction::monitor},    {'q', HotAction::leave}};
  for (const auto& [letter, action] : documented) {
    EXPECT_EQ(hot_action_for_letter(letter), action) << letter;
    EXPECT_EQ(hot_action_for_letter(static_cast<char>(letter - 'a' + 'A')), action) << letter;
  }
  EXPECT_EQ(hot_keys().size(), std::size(documented));
  for (char c : std::string("cdefghijklntuwxyz1 \x1b")) EXPECT_EQ(hot_action_for_letter(c), std::nullopt);
  EXPECT_EQ(hot_key_menu_line(),
            "a A:  b B:  r reset  o power  s shot  p pause  v save  m monitor  q leave");
  EXPECT_LE(hot_key_menu_line().size(), 73u) << "fits an 80-column line after \"rv785: \"";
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
  EXPECT_EQ(pane.enter(), MonitorPane::Result::stay);
  EXPECT_EQ(asked, (std::vector<std::string>{"regs"}));
  EXPECT_EQ(pane.input(), "");
  EXPECT_EQ(pane.shown_lines(10), (std::vector<std::string>{"> regs", "one", "two"}));
  EXPECT_EQ(pane.shown_lines(2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pane.enter(), MonitorPane::Result::close) << "an empty line closes";
  EXPECT_EQ(asked.size(), 1u);
  // c goes on (the pane closes), q ends the run: neither reaches the runner.
  for (const auto& [line, result] :
       {std::pair{"c", MonitorPane::Result::close}, std::pair{" Continue ", MonitorPane::Result::close},
        std::pair{"q", MonitorPane::Result::leave}, std::pair{"quit", MonitorPane::Result::leave}}) {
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

}  // namespace
}  // namespace rv785
