/*
 * Checks which URL patterns parse and which calls a grant then admits. The admission cases run
 * against one grant that covers a site, its subdomains and the local pages, and they pair each
 * accepted form with near misses. Refused patterns must also name themselves in the error text.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

shell::Grant site_grant() {
  shell::Grant g;
  g.commands = {"ping", "echo"};
  g.windows = {"main"};
  g.urls = {*shell::parse_url_pattern("https://site.test/*"),
            *shell::parse_url_pattern("https://*.site.test/*")};
  g.local_pages = true;
  return g;
}

TEST(UrlPattern, ParsesTheGrantForms) {
  auto exact = shell::parse_url_pattern("https://site.test/*");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->scheme, "https");
  EXPECT_EQ(exact->host, "site.test");
  EXPECT_FALSE(exact->subdomains);
  EXPECT_FALSE(exact->port);
  auto sub = shell::parse_url_pattern("http://*.site.test:8080/*");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->subdomains);
  EXPECT_EQ(sub->host, "site.test");
  EXPECT_EQ(sub->port, 8080);
}

TEST(UrlPattern, RefusesWhatItCannotCheckAgainstAnOrigin) {
  // Each entry breaks one rule: no scheme, no path, a longer path, a bare wildcard, a wildcard
  // inside a label, an unsupported scheme, a port above 65535, an empty host, an upper-case
  // letter.
  for (const char* bad : {"site.test/*", "https://site.test", "https://site.test/a/*",
                          "https://*/*", "https://a*.site.test/*", "ftp://site.test/*",
                          "https://site.test:99999/*", "https:///*", "https://Site.test/*"}) {
    auto p = shell::parse_url_pattern(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), std::string("not a URL pattern: ") + bad);
  }
}

TEST(Grant, AdmitsOnlyListedCommandWindowAndOrigin) {
  std::vector<shell::Grant> grants{site_grant()};
  struct Case {
    const char *command, *window, *origin;
    bool allowed;
  } cases[] = {
      {"ping", "main", "https://site.test", true},
      {"echo", "main", "https://www.site.test", true},
      {"ping", "main", "https://a.b.site.test", true},
      {"ping", "main", "https://site.test:443", true},  // the default port written out
      {"ping", "main", "shell://localhost", true},
      {"ping", "main", "http://site.test", false},
      {"ping", "main", "https://site.test:8443", false},
      {"ping", "main", "https://evilsite.test", false},
      {"ping", "main", "https://site.test.evil.test", false},
      {"ping", "main", "https://.site.test", false},
      {"ping", "main", "null", false},
      {"ping", "main", "", false},
      {"ping", "m-game", "https://site.test", false},
      {"ping", "Main", "https://site.test", false},
      {"pong", "main", "https://site.test", false},
      {"Ping", "main", "https://site.test", false},
      {"ping ", "main", "https://site.test", false},
  };
  // "evilsite.test" ends in the host's text but has no dot before it. ".site.test" has the dot but
  // no label: its 10 characters are not more than 9 + 1.
  for (const Case& c : cases)
    EXPECT_EQ(shell::granted(grants, c.command, c.window, c.origin), c.allowed)
        << c.command << " " << c.window << " " << c.origin;
}

TEST(Grant, LocalPagesOnlyWhenGranted) {
  shell::Grant g = site_grant();
  g.local_pages = false;
  // The local origin has the scheme "shell", so neither https pattern can admit it once the flag
  // is off.
  EXPECT_FALSE(shell::granted({g}, "ping", "main", "shell://localhost"));
  EXPECT_FALSE(shell::granted({}, "ping", "main", "https://site.test"));
}

}  // namespace
