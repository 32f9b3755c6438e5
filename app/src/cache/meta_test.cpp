/*
 * Pins down the cache's text formats without touching the disk: which keys are accepted, the exact
 * bytes of written metadata, what the reader takes or refuses, and how temporary names are formed.
 * Most tests are tables of input and expected result, with the input printed on a mismatch.
 */
#include <string>

#include <gtest/gtest.h>

#include "cache/meta.h"
#include "cache/store.h"

namespace {

TEST(CacheKey, Prefixes) {
  // The prefix is 8 bytes long, so the key is exactly 2000 bytes and still accepted; the table
  // adds one more byte to see it refused.
  std::string long_key = "/lib/hx/" + std::string(2000 - 8, 'a');
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"/lib/godot/", true},         {"/lib/hx/", true},        {"/platform/huxel/", true},
      {"/lib/godot/engine.wasm", true}, {"/lib/hx/../../x", true}, {"/platform/huxel/o?v=1", true},
      {"/lib/godotx", false},        {"/lib/godot", false},     {"/platform/huxel", false},
      {"/LIB/godot/x", false},       {"x/lib/hx/a", false},     {"", false},
      {long_key, true},              {long_key + "b", false},
  };
  ASSERT_EQ(long_key.size(), 2000u);
  for (const auto& c : cases) EXPECT_EQ(cacheable_path(c.key), c.ok) << c.key;
}

TEST(MetaJson, WrittenCompactInFieldOrder) {
  Meta m{"/lib/hx/a\"b\\c\n\x01\xC3\xA9", std::string(64, 'a'), "text/x", "\"t\"", true, false};
  EXPECT_EQ(serialize_meta(m), "{\"url\":\"/lib/hx/a\\\"b\\\\c\\n\\u0001\xC3\xA9\",\"sha\":\"" +
                                   std::string(64, 'a') +
                                   "\",\"type\":\"text/x\",\"etag\":\"\\\"t\\\"\",\"immutable\":true,\"feed\":false}");
  // Reading the text back shows that the escapes lose nothing.
  auto back = meta_from_json(serialize_meta(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(serialize_meta(Meta{"/lib/hx/"}),
            "{\"url\":\"/lib/hx/\",\"sha\":\"\",\"type\":\"\",\"etag\":\"\",\"immutable\":false,\"feed\":false}");
}

// The columns in the errors show where reading stopped. In {"url":"a","url":"b"} the second key's
// closing quote is character 16, so a duplicate is reported before its value is read; a missing
// url is only known at the closing brace, character 11 of {"sha":"s"}.
TEST(MetaJson, ReaderRules) {
  Meta only_url{"/lib/hx/a"};
  struct Case {
    std::string text;
    std::string error;  // empty: reads as `meta`
    Meta meta;
  } cases[] = {
      {R"({"url":"/lib/hx/a"})", "", only_url},
      {R"(  {"feed":true,"url":"/lib/hx/a","immutable":true,"etag":"e","type":"t","sha":"s"} )", "",
       {"/lib/hx/a", "s", "t", "e", true, true}},
      {R"({"url":"/lib/hx/a","extra":[1,{"x":[null]}],"more":{}})", "", only_url},
      {R"(["/lib/hx/a"])", "", only_url},
      {R"(["/lib/hx/a","s","t","e",false,true])", "", {"/lib/hx/a", "s", "t", "e", false, true}},
      {R"({"sha":"s"})", "missing field `url` at line 1 column 11", {}},
      {R"({"url":"a","url":"b"})", "duplicate field `url` at line 1 column 16", {}},
      {R"([])", "invalid length 0, expected struct Meta with 6 elements at line 1 column 2", {}},
      {R"(["a","s","t","e",false,true,1])", "invalid length 7, expected fewer elements in array at line 1 column 29", {}},
      {R"(null)", "invalid type: null, expected struct Meta at line 1 column 4", {}},
      {R"("x")", "invalid type: string \"x\", expected struct Meta at line 1 column 3", {}},
      {R"({"url":"a","sha":null})", "invalid type: null, expected a string at line 1 column 21", {}},
      {R"({"url":"a","immutable":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 28", {}},
      {R"({"url":"a","feed":1})", "invalid type: integer `1`, expected a boolean at line 1 column 19", {}},
      {R"({"url":"a"}x)", "trailing characters at line 1 column 12", {}},
      {R"({"url":"a")", "*", {}},  // truncated: the JSON reader's own text
      {"", "EOF while parsing a value at line 1 column 0", {}},
  };
  for (const auto& c : cases) {
    auto m = meta_from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.text << ": " << m.error();
      EXPECT_EQ(*m, c.meta) << c.text;
    } else {
      ASSERT_FALSE(m) << c.text;
      // A star asks only that reading fails, leaving the wording open.
      if (c.error != "*") {
        EXPECT_EQ(m.error(), c.error) << c.text;
      }
    }
    // Both readers have to agree on accepting or refusing every text in the table.
    EXPECT_EQ(meta_from_json_file(c.text).ok(), m.ok()) << c.text;
  }
}

// Only the last extension is replaced, so "x.tar.gz" keeps its ".tar". A dot in a folder's name
// does not count, and a name ending in a dot has an empty extension, which is filled in.
TEST(TempNames, ExtensionReplaced) {
  struct Case {
    std::string path, temp;
  } cases[] = {
      {"/c/urls/ab.json", "/c/urls/ab.tmp42"},
      {"/c/blobs/" + std::string(64, 'f'), "/c/blobs/" + std::string(64, 'f') + ".tmp42"},
      {"/c/x.tar.gz", "/c/x.tar.tmp42"},
      {"/c/.hidden", "/c/.hidden.tmp42"},
      {"/c.d/name", "/c.d/name.tmp42"},
      {"/c/name.", "/c/name.tmp42"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.path, 42), c.temp) << c.path;
}

}  // namespace
