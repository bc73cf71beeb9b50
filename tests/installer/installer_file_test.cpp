// RAMPATCH.EXE as built: its MZ header, the program-segment layout and the
// patch list it carries, checked against the firmware image and map.
#include "installer_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/nasm_map.h"
#include "file_io.h"
#include "firmware_addresses.h"
#include "patch_list.h"

namespace rv785::rampatch {
namespace {

using Bytes = std::vector<std::uint8_t>;

unsigned word_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

class InstallerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = fwmap::read_binary_file(RV785_INSTALLER_EXE);
    image_ = fwmap::read_binary_file(RV785_FIRMWARE_IMAGE);
  }
  Bytes exe_, image_;
};

TEST_F(InstallerFileTest, HeaderDescribesTheFileAsDosLoadsIt) {
  const InstallerFile f = parse_installer_file(exe_);
  const std::size_t program_bytes = 512 + f.image_size;
  EXPECT_EQ(exe_[0], 'M');
  EXPECT_EQ(exe_[1], 'Z');
  EXPECT_EQ(word_at(exe_, 0x02), program_bytes % 512);
  EXPECT_EQ(word_at(exe_, 0x04), (program_bytes + 511) / 512);
  EXPECT_EQ(word_at(exe_, 0x06), 0u);      // relocations
  EXPECT_EQ(word_at(exe_, 0x08), 32u);     // header paragraphs
  EXPECT_EQ(word_at(exe_, 0x0A), 1u);      // minimum extra paragraphs
  EXPECT_EQ(word_at(exe_, 0x0C), 1u);      // maximum extra paragraphs
  EXPECT_EQ(word_at(exe_, 0x0E), 0u);      // SS
  EXPECT_EQ(word_at(exe_, 0x10), 0x100u);  // SP
  EXPECT_EQ(word_at(exe_, 0x12), 0u);      // checksum
  EXPECT_EQ(word_at(exe_, 0x14), 0x100u);  // IP
  EXPECT_EQ(word_at(exe_, 0x16), 0u);      // CS
  EXPECT_EQ(word_at(exe_, 0x18), 0u);      // relocation table offset
  EXPECT_EQ(word_at(exe_, 0x1A), 0u);      // overlay
  for (std::size_t i = 0x1C; i < 512; ++i) ASSERT_EQ(exe_[i], 0) << i;

  // The image ends with the list's closing field; FFh fills the file to a multiple of 128.
  const PatchList list = parse_patch_list(f.patch_list);
  EXPECT_EQ(list.size, f.patch_list.size());
  EXPECT_EQ(exe_.size() % 128, 0u);
  ASSERT_GE(exe_.size(), program_bytes);
  EXPECT_LT(exe_.size() - program_bytes, 128u);
  for (std::size_t i = program_bytes; i < exe_.size(); ++i) ASSERT_EQ(exe_[i], 0xFF) << i;
}

TEST_F(InstallerFileTest, ProgramSegmentHoldsEntriesTextsAndPointer) {
  const InstallerFile f = parse_installer_file(exe_);
  const Bytes program(f.image.begin(), f.image.end());
  for (std::size_t i = 0; i < 0x100; ++i) ASSERT_EQ(program[i], 0) << i;
  EXPECT_EQ(program[0x100], 0xEB);  // short jumps at both entries
  EXPECT_EQ(program[0x102], 0x00);
  EXPECT_EQ(program[0x103], 0xEB);
  EXPECT_EQ(program[0x105], 0x0D);
  auto text = [&](std::size_t at, std::size_t n) {
    return std::string(program.begin() + at, program.begin() + at + n);
  };
  EXPECT_EQ(text(0x106, 25), "RAMPATCH version  1.02\r\n\x1a");
  EXPECT_EQ(text(0x11F, 33), "This rampatch is for an RV785.\r\n\x1a");
  EXPECT_EQ(text(0x140, 6), "RV785 ");
  EXPECT_EQ((Bytes(program.begin() + 0x146, program.begin() + 0x14A)),
            (Bytes{0xEE, 0x0F, 0x00, 0xFF}));
  EXPECT_EQ(f.banner, "RAMPATCH version  1.02");
  EXPECT_EQ(f.banner_version, 0x0102);
}

// The records are checked against the map's sections themselves, not against
// the runs the list is built from: every byte a section occupies is in exactly
// one record, every byte a record writes is in a section, and two records never
// touch (sections that touch make one record).
TEST_F(InstallerFileTest, ListCarriesEverySectionOfTheFirmwareAndEndsWithTheVersionWord) {
  const InstallerFile f = parse_installer_file(exe_);
  const fwmap::NasmMap map = fwmap::NasmMap::load(RV785_FIRMWARE_MAP);
  const PatchList list = parse_patch_list(f.patch_list);
  ASSERT_FALSE(list.records.empty());

  std::vector<bool> in_section(0x10000, false);
  std::size_t sections = 0;
  for (const fwmap::Section& s : map.sections()) {
    if (s.length == 0) continue;
    ++sections;
    for (std::uint32_t b = s.start; b < s.end(); ++b) in_section[b] = true;
  }
  std::vector<int> records_at(0x10000, 0);
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    SCOPED_TRACE(i);
    const Record& r = list.records[i];
    EXPECT_EQ(r.kind, Record::Kind::kData);
    EXPECT_EQ(r.segment, rv785::fw::kFirmwareSegment);
    if (i > 0) {
      const Record& before = list.records[i - 1];
      EXPECT_GT(r.offset, before.offset + before.length) << "records touch or overlap";
    }
    for (std::uint32_t b = r.offset; b < std::uint32_t{r.offset} + r.length; ++b) {
      ++records_at[b];
      EXPECT_TRUE(in_section[b]) << "record byte " << std::hex << b << " lies in no section";
    }
    EXPECT_TRUE(std::equal(f.patch_list.begin() + r.data_at,
                           f.patch_list.begin() + r.data_at + r.length, image_.begin() + r.offset));
    EXPECT_FALSE(r.offset <= rv785::fw::kFirstVersionWord + 1 &&
                 r.offset + r.length > rv785::fw::kFirstVersionWord)
        << "covers the first-version word";
  }
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    if (in_section[b]) {
      EXPECT_EQ(records_at[b], 1) << "section byte " << std::hex << b;
    }
  }
  EXPECT_LE(list.records.size(), sections);
  EXPECT_EQ(list.records.back().offset, rv785::fw::kVersionWord);
  EXPECT_EQ(list.version_word(f.patch_list), f.banner_version);
  EXPECT_FALSE(list.closing_message.has_value());
  EXPECT_EQ(word_at(Bytes(f.patch_list.begin(), f.patch_list.end()), list.end_marker_at), 0xFFFFu);
}

TEST(BannerVersion, DigitsAreLowNibblesAndABlankCountsAsZero) {
  struct Case {
    const char* banner;
    std::uint16_t version;
  };
  const Case cases[] = {
      {"RAMPATCH version  1.02", 0x0102},
      {"RAMPATCH version 12.34", 0x0C22},
      {"RAMPATCH version  1.99", 0x0163},
      {"RAMPATCH version  2. 0", 0x0200},
  };
  for (const Case& c : cases) {
    const std::string s = c.banner;
    EXPECT_EQ(banner_version(Bytes(s.begin(), s.end())), c.version) << c.banner;
  }
}

TEST(InstallerFileParse, RefusesFilesThatAreNotWholeExecutables) {
  Bytes exe = fwmap::read_binary_file(RV785_INSTALLER_EXE);
  EXPECT_THROW(parse_installer_file(Bytes{'M', 'Z', 0, 0}), PatchListError);
  Bytes truncated(exe.begin(), exe.begin() + 0x400);
  EXPECT_THROW(parse_installer_file(truncated), PatchListError);
  Bytes bad_pages = exe;
  bad_pages[2] = 0x00;
  bad_pages[3] = 0x02;  // 512 bytes in the last page is not a count DOS knows
  EXPECT_THROW(parse_installer_file(bad_pages), PatchListError);
}

}  // namespace
}  // namespace rv785::rampatch
