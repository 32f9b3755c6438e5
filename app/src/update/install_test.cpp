#include <gtest/gtest.h>

#include "update/install.h"

namespace {

TEST(UpdateInstall, AppImageTemporaryCopy) {
  struct Case {
    const char* appimage;
    const char* temp;
  } cases[] = {
      {"/opt/apps/wendro-x86_64.AppImage", "/opt/apps/wendro-x86_64.new"},
      {"/opt/apps/wendro", "/opt/apps/wendro.new"},
      {"/opt/apps/.wendro", "/opt/apps/.wendro.new"},
      {"/opt/a.b/wendro", "/opt/a.b/wendro.new"},
      {"/opt/w.x.AppImage", "/opt/w.x.new"},
      {"wendro.AppImage", "wendro.new"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update::appimage_temporary(c.appimage), c.temp) << c.appimage;
}

TEST(UpdateInstall, RelaunchEnvironmentKeepsOnlyTheAllowedNames) {
  std::vector<std::string> env{
      "HOME=/h",         "PATH=/bin",        "LC_ALL=C",       "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      "LIBGL_ALWAYS_SOFTWARE=1", "SteamOS=1", "XDG_DATA_HOME=/d", "DISPLAY=:1",
      "LD_PRELOAD=/x.so", "LD_LIBRARY_PATH=/x", "lc_all=C",      "home=/h",
      "WENDRO_X=1",      "LC_=",             "LC_\xff=v",      "PATHX=1",
  };
  std::vector<std::string> want{
      "HOME=/h",    "PATH=/bin", "LC_ALL=C", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1",
      "SteamOS=1", "XDG_DATA_HOME=/d", "DISPLAY=:1", "LC_=", "LC_\xff=v",
  };
  EXPECT_EQ(update::relaunch_environment(env), want);
}

}  // namespace
