/*
 * Checks the match against the site's host, first on raw host strings and then on hosts taken from
 * parsed URLs. The inputs are built from site_host(), so they follow the configured URL.
 */
#include "lib/site.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "config.h"
#include "lib/url.h"

namespace {

TEST(SiteHost, IsTheHostOfTheBuiltInSite) {
  auto site = parse_url(config::site_url);
  ASSERT_TRUE(site) << config::site_url;
  ASSERT_TRUE(site->host);
  EXPECT_EQ(site_host(), *site->host);
  EXPECT_FALSE(site_host().empty());
}

TEST(SiteHost, IsSiteUrlComparesExactBytes) {
  const std::string h = site_host();
  std::string upper = h;
  for (char& ch : upper) ch = char(std::toupper((unsigned char)ch));
  // The raw comparison folds no case and trims nothing, so a trailing dot or space fails.
  struct {
    std::string host;
    bool want;
  } cases[] = {
      {h, true},
      {"www." + h, true},
      {"a.b." + h, true},
      {"." + h, true},
      {"evil" + h, false},
      {h + ".evil.test", false},
      {h + ".", false},
      {"www." + h + ".", false},
      {upper, false},
      {" " + h, false},
      {h + " ", false},
      {"", false},
      {".", false},
      {h.substr(1), false},
      {h.substr(0, h.size() - 1), false},
      {"127.0.0.1", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_url(c.host), c.want) << "'" << c.host << "'";
}

TEST(SiteHost, TakesHostsAsTheParserGivesThem) {
  // Upper case and percent-encoding are gone once parsed, so typed variants of the site pass;
  // what only looks like the site in the text does not.
  const std::string h = site_host();
  // A backslash ends the authority as a slash does, so in the "\\@" case the site is the host.
  // With ":443@" or "%2F@" everything before the "@" is user name and password, and the host is
  // elsewhere.test.
  struct {
    std::string url;
    bool want;
  } cases[] = {
      {"HTTPS://WWW." + h + ":8443/x", true},
      {"https://%77ww." + h + "/", true},
      {"https://user:pw@api." + h + "/", true},
      {"https://" + h + "\\@elsewhere.test/", true},
      {"https://" + h + ":443@elsewhere.test/", false},
      {"https://" + h + "%2F@elsewhere.test/", false},
      {"https://elsewhere.test#." + h, false},
      {"https://elsewhere.test?." + h, false},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u) << c.url;
    // A URL without a host is compared as an empty string.
    EXPECT_EQ(is_site_url(u->host.value_or("")), c.want) << u->href;
  }
}

}  // namespace
