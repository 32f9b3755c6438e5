/*
 * Checks that copies of a Bytes point at one buffer that stays readable after the first holder is
 * gone, and that an adopted GBytes keeps its embedded zero byte.
 */
#include "shell/bytes.h"

#include <glib.h>

#include <gtest/gtest.h>

namespace {

TEST(Bytes, CopiesShareOneBufferThatOutlivesTheOriginal) {
  // One MiB is far past any small-string buffer, so the move hands over the heap block and `where`
  // can be compared afterwards.
  std::string text(1 << 20, 'x');
  const char* where = text.data();
  shell::Bytes copy;
  {
    shell::Bytes bytes(std::move(text));
    EXPECT_EQ(bytes.data(), where);  // taken over, not copied
    copy = bytes;
    EXPECT_EQ(copy.data(), bytes.data());
  }
  EXPECT_EQ(copy.size(), size_t(1) << 20);
  EXPECT_EQ(copy.view().find_first_not_of('x'), std::string_view::npos);
}

TEST(Bytes, AdoptsAGBytesAndEmptyIsEmpty) {
  shell::Bytes none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.view(), "");
  EXPECT_EQ(none.begin(), none.end());

  shell::Bytes bytes = shell::Bytes::adopt(g_bytes_new("a\0b", 3));
  EXPECT_EQ(bytes.view(), std::string_view("a\0b", 3));
  shell::Bytes moved = std::move(bytes);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(std::string(moved.begin(), moved.end()), std::string("a\0b", 3));
}

}  // namespace
