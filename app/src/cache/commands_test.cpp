/*
 * Checks the argument readers on tables of good and bad input, then runs note_all and missing_of
 * against a real store in a temporary folder. The fixture gives each test its own CacheStore, and
 * the tests look at the outcome through that store's read_meta.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/commands.h"
#include "lib/files.h"
#include "lib/temp_folder_test.h"
#include "lib/sha256.h"

namespace {

// Decoding is a single pass: in "%%41" the first percent sign has no two hex digits after it and
// stays, then %41 becomes A, and the result is not decoded again. A plus sign is not a space here.
TEST(PercentDecode, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%7B%22url%22%7D", "{\"url\"}"},
      {"%7b", "{"},
      {"%%41", "%A"},
      {"a%", "a%"},
      {"a%4", "a%4"},
      {"%G1", "%G1"},
      {"a+b", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%A9", "\xC3\xA9"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},             // a cut-short sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(MetaHeader, Table) {
  using H = std::map<std::string, std::string>;
  // The escaped form of a whole Meta, as one header value. The error columns in the table below
  // count decoded text: "%7B%7D" is six characters in the header, but its error is at column 2 of
  // "{}".
  auto meta = meta_from_header(H{{"x-wx-meta", "%7B%22url%22%3A%22%2Flib%2Fhx%2Fa%22%2C%22type%22%3A%22%22%2C"
                                               "%22etag%22%3A%22%22%2C%22immutable%22%3Afalse%7D"}});
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->url, "/lib/hx/a");
  struct Case {
    H headers;
    std::string error;
  } cases[] = {
      {{}, "no meta"},
      {{{"x-other", "{}"}}, "no meta"},
      {{{"x-wx-meta", "{\"url\":\"/lib/hx/\xC3\xA9\"}"}}, "no meta"},
      {{{"x-wx-meta", "{\"url\":\"/lib/hx/\n\"}"}}, "no meta"},
      {{{"x-wx-meta", "%7B%7D"}}, "missing field `url` at line 1 column 2"},
      {{{"x-wx-meta", "{\"url\":\"a\",\"url\":\"b\"}"}}, "duplicate field `url` at line 1 column 16"},
      {{{"x-wx-meta", "{\"url\":\"a\",\"immutable\":1}"}}, "invalid type: integer `1`, expected a boolean at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto m = meta_from_header(c.headers);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
  EXPECT_TRUE(meta_from_header(H{{"x-wx-meta", "{\"url\":\t\"/lib/hx/a\"}"}})) << "a tab is allowed";
}

TEST(NotesArgument, Shapes) {
  using nlohmann::json;
  auto ok = notes_from_value(json::parse(R"([["/lib/hx/a","h","t"],["/x","","" ]])"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].url, "/lib/hx/a");
  EXPECT_EQ((*ok)[1].type, "");
  // Wrong outer type, too few and too many texts, a number among the texts, an object in place of
  // a list, null as a note, and a bare text.
  for (const char* bad : {R"({})", R"([["a","b"]])", R"([["a","b","c","d"]])", R"([["a","b",1]])",
                          R"([{"url":"a","hash":"b","type":"c"}])", R"([null])", R"("x")"})
    EXPECT_FALSE(notes_from_value(json::parse(bad))) << bad;
  EXPECT_TRUE(notes_from_value(json::array()));
}

class Commands : public TempFolderTest {
 protected:
  // The lambda reads dir_ when the store asks for its root, not when the store is built, so the
  // folder's name need not be known at construction.
  CacheStore store_{[this]() -> Result<std::string> { return dir_ + "/hx-cache"; }};
};

TEST_F(Commands, NotesUpToTheLimitAndTheFirstFailureEndsThem) {
  std::vector<CacheNote> notes;
  // The <= makes kMaxNotes + 1 notes, numbered 0 to 20000, so exactly one lies past the limit.
  for (size_t i = 0; i <= kMaxNotes; ++i)
    notes.push_back({"/lib/hx/" + std::to_string(i), sha256_hex(std::to_string(i)), "t"});
  ASSERT_TRUE(note_all(store_, notes));
  EXPECT_TRUE(store_.read_meta("/lib/hx/19999"));
  EXPECT_FALSE(store_.read_meta("/lib/hx/20000")) << "the 20001st is never looked at";
  // A note whose metadata cannot be written fails the call; the ones before it stay.
  std::string h = sha256_hex("x");
  auto path = store_.url_meta_path("/lib/hx/stuck");
  // The temporary file beside it can still be written, and it is the rename of a file onto a
  // folder that fails, with the error expected below.
  ASSERT_TRUE(make_folders(*path + "/folder"));  // a folder where the file goes
  auto r = note_all(store_, {{"/lib/hx/before", h, "t"}, {"/lib/hx/stuck", h, "t"}, {"/lib/hx/after", h, "t"}});
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(store_.read_meta("/lib/hx/before"));
  EXPECT_FALSE(store_.read_meta("/lib/hx/after"));
}

TEST_F(Commands, MissingKeepsOrderAndRepeats) {
  ASSERT_TRUE(store_.put(Meta{"/lib/hx/a"}, "a"));
  std::string a = sha256_hex("a"), b = sha256_hex("b"), upper = b;
  for (char& c : upper) c = char(toupper(c));
  // Only b is a well-formed hash without a body, and it is asked for twice. The body of a is
  // stored, while the upper-case and the short text are no hashes and so are not reported.
  EXPECT_EQ(missing_of(store_, {b, a, b, upper, "short"}), (std::vector<std::string>{b, b}));
  EXPECT_EQ(missing_of(store_, {}), std::vector<std::string>{});
}

}  // namespace
