/*
 * Checks which texts parse_version accepts, how is_newer orders them and how versions are
 * displayed. The cases lean on the folding of four parts into three, which lets both spellings be
 * compared directly.
 */
#include "lib/version.h"

#include <gtest/gtest.h>

TEST(Version, ParsesAndRefuses) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"26.11.2208", Version{26, 11, 2208}},
      {" \t1.2.3\r\n", Version{1, 2, 3}},
      {"\xc2\xa0" "1.2.3" "\xe3\x80\x80", Version{1, 2, 3}},
      {"\xe2\x80\x8a" "1.2.3", Version{1, 2, 3}},
      {"1 .2.3", std::nullopt},
      {"01.2.3", Version{1, 2, 3}},
      {"1.+2.3", Version{1, 2, 3}},
      {"1.2.-3", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.18446744073709551616", std::nullopt},
      {"1.2.18446744073709551615", Version{1, 2, UINT64_MAX}},
      {"1.2.3.4", Version{1, 2, 304}},
      {"1.2.3.150", Version{1, 2, 450}},
      {"1.2.4.50", Version{1, 2, 450}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << "'" << c.text << "'";
}

TEST(Version, Ordering) {
  EXPECT_TRUE(is_newer("26.11.22.09", "26.11.2208"));
  EXPECT_FALSE(is_newer("26.11.22.08", "26.11.2208"));
  // The four-part side folds to 2199, just below 2208.
  EXPECT_TRUE(is_newer("26.11.2208", "26.11.21.99"));
  // The first part decides before the smaller later ones are looked at.
  EXPECT_TRUE(is_newer("27.0.0", "26.11.2208"));
  EXPECT_FALSE(is_newer("garbage", "26.11.2208"));
  EXPECT_FALSE(is_newer("99.0.0", "garbage"));
}

TEST(Version, DisplayText) {
  // Tied to config::version, so this line must change along with it.
  EXPECT_EQ(app_version_text(), "26.11.22.08");
  EXPECT_EQ(version_display_text("26.1.5"), "26.01.00.05");
  // Two digits is a minimum width: 123456 / 100 = 1234 is printed in full.
  EXPECT_EQ(version_display_text("26.11.123456"), "26.11.1234.56");
  EXPECT_EQ(version_display_text("19.1.1"), "19.1.1");
  EXPECT_EQ(version_display_text("not a version"), "not a version");
  EXPECT_EQ(parse_version(app_version_text()), parse_version("26.11.2208"));
}
