#include "core/text.h"

#include <gtest/gtest.h>

using rv785::parse_decimal;
using rv785::parse_hex;
using rv785::parse_seconds;

// The numbers a user writes on the command line (fault texts, breakpoints)
// and at the monitor.
TEST(Text, NumbersAreReadWholeOrNotAtAll) {
  EXPECT_EQ(parse_hex("E6F2", 4), 0xE6F2u);
  EXPECT_EQ(parse_hex("0xe6f2", 4), 0xE6F2u);
  EXPECT_EQ(parse_hex("e6f2h", 4), 0xE6F2u);
  EXPECT_EQ(parse_hex("FFFFF", 5), 0xFFFFFu);
  for (const char* bad : {"", "0x", "h", "E6F2G", "12345", "-1", " 12"})
    EXPECT_FALSE(parse_hex(bad, 4)) << '"' << bad << '"';

  EXPECT_EQ(parse_decimal("0", 9), 0u);
  EXPECT_EQ(parse_decimal("255", 255), 255u);
  for (const char* bad : {"", "256", "1a", "+1", "-1", "1 "})
    EXPECT_FALSE(parse_decimal(bad, 255)) << '"' << bad << '"';

  EXPECT_EQ(parse_seconds("12.5"), 12.5);
  EXPECT_EQ(parse_seconds("12.5s"), 12.5);
  EXPECT_EQ(parse_seconds("0"), 0.0);
  EXPECT_EQ(parse_seconds("86400"), 86400.0);
  for (const char* bad : {"", "s", "1.2.3", "86400.5", "1e3", "-1", "."})
    EXPECT_FALSE(parse_seconds(bad)) << '"' << bad << '"';
}

// A message quoting what the user gave stays one line: control characters
// become the escapes a C string would use, everything else (UTF-8 too) stays.
TEST(Text, AMessageIsOneLineWhateverItQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},     {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},    {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"}, {"caf\xC3\xA9 \\n", "caf\xC3\xA9 \\n"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(rv785::one_line(text), line) << text;
}
