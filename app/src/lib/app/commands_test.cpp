/*
 * Exercises the command table by looking a row up by name and calling its handler directly with a
 * hand-built Request, so neither the thread choice nor the sending of the answer is run. The table
 * tests stop at names or argument errors and need no data folder, while those on the Commands
 * fixture let handlers reach the module store and the cache on disk.
 */
#include "lib/app/commands.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "lib/files.h"
#include "lib/temp_folder_test.h"

namespace {

// The returned pointer stays valid after the local span is gone, because the span only views the
// static table.
const Command* find(std::string_view name) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// Runs a command's handler as the shell would, without a window.
Result<Reply> call(std::string_view name, const nlohmann::json& args,
                   std::optional<std::string_view> body = std::nullopt) {
  // Request keeps args and headers by reference, so both must live until the handler returns.
  static const std::map<std::string, std::string> no_headers;
  const Command* c = find(name);
  if (!c) return fail("no command " + std::string(name));
  // The app pointer stays null here, so open_module can be tested only up to its argument errors:
  // with a valid id it fails for want of an app.
  return c->handler(Request{name, args, body, no_headers});
}

// A success becomes a text of its own, so an unexpected one shows up as a plain mismatch instead
// of a read of an error that is not there.
std::string error_of(const Result<Reply>& r) { return r ? "(no error)" : r.error(); }

// A fresh, empty XDG data home: the data folder follows it.
using Commands = DataHomeTest;

// The sets sort the names, so the expected lists are alphabetical and say nothing about table
// order; moving a command to the other thread fails here.
TEST(CommandTable, TwelveNamesWhereEachRuns) {
  std::set<std::string> ui, worker;
  for (const Command& c : command_table()) (c.runs == Runs::ui_thread ? ui : worker).emplace(c.name);
  EXPECT_EQ(ui, (std::set<std::string>{"installed_modules", "open_module", "uninstall_module"}));
  EXPECT_EQ(worker, (std::set<std::string>{"app_update_check", "app_update_install", "install_module",
                                           "hx_cache_clear", "hx_cache_get", "hx_cache_info",
                                           "hx_cache_missing", "hx_cache_note", "hx_cache_put"}));
  // Equal sizes are asserted first because the loop indexes both lists with one counter.
  ASSERT_EQ(command_names().size(), command_table().size());
  for (size_t i = 0; i < command_names().size(); ++i)
    EXPECT_EQ(command_names()[i], command_table()[i].name);
}

TEST(CommandTable, NamesMatchWholeAndExactly) {
  for (const char* name : {"Installed_modules", "installed_modules ", "installed_module", "open", ""})
    EXPECT_EQ(find(name), nullptr) << name;
}

// Each case fails while its argument is being fetched, before any module code is called. Null
// arguments give the same missing-key error as an empty object, and a value of the wrong type gets
// its own text.
TEST(CommandTable, ArgumentsAreReadBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {"open_module", nlohmann::json::object(),
       "invalid args `id` for command `open_module`: command open_module missing required key id"},
      {"open_module", nullptr,
       "invalid args `id` for command `open_module`: command open_module missing required key id"},
      {"uninstall_module", {{"id", 7}},
       "invalid args `id` for command `uninstall_module`: type must be string, but is number"},
      {"install_module", nlohmann::json::object(),
       "invalid args `module` for command `install_module`: command install_module missing required key module"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command;
}

TEST_F(Commands, InstalledModulesIgnoresItsArguments) {
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"id", 1}}, nlohmann::json()}) {
    auto reply = call("installed_modules", args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(std::get<nlohmann::json>(*reply), nlohmann::json::array());
  }
}

TEST_F(Commands, UninstallRepliesWithTheStoreObject) {
  // The module folder holds only `user`, with no module record, and the uninstall must still
  // succeed and remove it whole.
  std::string folder = dir_ + "/test.wendro.Wendro/modules/chess";
  ASSERT_TRUE(make_folders(folder + "/user"));
  auto reply = call("uninstall_module", {{"id", "chess"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(std::get<nlohmann::json>(*reply).dump(), R"({"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Commands, CacheCommandsReadTheirArgumentsBodyAndHeader) {
  const std::map<std::string, std::string> meta{{"x-wx-meta", "%7B%22url%22%3A%22%2Flib%2Fhx%2Fa%22%7D"}};
  auto run = [](std::string_view name, const nlohmann::json& args, std::optional<std::string_view> body,
                const std::map<std::string, std::string>& headers) {
    return find(name)->handler(Request{name, args, body, headers});
  };
  // The body is checked before the header: without a body the valid meta is never looked at, and
  // with one the empty headers give the second error.
  EXPECT_EQ(error_of(run("hx_cache_put", nlohmann::json::object(), std::nullopt, meta)), "no file");
  EXPECT_EQ(error_of(run("hx_cache_put", nlohmann::json::object(), "body", {})), "no meta");
  ASSERT_TRUE(run("hx_cache_put", nlohmann::json::object(), "body", meta));
  auto hit = call("hx_cache_get", {{"url", "/lib/hx/a"}});
  ASSERT_TRUE(hit) << hit.error();
  // The reply puts a head before the stored body, hence the test of the ending. Four bytes are far
  // below the 64 KiB from which an open file is sent, so the variant holds RawBytes.
  EXPECT_TRUE(std::get<RawBytes>(*hit).bytes.ends_with("body"));
  // A miss is a successful reply with no bytes, not an error.
  EXPECT_EQ(std::get<RawBytes>(*call("hx_cache_get", {{"url", "/lib/hx/b"}})).bytes, "");
  EXPECT_EQ(error_of(call("hx_cache_get", {{"url", 5}})),
            "invalid args `url` for command `hx_cache_get`: type must be string, but is number");
  EXPECT_EQ(error_of(call("hx_cache_note", nlohmann::json::parse(R"({"notes": [["/lib/hx/a", "h"]]})"))),
            "invalid args `notes` for command `hx_cache_note`: a note is a list of three texts: url, hash and type");
  EXPECT_EQ(error_of(call("hx_cache_missing", {{"hashes", {1}}})),
            "invalid args `hashes` for command `hx_cache_missing`: type must be string, but is number");
  // The 4 is the length of "body", so the head is not counted, and the refused calls above added
  // no file.
  EXPECT_EQ(std::get<nlohmann::json>(*call("hx_cache_info", nullptr)),
            (nlohmann::json{{"bytes", 4}, {"files", 1}, {"max", 4294967296u}}));
  ASSERT_TRUE(call("hx_cache_clear", nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/test.wendro.Wendro/hx-cache"));
}

}  // namespace
