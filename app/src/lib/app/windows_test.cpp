#include "lib/app/windows.h"

#include <gtest/gtest.h>

namespace {

TEST(InitScript, GlobalsThenThePageScript) {
  std::string script = init_script();
  const std::string head =
      "window.WendroApp = Object.freeze({ platform: 'linux', version: '26.11.22.08' });\n"
      "window.__WENDRO_SITE_HOST__ = \"wendro.test\";\n//";
  EXPECT_EQ(script.substr(0, head.size()), head);
  // The frame's site test, with the host as a literal and as an anchored pattern.
  EXPECT_NE(script.find("site === \"wendro.test\" || /\\.wendro\\.test$/.test(site) ||\n"
                        "        site === window.__WENDRO_SITE_HOST__"),
            std::string::npos);
  EXPECT_NE(script.find("return Promise.reject(new Error('no app bridge'));"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
}

}  // namespace
