/*
 * Checks how the data folder is chosen from XDG_DATA_HOME and HOME, how paths are joined and how
 * an OS error reads. The folder tests change this process's real environment through apply() and
 * then call data_folder(), so each case must set both variables or it would inherit the previous
 * case's values.
 */
#include "lib/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config.h"
#include "lib/os_error.h"

namespace {

struct Env {
  const char* xdg;
  const char* home;
};

void apply(const Env& e) {
  // A null value means unset, which is a different case from the empty string; the 1 lets setenv
  // replace what an earlier case left.
  auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  set("XDG_DATA_HOME", e.xdg);
  set("HOME", e.home);
}

const std::string id = config::app_id;

TEST(DataFolder, FromEnvironment) {
  struct Case {
    Env env;
    std::string want;  // empty: "no home folder"
  } cases[] = {
      {{"/data/x", "/home/u"}, "/data/x/" + id},
      {{"/", "/home/u"}, "/" + id},
      {{"rel/x", "/home/u"}, "/home/u/.local/share/" + id},
      {{"", "/home/u"}, "/home/u/.local/share/" + id},
      {{nullptr, "/home/u/"}, "/home/u/.local/share/" + id},
      {{nullptr, "/h\xff\xfe"}, "/h\xff\xfe/.local/share/" + id},
      {{nullptr, nullptr}, ""},
      // An empty or relative HOME counts as absent.
      {{nullptr, ""}, ""},
      {{"", "home/u"}, ""},
  };
  for (const auto& c : cases) {
    apply(c.env);
    auto got = data_folder();
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), "no home folder");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(DataFolder, JoinPath) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
}

TEST(OsError, Text) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

// Last: the override is once-set for the whole process.
TEST(DataFolder, OverrideWinsOnceSet) {
  apply({"/data/x", "/home/u"});
  set_data_folder_override("/fixed/folder");
  set_data_folder_override("/second/value");
  // With both variables unset the environment alone gives "no home folder", so a value here can
  // only come from the override.
  apply({nullptr, nullptr});
  EXPECT_EQ(*data_folder(), "/fixed/folder");
  apply({"/other", "/home/v"});
  EXPECT_EQ(*data_folder(), "/fixed/folder");
}

}  // namespace
