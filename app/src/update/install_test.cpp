/*
 * Tests the two helpers of the AppImage way that only work on strings, the temporary name and the
 * relaunch's environment, so nothing is started and no file is touched.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update/install.h"

namespace {

// The cases cover a dot in a folder, a dot opening the name, two dots, of which only the last part
// is replaced, and an empty path, which comes back unchanged.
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
  const std::vector<std::string> kept{
      "HOME=/h", "USER=u", "LOGNAME=u", "SHELL=/bin/sh", "PATH=/bin", "LANG=C", "LANGUAGE=en",
      "DISPLAY=:1", "WAYLAND_DISPLAY=w", "XAUTHORITY=/x", "TMPDIR=/t", "DBUS_SESSION_BUS_ADDRESS=b",
      "XDG_RUNTIME_DIR=/r", "XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=d", "XDG_SESSION_DESKTOP=d",
      "XDG_DATA_HOME=/d", "XDG_CONFIG_HOME=/c", "XDG_CACHE_HOME=/k", "APPIMAGE_EXTRACT_AND_RUN=1",
      "SteamDeck=1", "SteamOS=1",
      "LC_ALL=C", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "LC_=", "LC_\xff=v",
      "PATH==a=b",
  };
  // Mostly near misses: wrong case, a longer name such as PATHX, an empty name, and an entry
  // without "=".
  const std::vector<std::string> dropped{
      "LD_PRELOAD=/x.so", "LD_LIBRARY_PATH=/x", "lc_all=C", "home=/h", "WENDRO_X=1", "PATHX=1",
      "APPIMAGE=/a", "steamos=1", "XDG_DATA_DIRS=/s", "GTK_MODULES=m", "=x", "NOEQUALS",
  };
  std::vector<std::string> env;
  // Mixing the two lists shows that the filter also keeps the order, and both PATH entries.
  for (size_t i = 0; i < std::max(kept.size(), dropped.size()); ++i) {
    if (i < dropped.size()) env.push_back(dropped[i]);
    if (i < kept.size()) env.push_back(kept[i]);
  }
  EXPECT_EQ(update::relaunch_environment(env), kept);
}

}  // namespace
