/*
 * Checks the finished context as the shell would use it: who may call the commands, what the local
 * page contains and what the icon looks like. The expected identity, version and host are those of
 * the test build's settings.
 */
#include "lib/app/app_context.h"

#include <gtest/gtest.h>

#include "lib/app/commands.h"

namespace {

TEST(AppContext, GrantsTheTwelveCommandsToTheSiteInMain) {
  auto context = make_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identifier, "test.wendro.Wendro");
  EXPECT_EQ(context->product_name, "Wendro");
  EXPECT_EQ(context->version, "26.11.2208");
  EXPECT_EQ(command_names().size(), 12u);
  for (const std::string& c : command_names()) {
    EXPECT_TRUE(shell::granted(context->grants, c, "main", "https://wendro.test")) << c;
    EXPECT_TRUE(shell::granted(context->grants, c, "main", "https://api.wendro.test")) << c;
    EXPECT_TRUE(shell::granted(context->grants, c, "main", "shell://localhost")) << c;
    // From here on one thing is wrong at a time: the window, the scheme, the port, then two hosts
    // that merely contain the site's name.
    EXPECT_FALSE(shell::granted(context->grants, c, "m-a_b", "https://wendro.test")) << c;
    EXPECT_FALSE(shell::granted(context->grants, c, "main", "http://wendro.test")) << c;
    EXPECT_FALSE(shell::granted(context->grants, c, "main", "https://wendro.test:8443")) << c;
    EXPECT_FALSE(shell::granted(context->grants, c, "main", "https://wendro.test.evil.test")) << c;
    EXPECT_FALSE(shell::granted(context->grants, c, "main", "https://evilwendro.test")) << c;
  }
  // Command names must match exactly: a capital letter or a trailing space is enough to refuse.
  for (const char* other : {"plugin:opener|open_url", "Installed_modules", "installed_modules ", ""})
    EXPECT_FALSE(shell::granted(context->grants, other, "main", "https://wendro.test")) << other;
}

TEST(AppContext, LocalPageOpensTheSite) {
  auto context = make_context();
  ASSERT_TRUE(context);
  const shell::Asset& index = context->local_pages.at("/index.html");
  EXPECT_EQ(index.mime, "text/html; charset=utf-8");
  EXPECT_NE(index.bytes.find("<title>Wendro</title>"), std::string::npos);
  EXPECT_NE(index.bytes.find("Opening Wendro&hellip;"), std::string::npos);
  EXPECT_NE(index.bytes.find("font-family: system-ui, sans-serif; padding: 2rem;"), std::string::npos);
  EXPECT_NE(index.bytes.find("location.replace(\"https://wendro.test\");"), std::string::npos);
}

TEST(AppContext, IconIsADarkRoundedSquareWithAGreenMark) {
  shell::Icon icon = app_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row, four bytes each; index 1 is green and 3 is alpha. Unsigned bytes are
  // needed because values above 0x7f could read as negative.
  auto px = [&](int x, int y) { return reinterpret_cast<const unsigned char*>(&icon.rgba[(y * 32 + x) * 4]); };
  EXPECT_EQ(px(0, 0)[3], 0);        // rounded corner: transparent
  EXPECT_EQ(px(16, 2)[3], 255);     // edge of the square
  EXPECT_LT(px(16, 26)[1], 0x30);   // dark background
  EXPECT_GT(px(9, 22)[1], 0xc0);    // the dot at the lower left
  EXPECT_GT(px(21, 10)[1], 0xc0);   // the ring's centre dot
  // The pixel's centre is 3 units from the ring's centre, between the dot's radius of 1.6 and the
  // ring's inner edge at 3.6.
  EXPECT_LT(px(21, 13)[1], 0x60);   // the gap inside the ring
}

}  // namespace
