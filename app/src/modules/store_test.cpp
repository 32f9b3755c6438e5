/*
 * Tests the module store against real folders: the id rule, module.json reads and writes, listing
 * and removal, plus the file helpers they rest on. Tests that touch the disk use the Home fixture,
 * so each works in its own data home. Several build on state made by earlier steps in the same
 * test, such as a module folder removed and then made again, so the order of steps matters.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/files.h"
#include "lib/temp_folder_test.h"
#include "modules/desktop_entry.h"
#include "modules/modules.h"
#include "modules/store.h"

namespace {

// A fresh XDG data home per test; the data folder follows it.
class Home : public DataHomeTest {
 protected:
  std::string data() const { return dir_ + "/test.wendro.Wendro"; }
};

// A file that cannot be opened reads as "", so comparing with expected text also proves that the
// file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// permission bits; 0 stands for a path that is not there.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The packVersion keeps its quotes because they are part of an ETag.
Installed sample(const std::string& id) {
  return Installed{id, "Chess", "game", "1.0", "https://wendro.test", "https://wendro.test/g/chess",
                   "https://wendro.test/g/chess/play", "tok", "\"v1\""};
}

// Both sides of the length limit are tried, 200 and 201. Only a leading dot is refused, so "a..b"
// passes. The NUL case gives its length, 3, since a string built from the bare literal would stop
// at "a".
TEST(ModuleId, Rule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(200, 'a'), true}, {std::string(201, 'a'), false}, {"", false},
      {".hidden", false},            {".", false},                   {"..", false},
      {"a/b", false},                {"a b", false},                 {"caf\xC3\xA9", false},
      {"a..b", true},                {"-x", true},                   {"_", true},
      {"Chess.v2-beta_1", true},     {"a\nb", false},                {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_module_id(c.id), c.ok) << c.id;
}

TEST_F(Home, FolderAndEntryPaths) {
  // The path is only worked out: module_folder succeeds although no such folder has been made.
  auto folder = module_folder("my.game");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, data() + "/modules/my.game");
  EXPECT_EQ(module_folder("../x").error(), "not a module id: ../x");
  EXPECT_EQ(module_folder("").error(), "not a module id: ");
  auto entry = desktop_entry_path("my.game");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, dir_ + "/applications/test.wendro.Wendro.my.game.desktop");
  // A relative XDG_DATA_HOME is no data home: HOME's .local/share follows.
  ::setenv("XDG_DATA_HOME", "rel", 1);
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(*module_folder("x"), dir_ + "/.local/share/test.wendro.Wendro/modules/x");
}

// A plain TEST, because the Home fixture would supply the data home that must be missing here.
TEST(ModuleFolder, NoHomeFolderWinsOverBadId) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(module_folder("../bad").error(), "no home folder");
  EXPECT_EQ(read_module_json("../bad").error(), "no home folder");
  EXPECT_EQ(list_modules().error(), "no home folder");
  EXPECT_EQ(remove_module("x").error(), "no home folder");
}

TEST_F(Home, ModuleJsonRoundTripModeAndIdCheck) {
  // The module's folder has to exist first, since write_module_json does not create it.
  ASSERT_TRUE(make_folders(data() + "/modules/chess"));
  ::umask(0);  // even a permissive umask gives an owner-only file
  ASSERT_TRUE(write_module_json(sample("chess")));
  ::umask(022);
  std::string path = data() + "/modules/chess/module.json";
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(slurp(path).back(), '}');
  auto back = read_module_json("chess");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->packVersion, "\"v1\"");
  EXPECT_EQ(back->url, "https://wendro.test/g/chess");

  // No folder: the write fails with the OS text and creates nothing.
  EXPECT_EQ(write_module_json(sample("gone")).error(), "No such file or directory (os error 2)");

  // A record copied into another module's folder does not read as that module.
  ASSERT_TRUE(make_folders(data() + "/modules/other"));
  // The copied record still says "chess" while its folder is "other", and that mismatch is what
  // makes the read fail.
  std::ofstream(data() + "/modules/other/module.json") << slurp(path);
  EXPECT_EQ(read_module_json("other").error(), "other is not installed");
  EXPECT_EQ(read_module_json("nothing").error(), "nothing is not installed");
  // A folder where the file should be counts as not installed.
  ASSERT_TRUE(make_folders(data() + "/modules/odd/module.json"));
  EXPECT_EQ(read_module_json("odd").error(), "odd is not installed");
}

TEST_F(Home, ListingSkipsWhatIsNoModule) {
  EXPECT_EQ(list_modules()->dump(), "[]");  // no modules folder at all
  ASSERT_TRUE(make_folders(data() + "/modules/chess"));
  ASSERT_TRUE(write_module_json(sample("chess")));
  ASSERT_TRUE(make_folders(data() + "/modules/.hidden"));
  // This record is valid JSON, so only the folder's name keeps it out of the list.
  std::ofstream(data() + "/modules/.hidden/module.json") << slurp(data() + "/modules/chess/module.json");
  // A plain file cannot contain a module.json, and the empty folder below has none; both are
  // passed over without failing the whole listing.
  std::ofstream(data() + "/modules/plain") << "x";
  ASSERT_TRUE(make_folders(data() + "/modules/empty"));
  // Just these four fields are listed; the token stays out.
  EXPECT_EQ(list_modules()->dump(),
            R"([{"id":"chess","kind":"game","name":"Chess","version":"1.0"}])");
}

TEST_F(Home, RemoveKeepsLinkTargetsAndReportsFailures) {
  std::string outside = dir_ + "/outside";
  ASSERT_TRUE(make_folders(outside + "/keep"));
  std::ofstream(outside + "/keep/file") << "precious";
  std::string folder = data() + "/modules/chess";
  ASSERT_TRUE(make_folders(folder + "/save/deep"));
  std::ofstream(folder + "/save/deep/f") << "x";
  // A link inside the tree to a folder outside it: removal must delete the link and not walk
  // through it, or the file in keep would be lost.
  ASSERT_EQ(::symlink((outside + "/keep").c_str(), (folder + "/save/link").c_str()), 0);
  auto entry = *desktop_entry_path("chess");
  ASSERT_TRUE(make_folders(dir_ + "/applications"));
  std::ofstream(entry) << "[Desktop Entry]\n";

  EXPECT_EQ(remove_module("chess")->dump(), R"({"ok":true})");
  EXPECT_NE(::access(folder.c_str(), F_OK), 0);
  EXPECT_NE(::access(entry.c_str(), F_OK), 0);
  EXPECT_EQ(slurp(outside + "/keep/file"), "precious");

  // The module folder itself a link: the link goes, its target stays.
  ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
  // remove_module's stat follows the link and finds the target, so remove_tree is called with the
  // link's path and has to remove the link alone.
  EXPECT_TRUE(remove_module("chess"));
  EXPECT_NE(::access(folder.c_str(), F_OK), 0);
  EXPECT_EQ(slurp(outside + "/keep/file"), "precious");

  // A bad id deletes no entry.
  std::ofstream(dir_ + "/applications/test.wendro.Wendro..x.desktop") << "x";
  EXPECT_EQ(remove_module(".x").error(), "not a module id: .x");
  EXPECT_EQ(::access((dir_ + "/applications/test.wendro.Wendro..x.desktop").c_str(), F_OK), 0);

  if (::geteuid() != 0) {  // root removes whatever the modes say
    // The folder was removed above, so it is made again. Mode 0500 lets it be read but not
    // changed, so deleting save inside it fails with error 13.
    ASSERT_TRUE(make_folders(folder + "/save"));
    ::chmod(folder.c_str(), 0500);
    EXPECT_EQ(remove_module("chess").error(), "Permission denied (os error 13)");
    ::chmod(folder.c_str(), 0700);
  }
}

TEST_F(Home, ReplaceFileModesAndNoLeftovers) {
  ::umask(027);
  std::string path = dir_ + "/f";
  ASSERT_TRUE(replace_file(path, "one"));
  // With no mode given the umask applies: 0666 without the bits of 027 is 0640. An explicit mode
  // is exact, since 0755 under the same umask would otherwise become 0750.
  EXPECT_EQ(mode_of(path), 0640u);
  ASSERT_TRUE(replace_file(path, "two", 0755));
  EXPECT_EQ(mode_of(path), 0755u);
  EXPECT_EQ(slurp(path), "two");
  ::umask(022);
  EXPECT_EQ(replace_file(dir_ + "/missing/f", "x").error(), "No such file or directory (os error 2)");
  // The target comes first and the source second.
  ASSERT_TRUE(replace_with_copy(dir_ + "/g", path, 0755));
  EXPECT_EQ(slurp(dir_ + "/g"), "two");
  // Only the two files: no temporary stays behind.
  auto listing = std::string();
  for (auto& e : std::filesystem::directory_iterator(dir_)) listing += e.path().filename().string() + " ";
  // Directory order is not fixed, so only the length of the joined names is compared, 4 for "f g
  // ".
  EXPECT_EQ(listing.size(), std::string("f g ").size()) << listing;
}

TEST_F(Home, ConcurrentWritersNeverMix) {
  // Two writers replace one file again and again while a reader checks every version it sees.
  std::string path = dir_ + "/pack";
  // The two contents differ in letter and in length, 1048576 and 524288 bytes, so a cut or mixed
  // file equals neither.
  const std::string a(1 << 20, 'a'), b(1 << 19, 'b');
  // The file must exist before the reader starts, because a failed read counts as a failure.
  ASSERT_TRUE(replace_file(path, a));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Threads only count failures; the check itself waits until all three are joined.
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 40; ++i)
      if (!replace_file(path, bytes)) ++failures;
  };
  std::thread reader([&] {
    while (!done) {
      auto seen = read_whole_file(path);
      if (!seen || (*seen != a && *seen != b)) ++failures;
    }
  });
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // Set after both writers have finished, so the reader keeps checking through their last
  // replacement.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  // The one entry left is the file itself, so 80 replacements left no temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Trailing slashes do not count as a level: "/a/b//" gives "/a". A bare name and the root have no
// parent.
TEST(Paths, ParentFolder) {
  EXPECT_EQ(parent_folder("/a/b/c"), "/a/b");
  EXPECT_EQ(parent_folder("/a/b//"), "/a");
  EXPECT_EQ(parent_folder("/a"), "/");
  EXPECT_EQ(parent_folder("a/b"), "a");
  EXPECT_EQ(parent_folder("a"), std::nullopt);
  EXPECT_EQ(parent_folder("/"), std::nullopt);
}

}  // namespace
