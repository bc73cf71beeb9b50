// The patch list: parsing (the skip pass), applying (the apply pass with its
// repeat records) and the lists that must be refused.
#include "patch_list.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "firmware_addresses.h"

namespace rv785::rampatch {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes words(std::initializer_list<std::uint16_t> ws) {
  Bytes out;
  for (std::uint16_t w : ws) {
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes blank_image() {
  return Bytes(0x10000, 0xEE);
}

TEST(PatchListApply, EndMarkerOnlyWritesNothingAndHasNoMessage) {
  const Bytes list = words({0xFFFF, 0xFFFF});
  const PatchList parsed = parse_patch_list(list);
  EXPECT_TRUE(parsed.records.empty());
  EXPECT_FALSE(parsed.closing_message.has_value());
  EXPECT_EQ(parsed.size, 4u);
  Bytes image = blank_image();
  apply_patch_list(list, image);
  EXPECT_EQ(image, blank_image());
}

TEST(PatchListApply, RepeatRecordsWriteFurtherCopiesOfTheLastBlock) {
  struct Case {
    int repeats;
  };
  for (const Case c : {Case{0}, Case{1}, Case{2}, Case{3}}) {
    SCOPED_TRACE(c.repeats);
    PatchListWriter w;
    const Bytes block = {1, 2, 3, 4, 5};
    w.data(0xF000, 0x1000, block);
    for (int i = 0; i < c.repeats; ++i) w.repeat();
    const Bytes list = w.finish();
    Bytes image = blank_image();
    apply_patch_list(list, image);
    const std::size_t written = block.size() * static_cast<std::size_t>(c.repeats + 1);
    for (std::size_t i = 0; i < written; ++i) {
      ASSERT_EQ(image[0x1000 + i], block[i % block.size()]) << "at " << i;
    }
    EXPECT_EQ(image[0x1000 + written], 0xEE) << "a copy too many";
    EXPECT_EQ(image[0x0FFF], 0xEE);
    const PatchList parsed = parse_patch_list(list);
    ASSERT_EQ(parsed.records.size(), static_cast<std::size_t>(c.repeats + 1));
    for (int i = 1; i <= c.repeats; ++i) {
      EXPECT_EQ(parsed.records[i].kind, Record::Kind::kRepeat);
      EXPECT_EQ(parsed.records[i].offset, 0x1000 + 5 * i);
      EXPECT_EQ(parsed.records[i].length, 5);
    }
  }
}

TEST(PatchListApply, RepeatCopiesTheBlockJustWrittenAfterALaterRecordOverwroteIt) {
  // The second record overwrites part of the first; the repeat after it copies
  // the second record's block (its length, from where it ends).
  PatchListWriter w;
  w.data(0xF000, 0x2000, Bytes{9, 9, 9, 9});
  w.data(0xF000, 0x2002, Bytes{7, 8});
  w.repeat();
  Bytes image = blank_image();
  apply_patch_list(w.finish(), image);
  EXPECT_EQ(Bytes(image.begin() + 0x2000, image.begin() + 0x2007), (Bytes{9, 9, 7, 8, 7, 8, 0xEE}));
}

TEST(PatchListApply, SegmentOtherThanF000ReachesTheSameBytes) {
  PatchListWriter w;
  w.data(0xFF00, 0x0FEE, Bytes{0x01, 0x02});  // linear FFFEEh = F000:FFEE
  Bytes image = blank_image();
  apply_patch_list(w.finish(), image);
  EXPECT_EQ(image[fw::kVersionWord], 0x01);
  EXPECT_EQ(image[fw::kVersionWord + 1], 0x02);
}

TEST(PatchListParse, ClosingMessageAndVersionWord) {
  PatchListWriter w;
  w.data(0xF000, 0xD000, Bytes{0xAA});
  w.data(fw::kFirmwareSegment, fw::kVersionWord, Bytes{0x01, 0x02, 0xEA});
  const Bytes pairs = {'H', 0x07, 'i', 0x70};
  const Bytes list = w.finish(pairs) + Bytes{0x55, 0x66};  // bytes after the list are ignored
  const PatchList parsed = parse_patch_list(list);
  ASSERT_TRUE(parsed.closing_message.has_value());
  EXPECT_EQ(*parsed.closing_message, pairs);
  EXPECT_EQ(parsed.size, list.size() - 2);
  EXPECT_EQ(parsed.version_word(list), 0x0102);
  EXPECT_EQ(parsed.end_marker_at, 7u + 9u);
}

TEST(PatchListParse, CountFFFFMeansNoMessageEvenWhenBytesFollow) {
  const Bytes list = words({0xFFFF, 0xFFFF, 0x0002, 'A' | 0x0700, 'B' | 0x0700});
  const PatchList parsed = parse_patch_list(list);
  EXPECT_FALSE(parsed.closing_message.has_value());
  EXPECT_EQ(parsed.size, 4u);
}

TEST(PatchListParse, MalformedListsAreRefusedAndTheImageIsUnchanged) {
  struct Case {
    const char* name;
    Bytes list;
    const char* message;  // part of the error text
  };
  const Bytes ok_record = words({3, 0x0000, 0xF000}) + Bytes{1, 2, 3};
  const std::vector<Case> cases = {
      {"repeat first", words({0x0000, 0xFFFF, 0xFFFF}), "no data record before"},
      {"data past FFFFh",
       words({0x0011, 0xFFF0, 0xF000}) + Bytes(0x11, 0) + words({0xFFFF, 0xFFFF}),
       "runs past offset FFFFh"},
      {"repeat past FFFFh",
       words({0x0008, 0xFFF0, 0xF000}) + Bytes(8, 0) + words({0, 0, 0xFFFF, 0xFFFF}),
       "runs past offset FFFFh"},
      {"no end marker", ok_record, "no end marker"},
      {"empty file", Bytes{}, "no end marker"},
      {"odd byte instead of end marker", ok_record + Bytes{0xFF}, "no end marker"},
      {"truncated header", words({0x0004, 0x1000}), "record header"},
      {"truncated data", words({0x0004, 0x1000, 0xF000}) + Bytes{1, 2}, "record data"},
      {"no closing count", ok_record + words({0xFFFF}), "closing-message count"},
      {"closing message past end", ok_record + words({0xFFFF, 3, 0x0741, 0x0742}),
       "runs past the end"},
      {"outside segment F000", words({2, 0x0000, 0xE000, 0x0102, 0xFFFF, 0xFFFF}),
       "outside segment F000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = blank_image();
    try {
      apply_patch_list(c.list, image);
      ADD_FAILURE() << "accepted";
    } catch (const PatchListError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(image, blank_image());
  }
}

TEST(PatchListParse, MutatedListsParseWithinBoundsOrAreRefused) {
  // Random damage to a valid list: parsing either refuses it or describes
  // records that lie inside the list and inside their segment.
  PatchListWriter w;
  w.data(0xF000, 0xD000, Bytes(40, 0x90));
  w.repeat();
  w.data(fw::kFirmwareSegment, fw::kVersionWord, Bytes{0x01, 0x02, 0xEA});
  const Bytes valid = w.finish(Bytes{'A', 0x07});
  std::mt19937 random(785);
  for (int round = 0; round < 5000; ++round) {
    Bytes list = valid;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      list[random() % list.size()] = static_cast<std::uint8_t>(random());
    }
    if (random() % 4 == 0) list.resize(random() % list.size());
    try {
      const PatchList parsed = parse_patch_list(list);
      ASSERT_LE(parsed.size, list.size());
      for (const Record& r : parsed.records) {
        ASSERT_LE(std::uint32_t{r.offset} + r.length, 0x10000u);
        if (r.kind == Record::Kind::kData) {
          ASSERT_LE(r.data_at + r.length, list.size());
        }
      }
      Bytes image = blank_image();
      try {
        apply_patch_list(list, image);
      } catch (const PatchListError&) {
        ASSERT_EQ(image, blank_image());
      }
    } catch (const PatchListError&) {
    }
  }
}

TEST(PatchListWriter, RefusesRecordsThatCannotBeEncoded) {
  PatchListWriter w;
  EXPECT_THROW(w.data(0xF000, 0x1000, Bytes{}), PatchListError);
  EXPECT_THROW(w.data(0xF000, 0xFFFF, Bytes{1, 2}), PatchListError);
  EXPECT_THROW(w.finish(Bytes{'A'}), PatchListError);
}

TEST(FormatVersion, MajorAndTwoDigitMinor) {
  EXPECT_EQ(format_version(0x0102), "1.02");
  EXPECT_EQ(format_version(0x0163), "1.99");
  EXPECT_EQ(format_version(0x0A00), "10.00");
}

}  // namespace
}  // namespace rv785::rampatch
