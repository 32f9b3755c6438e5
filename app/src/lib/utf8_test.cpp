/*
 * Runs valid_utf8 over one table in both repair modes. Well-formed text must come back unchanged,
 * and each ill-formed input lists its expected result per mode.
 */
#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    // The two results differ only where a bad subpart is longer than one byte, as with E2 82 or F0
    // 9F 98. The input with a NUL gives its length, or the string would end at "a".
    std::string in, subparts, bytes;
  } cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xE2\x82" "A", r + "A", r + r + "A"},          // a cut sequence is one subpart
      {"\xF0\x9F\x98", r, r + r + r},
      {"\xC0\xAF", r + r, r + r},                      // overlong
      {"\xE0\x80\xAF", r + r + r, r + r + r},
      {"\xED\xA0\x80", r + r + r, r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},  // above U+10FFFF
      {"\x80\xBF", r + r, r + r},                      // lone continuation bytes
      {"\xFF" "x", r + "x", r + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in, Utf8Repair::maximal_subpart), c.subparts) << c.in;
    EXPECT_EQ(valid_utf8(c.in, Utf8Repair::each_byte), c.bytes) << c.in;
  }
}

}  // namespace
