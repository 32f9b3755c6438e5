/*
 * Checks the order in which the user's data folder is found: an absolute XDG_DATA_HOME, then an
 * absolute HOME, then the user database.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "shell/shell.h"

TEST(UserDataDir, XdgThenHomeThenUserDatabase) {
  EXPECT_EQ(*shell::user_data_dir("/data/x", "/home/u"), "/data/x");
  EXPECT_EQ(*shell::user_data_dir("rel", "/home/u/"), "/home/u/.local/share");
  EXPECT_EQ(*shell::user_data_dir("", "/home/u"), "/home/u/.local/share");
  // Without a usable HOME the windows still find the user's folder.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The slash is added only when the entry lacks one, so a home of "/" gives "/.local/share".
  std::string want = std::string(pw->pw_dir) + (std::string(pw->pw_dir).ends_with("/") ? "" : "/") + ".local/share";
  EXPECT_EQ(*shell::user_data_dir(nullptr, nullptr), want);
  EXPECT_EQ(*shell::user_data_dir(nullptr, ""), want);
  EXPECT_EQ(*shell::user_data_dir("x", "relative"), want);
}
