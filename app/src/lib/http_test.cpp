#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lib/http.h"

// http_get itself is tested against the site simulator (tests/http); this checks that the
// public roots made it into the program, since no test here can reach a public site.
TEST(BuiltinRoots, StartWithDebiansBundle) {
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  std::string debian((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(debian.size(), 100'000u);
  EXPECT_TRUE(builtin_ca_bundle().starts_with(debian));
}
