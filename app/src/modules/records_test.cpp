/*
 * Pins how install requests and installed records are read from JSON and written back, down to the
 * exact error texts. Object cases for requests mostly append a tail to one shared prefix, while
 * array cases spell out their values. Several expected error columns depend on the prefix's
 * length, so editing the prefix means recounting them.
 */
#include "modules/records.h"

#include <gtest/gtest.h>

namespace {

// Left without its closing brace so that request_with can add fields before it. It is 190
// characters long, so a tail starts at column 191.
const char* kRequest =
    R"({"id":"g1","name":"Game","kind":"game","version":"1","site":"https://wendro.test",)"
    R"("url":"https://wendro.test/g","start":"https://wendro.test/s","icon":"https://wendro.test/i.png",)"
    R"("token":"t")";

std::string request_with(const std::string& tail) { return std::string(kRequest) + tail + "}"; }

TEST(InstallRequest, ObjectForm) {
  auto r = install_request_from_json(request_with(R"(,"pack":"")"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "g1");
  EXPECT_EQ(r->icon, "https://wendro.test/i.png");
  EXPECT_EQ(r->pack, std::optional<std::string>(""));

  // Absent and null both read as no pack, unlike the empty string above, which counts as present.
  EXPECT_EQ(install_request_from_json(request_with(""))->pack, std::nullopt);
  EXPECT_EQ(install_request_from_json(request_with(R"(,"pack":null)"))->pack, std::nullopt);
  // A key of the page's own is skipped whatever it holds.
  auto extra = install_request_from_json(request_with(R"(,"extra":{"a":[[1,{"b":[]}],null]})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->token, "t");
}

// Values are taken by position in the order of the field table, with pack last. It must be given
// even when there is none, as null.
TEST(InstallRequest, ArrayForm) {
  auto r = install_request_from_json(R"(["a","b","app","1","s","u","st","i","t",null])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, "app");
  EXPECT_EQ(r->pack, std::nullopt);
  EXPECT_EQ(install_request_from_json(R"(["a","b","game","1","s","u","st","i","t","p"])")->pack, "p");
}

TEST(InstallRequest, Refusals) {
  // The column is that of the last character read when the error was found. The repeated name is
  // noticed at the end of its key: 190 characters of prefix plus the 7 of ,"name" give 197. A
  // missing field shows only at the closing brace, so {"id":"x"} fails at column 10. Keys are
  // case-sensitive: "ID" does not count as id.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"(["a","b","app","1","s","u","st","i","t"])",
       "invalid length 9, expected struct InstallRequest with 10 elements at line 1 column 40"},
      {R"(["a","b","app","1","s","u","st","i","t",null,"x"])",
       "invalid length 11, expected fewer elements in array at line 1 column 48"},
      {request_with(R"(,"name":"again")"), "duplicate field `name` at line 1 column 197"},
      {R"({"ID":"x","name":"n"})", "missing field `id` at line 1 column 21"},
      {R"({"id":"x"})", "missing field `name` at line 1 column 10"},
      {R"({"id":"x","name":"n","kind":"k","version":2})", "invalid type: integer `2`, expected a string at line 1 column 43"},
      {request_with(R"(,"pack":5)"), "invalid type: integer `5`, expected a string at line 1 column 199"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":["x"]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"("text")", "invalid type: string \"text\", expected struct InstallRequest at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected struct InstallRequest at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {request_with("") + " x", "trailing characters at line 1 column " + std::to_string(request_with("").size() + 2)},
      {request_with("") + "\n{}", "trailing characters at line 2 column 1"},
      // The JSON library stops at a NUL as if the text ended there.
      {request_with("") + std::string(1, '\0'),
       "trailing characters at line 1 column " + std::to_string(request_with("").size() + 1)},
      {request_with("") + " \n" + std::string("\0{\"id\":\"other\"}", 15),
       "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto r = install_request_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Text cut off after a key and a byte that is not UTF-8 must both fail; their wording is left
  // open.
  EXPECT_FALSE(install_request_from_json("{\"id\":"));
  EXPECT_FALSE(install_request_from_json("{\"id\":\"\xff\"}"));
}

TEST(InstallRequest, SkippedValuesNeedOnlyBeWellFormed) {
  // Numbers no double holds and escapes of lone surrogates are JSON all the same.
  const std::string values[] = {"1e400", "-1e400", std::string(400, '7'), "-" + std::string(400, '9'),
                                "0.5e-999", R"("\ud800")", R"("a\uDC00b\ud800")", R"("\ud83d\ude00")",
                                R"({"\udfff":[1e999,"\uDBFF",{"x":-0.0E+0}]})", R"([[],{},"",0])"};
  // Each value is tried after the known fields and then before them, since skipping it must
  // neither end the object early nor disturb the fields that follow.
  for (const auto& value : values) {
    auto r = install_request_from_json(request_with(R"(,"extra":)" + value));
    EXPECT_TRUE(r) << value << ": " << r.error();
    // The + 1 steps over the prefix's own opening brace, because this text has already opened the
    // object.
    r = install_request_from_json(std::string(R"({"extra":)") + value + "," + (kRequest + 1) + "}");
    EXPECT_TRUE(r) << value << ": " << r.error();
    if (r) {
      EXPECT_EQ(r->id, "g1");
    }
  }
  // Still JSON's form, and only for the skipped value itself.
  const std::string tails[] = {
      R"(,"extra":1e)",          R"(,"extra":01)",           R"(,"extra":1-2)",
      R"(,"extra":-)",           R"(,"extra":.5)",           R"(,"extra":"\ud80")",
      R"(,"extra":"\uzzzz")",    R"(,"extra":[1,])",         ",\"extra\":\"a\x01\"",
      R"(,"extra":1e400 2)",     R"(,"extra":1,"pack":1e400)", R"(,"extra":{},"pack":"\ud800")",
      R"(,"extra":"\ud800","\ud800":1)"};
  // The leniency covers form only: a bare exponent, a leading zero, a bad escape or a raw control
  // character still fails. It also ends with the skipped value, so a lone surrogate in pack, or in
  // a key, is refused even right after one that was skipped.
  for (const auto& tail : tails) EXPECT_FALSE(install_request_from_json(request_with(tail))) << tail;
}

TEST(InstallRequest, FromValue) {
  auto v = nlohmann::json::parse(request_with(R"(,"pack":null)"));
  auto r = install_request_from_value(v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Game");
  // A value parsed beforehand has no text position, so these errors are the same as for text but
  // without the line and column.
  auto arr = install_request_from_value(nlohmann::json::array({"a", "b"}));
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error(), "invalid length 2, expected struct InstallRequest with 10 elements");
  EXPECT_EQ(install_request_from_value(nlohmann::json(3)).error(),
            "invalid type: integer `3`, expected struct InstallRequest");
}

// An unknown key such as icon is ignored, and packVersion may be left out of either form.
TEST(Installed, ReadsBothForms) {
  auto r = installed_from_json(R"({"id":"a","name":"n","kind":"app","version":"1","site":"s",)"
                               R"("url":"u","start":"st","token":"t","icon":"ignored"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->packVersion, "");
  // Eight values is the shortest array accepted. The error for seven still names 9 elements, the
  // full count of fields.
  auto eight = installed_from_json(R"(["a","n","app","1","s","u","st","t"])");
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->token, "t");
  EXPECT_EQ(installed_from_json(R"(["a","n","app","1","s","u","st","t","\"e\""])")->packVersion, "\"e\"");
  EXPECT_EQ(installed_from_json(R"(["a","n","app","1","s","u","st"])").error(),
            "invalid length 7, expected struct Installed with 9 elements at line 1 column 32");
  // Unlike a request's pack, packVersion may be absent but not null.
  EXPECT_EQ(installed_from_json(R"({"id":"a","name":"n","kind":"app","version":"1","site":"s",)"
                                R"("url":"u","start":"st","token":"t","packVersion":null})")
                .error(),
            "invalid type: null, expected a string at line 1 column 112");
}

// The name mixes a non-ASCII letter, quotes and a newline: the letter must stay as plain UTF-8
// while the other two are escaped.
TEST(Installed, WritesModuleJsonLayout) {
  Installed r{"a", "Café \"x\"\nline", "game", "", "s", "u", "st", "t", ""};
  std::string text = serialize_installed(r);
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"Café \\\"x\\\"\\nline\",\n"
            "  \"kind\": \"game\",\n"
            "  \"version\": \"\",\n"
            "  \"site\": \"s\",\n"
            "  \"url\": \"u\",\n"
            "  \"start\": \"st\",\n"
            "  \"token\": \"t\",\n"
            "  \"packVersion\": \"\"\n"
            "}");
  // Reading the output back shows that the escapes and the field order agree with the reader.
  auto back = installed_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, r.name);
  EXPECT_EQ(back->kind, "game");
}

}  // namespace
