#include "machine/config.h"

#include <gtest/gtest.h>

#include <string>

namespace rv785 {
namespace {

TEST(MachineConfig, JsonFillsEveryField) {
  const MachineConfig c = parse_config(R"({
    "memory_kb": 512, "cpu_hz": 10000000,
    "display_adapter": "mono", "monitor": "mono",
    "drives": [{"image": "a.img", "kind": "1.2M", "change_line": false},
               {"image": "b.img", "read_only": true}],
    "serial_ports": [{"kind": "tcp", "target": "127.0.0.1:7850"},
                     {"kind": "tcp-listen", "target": "0.0.0.0:7851", "allow_remote": true}],
    "parallel_ports": [{"kind": "file", "target": "lpt1.txt"}],
    "keyboard_layout": "xt", "clock_start": "host", "config_memory_file": "cmos.bin",
    "rom_image": "bios.bin", "memory_disk_image": "disk.bin",
    "option_roms": [{"address": "C8000", "path": "net.rom"}, {"address": 851968, "path": "x.rom"}],
    "mode_switch": true,
    "faults": {"stuck_bits": [{"address": "0x23456", "mask": 1, "value": 0}],
               "io_check_segment": "3000"}
  })");
  EXPECT_EQ(c.memory_kb, 512u);
  EXPECT_EQ(c.cpu_hz, 10'000'000u);
  EXPECT_EQ(c.display_adapter, DisplayAdapters::kMonochrome);
  EXPECT_EQ(c.monitor, MonitorKind::kMonochrome);
  ASSERT_EQ(c.drives.size(), 2u);
  EXPECT_TRUE(c.drives[1].read_only);
  EXPECT_EQ(c.drives[0].kind, DriveKind::k1200K);
  EXPECT_EQ(c.drives[0].change_line, std::optional<bool>(false));
  EXPECT_FALSE(c.drives[1].change_line.has_value());  // left to the drive's kind
  EXPECT_FALSE(c.drives[1].kind.has_value());         // left to the image's format
  ASSERT_EQ(c.serial_ports.size(), 2u);
  EXPECT_EQ(c.serial_ports[0].kind, SerialEndpointKind::kTcp);
  EXPECT_EQ(c.serial_ports[1].kind, SerialEndpointKind::kTcpListen);
  EXPECT_FALSE(c.serial_ports[0].allow_remote);
  EXPECT_TRUE(c.serial_ports[1].allow_remote);
  EXPECT_EQ(c.parallel_ports[0].kind, ParallelEndpointKind::kFile);
  EXPECT_EQ(c.parallel_ports[0].target, "lpt1.txt");
  EXPECT_EQ(c.keyboard_layout, KeyboardLayout::kXt83);
  EXPECT_EQ(c.clock_start, "host");
  EXPECT_EQ(c.config_memory_file, "cmos.bin");
  EXPECT_EQ(c.rom_image, "bios.bin");
  EXPECT_EQ(c.memory_disk_image, "disk.bin");
  ASSERT_EQ(c.option_roms.size(), 2u);
  EXPECT_EQ(c.option_roms[0].address, 0xC8000u);
  EXPECT_EQ(c.option_roms[1].address, 0xD0000u);
  EXPECT_TRUE(c.mode_switch);
  ASSERT_EQ(c.faults.stuck_bits.size(), 1u);
  EXPECT_EQ(c.faults.stuck_bits[0].address, 0x23456u);
  EXPECT_EQ(c.faults.io_check_segment, 0x3000);
}

// The faults a test or a user may build into a machine.
TEST(MachineConfig, DeviceFaultsFromJson) {
  const MachineConfig c = parse_config(R"({"faults": {
    "pic_mask_stuck": {"mask": "80", "value": 0},
    "irq_ignores_mask": {"line": 5, "every_us": 2000},
    "keyboard_absent": true, "timer_input_hz": 50000, "uart_transmitter_stuck": "2F8"}})");
  ASSERT_TRUE(c.faults.pic_mask_stuck.has_value());
  EXPECT_EQ(c.faults.pic_mask_stuck->mask, 0x80);
  EXPECT_EQ(c.faults.pic_mask_stuck->value, 0x00);
  ASSERT_TRUE(c.faults.irq_ignores_mask.has_value());
  EXPECT_EQ(c.faults.irq_ignores_mask->line, 5);
  EXPECT_EQ(c.faults.irq_ignores_mask->every_us, 2000u);
  EXPECT_TRUE(c.faults.keyboard_absent);
  EXPECT_EQ(c.faults.timer_input_hz, 50'000u);
  EXPECT_EQ(c.faults.uart_transmitter_stuck, 0x2F8);
  const MachineConfig plain = parse_config("{}");
  EXPECT_FALSE(plain.faults.pic_mask_stuck || plain.faults.irq_ignores_mask ||
               plain.faults.keyboard_absent || plain.faults.timer_input_hz ||
               plain.faults.uart_transmitter_stuck);
  EXPECT_EQ(parse_config(R"({"faults": {"irq_ignores_mask": {"line": 3}}})")
                .faults.irq_ignores_mask->every_us,
            1000u)
      << "a stray pulse every millisecond unless told";
}

TEST(MachineConfig, BadInputGivesOneLineErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"{", "configuration is not valid JSON: parse error at line 1, column 2"},
      {"[1]", "must be a JSON object"},
      {R"({"memory": 512})", "unknown configuration field \"memory\""},
      {R"({"memory_kb": "lots"})", "memory_kb: wrong type"},
      {R"({"memory_kb": 650})", "multiple of 16"},
      {R"({"memory_kb": 0})", "multiple of 16"},
      {R"({"memory_kb": 64.5})", "memory_kb: wrong type"},
      {R"({"memory_kb": 4294967312})", "memory_kb: 4294967312 is out of range"},
      {R"({"typematic_delay_ms": -1})", "typematic_delay_ms: -1 is out of range"},
      {R"({"option_roms": [{"address": 4295786496, "path": "a"}]})", "option_roms.address"},
      {R"({"cpu_hz": 100})", "cpu_hz"},
      {R"({"option_roms": [{"address": "zz", "path": "a"}]})", "hexadecimal"},
      {R"({"option_roms": [{"path": "a"}]})", "needs \"address\""},
      {R"({"faults": {"io_check_segment": "3800"}})", "io_check_segment"},
      {R"({"faults": {"stuck": []}})", "unknown field \"stuck\""},
      {R"({"faults": {"stuck_bits": [{"address": 1, "mask": 300}]}})", "0-255"},
      {R"({"drives": [{"image": 5}]})", "drives.image: wrong type"},
      {R"({"drives": [{"image": "folder:,720K"}]})", "drives.image: \"folder:,720K\": folder: needs a folder"},
      {R"({"snapshot": 1})", "snapshot: wrong type"},
      // A choice's word other than its own is named, with the words there are.
      {R"({"monitor": "plasma"})", "monitor must be colour or mono, not \"plasma\""},
      {R"({"monitor": 1})", "monitor: wrong type (number)"},
      {R"({"display_adapter": "ega"})",
       "display_adapter must be both, colour or mono, not \"ega\""},
      {R"({"keyboard_layout": "dvorak"})",
       "keyboard_layout must be \"xt\" or \"enhanced\", not \"dvorak\""},
      {R"({"config_memory_state": "lost"})",
       "config_memory_state must be \"factory\" or \"battery_failed\", not \"lost\""},
      {R"({"serial_number": "12345"})", "serial_number must be six hexadecimal digits"},
      {R"({"serial_number": "12345G"})", "serial_number must be six hexadecimal digits"},
      {R"({"serial_number": 123456})", "serial_number: wrong type"},
      {R"({"serial_ports": [{"kind": "modem"}]})",
       "serial_ports.kind must be none, absent, tcp, tcp-listen, pty, file or stdio, not "
       "\"modem\""},
      {R"({"serial_ports": [{"kind": true}]})", "serial_ports.kind: wrong type (boolean)"},
      {R"({"io_chip": "absent"})", "io_chip must be \"standard\" or \"silent\", not \"absent\""},
      {R"({"faults": {"pic_mask_stuck": {"mask": 1, "level": 1}}})", "unknown field \"level\""},
      {R"({"faults": {"irq_ignores_mask": {"line": 8}}})", "line must be 0-7"},
      {R"({"faults": {"irq_ignores_mask": {"line": 5, "every_us": 5}}})", "every_us must be"},
      {R"({"faults": {"keyboard_absent": 1}})", "keyboard_absent: wrong type"},
      {R"({"faults": {"timer_input_hz": 5000}})", "timer_input_hz must be"},
      {R"({"faults": {"timer_input_hz": 200000000}})", "timer_input_hz must be"},
      {R"({"faults": {"uart_transmitter_stuck": "3F9"}})", "3F8, 2F8, 1F8 or 0F8"},
      // A key given twice is refused with both lines, whatever its spelling.
      {"{\n \"memory_kb\": 256,\n \"cpu_hz\": 8000000,\n \"memory_kb\": 512\n}",
       "key \"memory_kb\" is given twice, on line 2 and line 4"},
      {"{\"memory_kb\": 256, \"memory_\\u006Bb\": 512}",
       "key \"memory_kb\" is given twice, on line 1 and line 1"},
      {"{\"drives\": [{\"image\": \"a.img\",\n\"read_only\": true, \"image\": \"b.img\"}]}",
       "key \"image\" is given twice, on line 1 and line 2"},
      {"{\"faults\": {\"keyboard_absent\": true}, \"faults\": {}}",
       "key \"faults\" is given twice"},
  };
  // The parser stops at a NUL byte; what follows it is no configuration.
  try {
    parse_config(std::string_view("{}\0{\"memory_kb\": \"", 17));
    ADD_FAILURE() << "accepted a NUL byte";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "configuration is not valid JSON: a NUL byte at byte 3");
  }
  for (const Case& c : cases) {
    try {
      parse_config(c.json);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const ConfigError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.json << " -> " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(MachineConfig, SettingsFromTheCommandLine) {
  MachineConfig c;
  apply_setting(c, "memory_kb=256");
  apply_setting(c, "rom_image=bios.bin");
  apply_setting(c, "mode_switch=true");
  apply_setting(c, R"(faults={"io_check_segment": "2000"})");
  EXPECT_EQ(c.config_memory_state, ConfigMemoryState::kFactory);
  EXPECT_EQ(c.io_chip, IoChip::Variant::kStandard);
  EXPECT_EQ(c.serial_number, "");
  apply_setting(c, "config_memory_state=battery_failed");
  apply_setting(c, "io_chip=silent");
  apply_setting(c, "serial_number=00ab12");
  EXPECT_EQ(c.config_memory_state, ConfigMemoryState::kBatteryFailed);
  EXPECT_EQ(c.io_chip, IoChip::Variant::kSilent);
  EXPECT_EQ(c.serial_number, "00ab12");
  EXPECT_EQ(c.memory_kb, 256u);
  EXPECT_EQ(c.rom_image, "bios.bin");
  EXPECT_TRUE(c.mode_switch);
  EXPECT_EQ(c.faults.io_check_segment, 0x2000);
  EXPECT_FALSE(c.snapshot);
  apply_setting(c, "snapshot=true");
  EXPECT_TRUE(c.snapshot);
  apply_setting(c, R"(drives=[{"image": "folder:shared,720K,write-back"}])");
  EXPECT_EQ(c.drives.at(0).image, "folder:shared,720K,write-back");
  EXPECT_THROW(apply_setting(c, "memory_kb"), ConfigError);
  EXPECT_THROW(apply_setting(c, "memory_kb=17"), ConfigError);
  EXPECT_EQ(c.memory_kb, 256u) << "a refused setting changes nothing";
  EXPECT_THROW(apply_setting(c, "colour=1"), ConfigError);
  // The same key in two objects is no repeat; twice in one object is.
  apply_setting(c, R"(drives=[{"image": "a.img"}, {"image": "b.img"}])");
  EXPECT_EQ(c.drives.size(), 2u);
  try {
    apply_setting(c, R"(drives=[{"image": "a.img", "image": "b.img"}])");
    ADD_FAILURE() << "a repeated key accepted";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "drives: key \"image\" is given twice, on line 1 and line 1");
  }
}

// Each choice's words, as docs/machine.md lists them (and the other spellings
// of the display words), and the choice each one makes.
TEST(MachineConfig, ChoicesAreReadFromTheirWords) {
  struct Case {
    const char* setting;
    bool (*made)(const MachineConfig&);
  };
  const Case cases[] = {
      {"display_adapter=both",
       [](const MachineConfig& c) { return c.display_adapter == DisplayAdapters::kBoth; }},
      {"display_adapter=colour",
       [](const MachineConfig& c) { return c.display_adapter == DisplayAdapters::kColour; }},
      {"display_adapter=color",
       [](const MachineConfig& c) { return c.display_adapter == DisplayAdapters::kColour; }},
      {"display_adapter=mono",
       [](const MachineConfig& c) { return c.display_adapter == DisplayAdapters::kMonochrome; }},
      {"monitor=mono",
       [](const MachineConfig& c) { return c.monitor == MonitorKind::kMonochrome; }},
      {"monitor=monochrome",
       [](const MachineConfig& c) { return c.monitor == MonitorKind::kMonochrome; }},
      {"monitor=colour", [](const MachineConfig& c) { return c.monitor == MonitorKind::kColour; }},
      {"monitor=color", [](const MachineConfig& c) { return c.monitor == MonitorKind::kColour; }},
      {"keyboard_layout=xt",
       [](const MachineConfig& c) { return c.keyboard_layout == KeyboardLayout::kXt83; }},
      {"keyboard_layout=enhanced",
       [](const MachineConfig& c) { return c.keyboard_layout == KeyboardLayout::kEnhanced101; }},
      {"config_memory_state=battery_failed",
       [](const MachineConfig& c) {
         return c.config_memory_state == ConfigMemoryState::kBatteryFailed;
       }},
      {"config_memory_state=factory",
       [](const MachineConfig& c) { return c.config_memory_state == ConfigMemoryState::kFactory; }},
      {"io_chip=silent",
       [](const MachineConfig& c) { return c.io_chip == IoChip::Variant::kSilent; }},
      {"io_chip=standard",
       [](const MachineConfig& c) { return c.io_chip == IoChip::Variant::kStandard; }},
  };
  // Each setting is applied over the choice it does not make.
  MachineConfig other;
  other.display_adapter = DisplayAdapters::kMonochrome;
  other.monitor = MonitorKind::kMonochrome;
  other.keyboard_layout = KeyboardLayout::kXt83;
  other.io_chip = IoChip::Variant::kSilent;
  other.config_memory_state = ConfigMemoryState::kBatteryFailed;
  for (const Case& k : cases) {
    MachineConfig c = k.made(MachineConfig{}) ? other : MachineConfig{};
    ASSERT_FALSE(k.made(c)) << k.setting;
    apply_setting(c, k.setting);
    EXPECT_TRUE(k.made(c)) << k.setting;
  }
}

TEST(MachineConfig, MissingFileIsNamed) {
  try {
    load_config_file("/nonexistent/rv785.json");
    FAIL();
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/rv785.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace rv785
