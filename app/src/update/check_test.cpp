#include <gtest/gtest.h>

#include <cstdlib>

#include "update/check.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string sha(64, 'a');

// The version is quoted and escaped here, but `files` is pasted in as it stands, so a case can
// pass null or a malformed entry.
std::string list_of(const std::string& version, const std::string& files) {
  return R"({"version":)" + nlohmann::json(version).dump() + R"(,"files":)" + files + "}";
}
// `rest` follows the hash directly: it must be empty or begin with a comma.
std::string deb_entry(const std::string& hash = sha, const std::string& rest = R"(,"bytes":52428800)") {
  return R"({"file":"wendro.deb","sha256":")" + hash + "\"" + rest + "}";
}

// A site whose list the test sets, counting the requests, and a clock the test moves.
struct Rig {
  HttpReply reply{200, std::nullopt, list_of("26.12.0", "[" + deb_entry() + "]")};
  std::optional<std::string> error;
  std::vector<std::string> asked;
  Clock::time_point now = Clock::time_point{} + 1000h;
  // Both lambdas hold this Rig's address and read its members when called, so a test can change
  // the reply, the error or the time between checks. The mutex inside the checker keeps a Rig from
  // being copied, which would leave them pointing at the old one.
  update::Checker checker{"https://site.test",
                          [this](const std::string& url) -> Result<HttpReply> {
                            asked.push_back(url);
                            if (error) return fail(*error);
                            return reply;
                          },
                          [this] { return now; }};
};

// Leaves the variable unset at the end as well, because a test may set it in between; a value from
// before the test is not restored.
struct NoAppImage {
  NoAppImage() { unsetenv("APPIMAGE"); }
  ~NoAppImage() { unsetenv("APPIMAGE"); }
};

// Success and failure both become one string. The JSON library sorts object keys, which is why the
// expected replies run available, bytes, current, version.
std::string check(Rig& rig, bool force = false) {
  auto r = rig.checker.fetch_download_list(force);
  return r ? update::check_reply(*r).dump() : "error: " + r.error();
}

TEST(UpdateCheck, ListedVersionAgainstTheBuiltIn) {
  NoAppImage env;
  struct Case {
    const char* listed;
    bool newer;
  } cases[] = {
      {"26.11.2208", false},  {"26.11.22.08", false}, {"26.11.22.09", true},  {"26.11.2209", true},
      {"26.11.2207", false},  {"26.10.9999", false},  {"27.0.0", true},       {"26.12", false},
      {"26.12.0.1.2", false}, {"v26.12.0", false},    {" 26.12.0 ", true},
  };
  for (const auto& c : cases) {
    // Each case needs its own Rig: a shared one would answer from the check it remembers and never
    // read the new list.
    Rig rig;
    rig.reply.body = list_of(c.listed, "[" + deb_entry() + "]");
    // The version comes back exactly as listed, so " 26.12.0 " keeps its spaces in the reply.
    std::string want = c.newer ? R"({"available":true,"bytes":52428800,"current":"26.11.22.08","version":)" +
                                     nlohmann::json(c.listed).dump() + "}"
                               : R"({"available":false,"current":"26.11.22.08"})";
    EXPECT_EQ(check(rig), want) << c.listed;
  }
}

// `want` is a piece of the reply to look for, and an empty one means no update. The sizes tell
// which entry was chosen: 7 is the AppImage, 52428800 the usual deb. In the fourth case the entry
// of size 1 has a 63-character hash, so the search goes on to the one of size 2.
TEST(UpdateCheck, ChoosesTheFirstQualifyingEntryForThisKindOfInstall) {
  NoAppImage env;
  const std::string appimage = R"({"file":"wendro.AppImage","sha256":")" + std::string(64, 'b') + R"(","bytes":7})";
  struct Case {
    const char* appimage_env;  // null: unset
    std::string files;
    std::string want;
  } cases[] = {
      {nullptr, "[" + appimage + "," + deb_entry() + "]", R"("bytes":52428800)"},
      {"", "[" + deb_entry() + "," + appimage + "]", R"("bytes":7)"},
      {"/opt/x.AppImage", "[" + appimage + "]", R"("bytes":7)"},
      {nullptr, "[" + deb_entry(std::string(63, 'a'), R"(,"bytes":1)") + "," + deb_entry(sha, R"(,"bytes":2)") + "]",
       R"("bytes":2)"},
      {nullptr, "[" + deb_entry(sha, "") + "]", R"("bytes":0)"},
      {nullptr, "[" + appimage + "]", ""},
      {nullptr, "[" + deb_entry(std::string(65, 'a')) + "]", ""},
      {nullptr, "[]", ""},
  };
  for (const auto& c : cases) {
    // An empty value still counts as set, so the second case must choose the AppImage although the
    // deb is listed first.
    if (c.appimage_env) setenv("APPIMAGE", c.appimage_env, 1); else unsetenv("APPIMAGE");
    Rig rig;
    rig.reply.body = list_of("26.12.0", c.files);
    std::string got = check(rig);
    if (c.want.empty())
      EXPECT_EQ(got, R"({"available":false,"current":"26.11.22.08"})") << c.files;
    else
      EXPECT_NE(got.find(c.want), std::string::npos) << got << " for " << c.files;
  }
}

// Unknown keys are skipped, a record may also be an array in field order, and a list without files
// means no update rather than an error. The columns depend on list_of: its text before `files` is
// 29 characters long with version 26.12.0, so a null there ends at column 33. Another version
// length moves them all.
TEST(UpdateCheck, ListReader) {
  NoAppImage env;
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"version":"26.12.0"})", R"({"available":false,"current":"26.11.22.08"})"},
      {R"({"x":{"files":[1]},"version":"26.12.0","files":[{"file":"wendro.deb","sha256":")" + sha +
           R"(","more":[{}]}],"y":null})",
       R"({"available":true,"bytes":0,"current":"26.11.22.08","version":"26.12.0"})"},
      {R"(["26.12.0",[["wendro.deb",")" + sha + R"(",5]]])",
       R"({"available":true,"bytes":5,"current":"26.11.22.08","version":"26.12.0"})"},
      {list_of("26.12.0", R"([{"sha256":"x"}])"), "error: missing field `file` at line 1 column 44"},
      {list_of("26.12.0", R"([{"file":"a","file":"b"}])"), "error: duplicate field `file` at line 1 column 48"},
      {list_of("26.12.0", R"([{"file":"wendro.deb","bytes":-1}])"), "error: invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {list_of("26.12.0", R"([{"file":"wendro.deb","bytes":null}])"), "error: invalid type: null, expected u64 at line 1 column 63"},
      {list_of("26.12.0", R"(null)"), "error: invalid type: null, expected a sequence at line 1 column 33"},
      {list_of("26.12.0", R"([7])"), "error: invalid type: integer `7`, expected struct Listed at line 1 column 31"},
      {list_of("26.12.0", R"([[]])"), "error: invalid length 0, expected struct Listed with 3 elements at line 1 column 32"},
      {R"({"version":"1","version":"2"})", "error: duplicate field `version` at line 1 column 24"},
      {"[]", "error: invalid length 0, expected struct Downloads with 2 elements at line 1 column 2"},
      {R"(["26.12.0",[],1])", "error: invalid length 3, expected fewer elements in array at line 1 column 15"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"{\"version\":\"1\",\n}", "error: syntax error while parsing object key - unexpected '}'; "
                                  "expected string literal at line 2 column 1"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.reply.body = c.body;
    EXPECT_EQ(check(rig), c.want) << c.body;
  }
}

TEST(UpdateCheck, FailuresOfTheRequest) {
  NoAppImage env;
  Rig rig;
  // Even a success status other than 200 is a failure, although the body here is a readable list.
  rig.reply.status = 204;
  EXPECT_EQ(check(rig), "error: the site answered 204");
  rig.error = "https://site.test/downloads/downloads.json answered 404";
  EXPECT_EQ(check(rig), "error: " + *rig.error);
  // The first failure was not remembered, so the second check asked the site again.
  EXPECT_EQ(rig.asked, std::vector<std::string>(2, "https://site.test/downloads/downloads.json"));
}

TEST(UpdateCheck, ReusesASuccessfulCheckForJustUnderThreeHours) {
  NoAppImage env;
  Rig rig;
  const std::string none = R"({"available":false,"current":"26.11.22.08"})";
  rig.reply.body = list_of("26.11.2208", "[]");
  EXPECT_EQ(check(rig), none);
  rig.reply.body = list_of("26.12.0", "[" + deb_entry() + "]");
  // The age is now 10,799.999 s, so the old answer still holds although the site already lists an
  // update.
  rig.now += 10'799s + 999ms;
  EXPECT_EQ(check(rig), none);  // no update is remembered too
  EXPECT_EQ(rig.asked.size(), 1u);
  rig.now += 1ms;  // 10,800 s
  EXPECT_NE(check(rig), none);
  EXPECT_EQ(rig.asked.size(), 2u);

  // A forced check always asks and replaces what is remembered.
  rig.reply.body = list_of("26.11.2208", "[]");
  EXPECT_EQ(check(rig, true), none);
  // This unforced check is answered from the forced one before it, so the count stays at 3.
  EXPECT_EQ(check(rig), none);
  EXPECT_EQ(rig.asked.size(), 3u);

  // A failed check stores nothing: the old outcome stays until it ages out, then every check
  // asks again.
  rig.error = "down";
  EXPECT_EQ(check(rig, true), "error: down");
  EXPECT_EQ(check(rig), none);
  EXPECT_EQ(rig.asked.size(), 4u);
  // Three hours are 10,800 s since the last successful check, one second over the limit. Both
  // checks below ask and fail, which takes the count from 4 to 6.
  rig.now += 3h;
  EXPECT_EQ(check(rig), "error: down");
  EXPECT_EQ(check(rig), "error: down");
  EXPECT_EQ(rig.asked.size(), 6u);
}

}  // namespace
