/*
 * Runs a table of addresses through parse_url and then navigation_allowed, so parsing and the rule
 * are tested together. The guard is left out, as it would hand each refused address to the
 * desktop.
 */
#include "lib/app/navigation.h"

#include <gtest/gtest.h>

namespace {

// The refused hosts sit close to allowed ones: "evilwendro.test" lacks the dot before the site's
// name, and "wendro.test.evil.test" only begins with it. The bare "wendro-payments.test" is
// refused although its "pay" subdomain passes. The upper-case entry relies on parse_url lowering
// the scheme, which is compared exactly.
TEST(NavigationAllowed, Table) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://wendro.test/", true},
      {"https://wendro.test/a/b?c#d", true},
      {"http://wendro.test/", true},
      {"https://wendro.test:8443/", true},
      {"https://user:pw@www.wendro.test/", true},
      {"https://a.b.wendro.test/", true},
      {"HTTPS://WWW.Wendro.TEST/", true},
      {"https://.wendro.test/", true},
      {"https://pay.wendro-payments.test/checkout", true},
      {"https://www.pay.wendro-payments.test/", true},
      {"http://shell.localhost/", true},
      {"shell://localhost/index.html", true},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"blob:https://wendro.test/0b8a0a5e-1f6e-4c3e-8c5b-3f3f3f3f3f3f", true},
      {"https://evilwendro.test/", false},
      {"https://wendro.test.evil.test/", false},
      {"https://wendro.testx/", false},
      {"https://wendro-payments.test/", false},
      {"https://xpay.wendro-payments.test.evil/", false},
      {"https://elsewhere.test/", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https://localhost/", false},
      {"mailto:someone@wendro.test", false},
      {"tel:+4912345", false},
      {"file:///etc/passwd", false},
      {"ftp://wendro.test/", false},
      {"ws://wendro.test/", false},
      {"wss://wendro.test/", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(navigation_allowed(*url), c.allowed) << c.url;
  }
}

}  // namespace
