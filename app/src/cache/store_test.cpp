/*
 * Runs CacheStore against a real folder and checks both what it returns and what it leaves on
 * disk. The fixture gives the store a root below a fresh temporary folder, and the tests plant,
 * age or remove files in blobs/ and urls/ behind the store's back before they call it again. The
 * store's running byte total is an estimate that starts from a listing at the first put, so the
 * order of planting and putting decides which numbers come out. Gigabyte totals come from sparse
 * files, which have the length but hardly use the disk.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/store.h"
#include "lib/files.h"
#include "lib/temp_folder_test.h"
#include "lib/sha256.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t GiB = 1ull << 30;

// A store over a fresh folder of its own.
class Store : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ + "/hx-cache";
  }

  std::string blobs() const { return root_ + "/blobs"; }
  std::string urls() const { return root_ + "/urls"; }
  // Metadata is named by the hash of its key, a blob by the hash of its content, so two keys with
  // the same body have two metadata files and one blob.
  std::string meta_file(const std::string& key) const { return urls() + "/" + sha256_hex(key) + ".json"; }
  std::string blob(const std::string& body) const { return blobs() + "/" + sha256_hex(body); }

  // A sparse file of `size` bytes in blobs/ with the modification time `sec`.
  std::string sparse(const std::string& name, uint64_t size, time_t sec) {
    EXPECT_TRUE(make_folders(blobs()));
    std::string path = blobs() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    EXPECT_GE(fd, 0);
    // Growing an empty file with ftruncate sets its length without writing data. The name need not
    // be a hash, since the store also counts and evicts files with other names.
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    set_mtime(path, sec);
    return path;
  }
  // Sets access and modification time alike. It returns void because ASSERT_EQ leaves the function
  // with a plain return.
  static void set_mtime(const std::string& path, time_t sec, long nsec = 0) {
    timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  }
  static timespec mtime(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
  }
  std::set<std::string> names(const std::string& folder) const {
    std::set<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty set instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename());
    return out;
  }

  std::string root_;
  // The callback reads root_ when it is called, so the store can be constructed before SetUp fills
  // in the path.
  CacheStore store_{[this]() -> Result<std::string> { return root_; }};
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Meta meta_for(std::string url, std::string type = "", std::string etag = "", bool immutable = false) {
  Meta m;
  m.url = std::move(url);
  m.type = std::move(type);
  m.etag = std::move(etag);
  m.immutable = immutable;
  return m;
}

TEST_F(Store, Paths) {
  EXPECT_EQ(*store_.url_meta_path("/lib/hx/a"), meta_file("/lib/hx/a"));
  EXPECT_EQ(*store_.url_meta_path("not checked"), meta_file("not checked"));
  std::string h(64, 'a');
  EXPECT_EQ(*store_.blob_path(h), blobs() + "/" + h);
  // Only 64 lowercase hex digits pass: the list tries upper case, one digit too few, one too many,
  // none, and a letter beyond f.
  for (std::string bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(),
                          std::string(63, 'a') + "g"})
    EXPECT_EQ(store_.blob_path(bad).error(), "not a hash: " + bad);
  EXPECT_FALSE(fs::exists(root_)) << "paths create nothing";
}

TEST_F(Store, PutThenGetAndTheFilesItWrites) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a.js", "text/javascript", "\"e1\"", true), "body"));
  auto hit = store_.get("/lib/hx/a.js");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, "body");
  // The store fills in the sha from the body. The last two values are the immutable and the feed
  // mark.
  EXPECT_EQ(hit->meta, (Meta{"/lib/hx/a.js", sha256_hex("body"), "text/javascript", "\"e1\"", true, false}));
  EXPECT_EQ(slurp(blob("body")), "body");
  EXPECT_EQ(slurp(meta_file("/lib/hx/a.js")), serialize_meta(hit->meta));
  // Comparing the whole folder also shows that no temporary file is left after a successful put.
  EXPECT_EQ(names(urls()), std::set<std::string>{sha256_hex("/lib/hx/a.js") + ".json"});
  EXPECT_EQ(names(blobs()), std::set<std::string>{sha256_hex("body")});
  // An empty body is a body like any other.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/empty"), ""));
  EXPECT_EQ(store_.get("/lib/hx/empty")->body, "");
  EXPECT_TRUE(fs::exists(blob("")));
  // A received sha is replaced; a quotation mark in the url survives.
  Meta q = meta_for("/platform/huxel/\"q\"");
  q.sha = std::string(64, 'b');
  ASSERT_TRUE(store_.put(q, "x"));
  EXPECT_EQ(store_.get("/platform/huxel/\"q\"")->meta.sha, sha256_hex("x"));
  // The address must match up to a slash: /lib/godotx merely starts with the same letters as
  // /lib/godot/ and is refused.
  EXPECT_EQ(store_.put(meta_for("/lib/godotx"), "b").error(), "/lib/godotx is not a HX address");
}

TEST_F(Store, Misses) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  EXPECT_FALSE(store_.get("/lib/hx/none"));
  EXPECT_FALSE(store_.get("/elsewhere"));
  // A key whose metadata file sits there but is not accepted still misses.
  ASSERT_TRUE(store_.write_meta(Meta{"/x", sha256_hex("a")}));
  EXPECT_FALSE(store_.get("/x"));
  // Truncated metadata.
  std::ofstream(meta_file("/lib/hx/t")) << R"({"url":"/lib/hx/t","sha":")";
  EXPECT_FALSE(store_.read_meta("/lib/hx/t"));
  EXPECT_FALSE(store_.get("/lib/hx/t"));
  // A sha that is not a hash, and a body that is gone.
  ASSERT_TRUE(store_.write_meta(Meta{"/lib/hx/bad", "xyz"}));
  EXPECT_FALSE(store_.get("/lib/hx/bad"));
  ASSERT_EQ(::unlink(blob("a").c_str()), 0);
  EXPECT_FALSE(store_.get("/lib/hx/a"));
  EXPECT_TRUE(store_.read_meta("/lib/hx/a")) << "metadata stays";
}

TEST_F(Store, ExtraKeysInAMetadataFileStillHit) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  std::ofstream(meta_file("/lib/hx/a"))
      << R"({"extra":[1,2],"url":"/lib/hx/a","sha":")" << sha256_hex("a") << R"("})";
  // The frame carries the metadata serialized anew, not the bytes of the file, so the unknown key
  // is gone. substr(4) skips the length.
  std::string frame = store_.get_frame("/lib/hx/a");
  std::string json = serialize_meta(Meta{"/lib/hx/a", sha256_hex("a")});
  EXPECT_EQ(frame.substr(4), json + "a");
}

TEST_F(Store, ReplyFrame) {
  // 142 bytes of JSON (the shortest a put can leave) and a body of 1000.
  std::string body(1000, 'z');
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/"), body));
  // A frame is the JSON length in four bytes, lowest first, then the JSON, then the body: 4 + 142
  // + 1000 = 1146, and 142 is 0x8e.
  std::string frame = store_.get_frame("/lib/hx/");
  ASSERT_EQ(frame.size(), 1146u);
  EXPECT_EQ(frame.substr(0, 4), std::string("\x8e\0\0\0", 4));
  EXPECT_EQ(frame.substr(4, 142), serialize_meta(store_.get("/lib/hx/")->meta));
  EXPECT_EQ(frame.substr(146), body);
  // A 300-byte JSON takes two length bytes.
  std::string key = "/lib/hx/" + std::string(300 - 142, 'k');
  ASSERT_TRUE(store_.put(meta_for(key), ""));
  frame = store_.get_frame(key);
  ASSERT_EQ(frame.size(), 304u);
  EXPECT_EQ(frame.substr(0, 4), std::string("\x2c\x01\0\0", 4));
  EXPECT_EQ(store_.get_frame("/lib/hx/missing"), "");
}

TEST_F(Store, DedupPutWritesOnlyTheMetadata) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a", "t1"), "same"));
  // The old time is a marker: a rewritten blob would get the current time. It has to be checked
  // before the next get, because get refreshes it.
  set_mtime(blob("same"), 1000);
  auto total = store_.total_bytes();
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/b", "t2"), "same"));
  EXPECT_EQ(mtime(blob("same")).tv_sec, 1000);
  EXPECT_EQ(store_.total_bytes(), total);
  EXPECT_EQ(store_.get("/lib/hx/b")->meta.type, "t2");
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a", "t3"), "same"));
  EXPECT_EQ(store_.get("/lib/hx/a")->meta.type, "t3") << "metadata rewritten";
}

TEST_F(Store, GetRefreshesTheBodyTime) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  // An access time after the change time, which the read itself leaves alone (relatime).
  timespec t[2] = {{time(nullptr) + 3600, 5}, {1000, 0}};
  // The first time is the access time, the second the modification time. Only the second may
  // change when the store reads the body.
  ASSERT_EQ(::utimensat(AT_FDCWD, blob("a").c_str(), t, 0), 0);
  struct stat before{};
  ::stat(blob("a").c_str(), &before);
  ASSERT_TRUE(store_.get("/lib/hx/a"));
  struct stat after{};
  ::stat(blob("a").c_str(), &after);
  EXPECT_GT(after.st_mtim.tv_sec, time(nullptr) - 60);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "access time left alone";
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  set_mtime(blob("a"), 1000);
  ASSERT_FALSE(store_.get_frame("/lib/hx/a").empty());
  EXPECT_GT(mtime(blob("a")).tv_sec, time(nullptr) - 60);
}

TEST_F(Store, TotalStartsFromAListingThenAdds) {
  sparse("old", 1000, 100);
  EXPECT_EQ(store_.total_bytes(), std::nullopt);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), std::string(10, 'a')));
  // The listing is taken after the body is written, so 1000 + 10 is complete and the body must not
  // be added a second time.
  EXPECT_EQ(store_.total_bytes(), 1010u) << "the listing holds the new body";
  sparse("unseen", 5, 100);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/b"), "bb"));
  // 1010 + 2. A new listing would also have found the 5 unseen bytes and given 1017.
  EXPECT_EQ(store_.total_bytes(), 1012u) << "later bodies add without listing";
}

TEST_F(Store, EvictionStartsOnlyAboveTheLimit) {
  // The file has 4294967007 bytes. With the pad of 97 and the first body of 96 the listing comes
  // to 4294967200, which is 96 below the limit of 4 GiB.
  std::string big = sparse("big", 4294967200 - 96 - 97, 100);
  std::string body96(96, 'x'), body97(97, 'y');
  // 4294967007 + 97: no body stored under that total yet, first put lists.
  sparse("pad", 97, 100);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), body96));
  EXPECT_EQ(store_.total_bytes(), 4294967200u);
  ASSERT_EQ(::unlink((blobs() + "/pad").c_str()), 0);  // not seen: the total is an estimate
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/b"), std::string(96, 'z')));
  EXPECT_EQ(store_.total_bytes(), 4294967296u) << "exactly the limit";
  EXPECT_TRUE(fs::exists(big));
  // The estimate is now above the limit and starts an eviction. The files really present add up to
  // exactly 4 GiB, but an eviction, once started, goes on to a target below the limit, so the
  // oldest file goes and 96 + 96 + 97 = 289 bytes remain.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/c"), body97));
  EXPECT_FALSE(fs::exists(big)) << "one byte over: evicted";
  EXPECT_EQ(store_.total_bytes(), 96u + 96 + 97) << "re-based on the listing";
}

TEST_F(Store, EvictionOldestFirstToTheTarget) {
  for (int i = 0; i < 5; ++i) sparse("g" + std::to_string(i), GiB, 100 + i);
  sparse("newer", GiB - 10, 200);
  // The ten bytes round the sum up to 6 GiB. Deleting g0 and g1 leaves 4 GiB, still above the
  // target, so g2 goes as well, and 3 GiB is low enough.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), std::string(10, 'n')));
  EXPECT_EQ(names(blobs()), (std::set<std::string>{"g3", "g4", "newer", sha256_hex(std::string(10, 'n'))}));
  EXPECT_EQ(store_.total_bytes(), 3221225472u);
  EXPECT_EQ(store_.info()["bytes"], 3221225472u);
  EXPECT_TRUE(store_.read_meta("/lib/hx/a"));
}

TEST_F(Store, EqualTimesKeepTheListingOrder) {
  for (int i = 0; i < 4; ++i) sparse("s" + std::to_string(i), GiB, 100);
  // The order within a folder is up to the file system, so the test asks the store for it instead
  // of assuming s0 comes first.
  auto listed = store_.list_blobs();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  std::string first = listed->front().path;
  // One byte over 4 GiB starts the eviction. One deletion leaves 3 GiB and a byte: three old files
  // and the new body.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "n"));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(names(blobs()).size(), 4u) << "one deletion reaches the target";
}

TEST_F(Store, NanosecondsCount) {
  std::string later = sparse("later", GiB, 100);
  std::string earlier = sparse("earlier", GiB, 100);
  // Both files share the second 100 and differ by one nanosecond. Compared by seconds alone they
  // would tie, and the listing order would decide.
  set_mtime(later, 100, 2);
  set_mtime(earlier, 100, 1);
  for (int i = 0; i < 2; ++i) sparse("x" + std::to_string(i), GiB, 300);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "n"));
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(later));
}

TEST_F(Store, UndeletableFilesAreSkippedUpToTheNewBody) {
  std::string stuck = sparse("stuck", 4 * GiB, 100);
  int fd = ::open(stuck.c_str(), O_RDONLY);
  int flags = FS_IMMUTABLE_FL;
  // Even root cannot unlink a file with this flag. Setting it needs a privilege and a file system
  // that supports it, so the result decides whether the test can run.
  bool immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  if (!immutable) GTEST_SKIP() << "cannot make a file immutable here (needs root on ext4)";
  std::string newer = sparse("newer", 1000, 200);
  // The sum is 4 GiB + 1004 bytes. The oldest file cannot be deleted, so eviction moves on to the
  // 1000 bytes and then to the new body. The put still succeeds, although a get right after it
  // misses.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "body"));
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(newer));
  EXPECT_FALSE(fs::exists(blob("body"))) << "the new body goes too when nothing else is enough";
  EXPECT_EQ(store_.total_bytes(), 4 * GiB);
  EXPECT_FALSE(store_.get("/lib/hx/a"));
  // The flag must come off again, or the temporary folder could not be removed.
  fd = ::open(stuck.c_str(), O_RDONLY);
  flags = 0;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
}

TEST_F(Store, FoldersAndLinksInBlobsAreNotBlobs) {
  std::string outside = dir_ + "/outside";
  { std::ofstream(outside) << std::string(100, 'o'); }
  ASSERT_TRUE(make_folders(blobs() + "/sub"));
  { std::ofstream(blobs() + "/sub/inner") << "inner"; }
  ASSERT_EQ(::symlink(outside.c_str(), (blobs() + "/link").c_str()), 0);
  sparse("huge", 5 * GiB, 100);
  { std::ofstream(blobs() + "/" + sha256_hex("abc") + ".tmp7") << "left"; }
  // Only regular files directly in blobs/ count: the huge one and the 4 bytes of "left". The
  // folder, the file in it and the link with its 100-byte target do not.
  auto info = store_.info();
  EXPECT_EQ(info, (nlohmann::json{{"bytes", 5 * GiB + 4}, {"files", 2}, {"max", 4294967296u}}))
      << "a temporary file left behind counts";
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  EXPECT_EQ(names(blobs()), (std::set<std::string>{"sub", "link", sha256_hex("abc") + ".tmp7", sha256_hex("a")}));
  EXPECT_EQ(slurp(outside), std::string(100, 'o'));
  EXPECT_EQ(slurp(blobs() + "/sub/inner"), "inner");
}

TEST_F(Store, NotesAndPutsTogether) {
  std::string h = sha256_hex("object");
  // A note writes metadata without a body. It uses the quoted hash as the etag and sets the feed
  // mark.
  ASSERT_TRUE(store_.note("/platform/huxel/api/objects/7/file", h, "application/octet-stream"));
  EXPECT_EQ(*store_.read_meta("/platform/huxel/api/objects/7/file"),
            (Meta{"/platform/huxel/api/objects/7/file", h, "application/octet-stream", "\"" + h + "\"", false, true}));
  EXPECT_FALSE(store_.get("/platform/huxel/api/objects/7/file")) << "no body yet";
  // The same body keeps the feed mark, another body drops it.
  ASSERT_TRUE(store_.put(meta_for("/platform/huxel/api/objects/7/file", "x/y"), "object"));
  auto hit = store_.get("/platform/huxel/api/objects/7/file");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->meta.feed);
  EXPECT_EQ(hit->meta.type, "x/y");
  ASSERT_TRUE(store_.put(meta_for("/platform/huxel/api/objects/7/file"), "changed"));
  EXPECT_FALSE(store_.get("/platform/huxel/api/objects/7/file")->meta.feed);
  // A put that finds no metadata keeps the received mark.
  Meta fresh = meta_for("/platform/huxel/fresh");
  fresh.feed = true;
  ASSERT_TRUE(store_.put(fresh, "f"));
  EXPECT_TRUE(store_.read_meta("/platform/huxel/fresh")->feed);
}

TEST_F(Store, NotesThatDoNotQualifyWriteNothing) {
  std::string h = sha256_hex("x");
  std::string upper = h;
  upper[0] = 'A';
  upper[1] = 'B';
  for (auto [url, hash] : std::vector<std::pair<std::string, std::string>>{
           {"/lib/hx/a", upper}, {"/other/a", h}, {"/lib/hx/a", h.substr(1)}, {"/lib/hx/a", h + "0"},
           {"/lib/hx/a", std::string(64, 'g')}, {"/lib/hx/a", ""}}) {
    // A note with a foreign address or a malformed hash is skipped and still reports success. The
    // root folder that never appears is the proof.
    EXPECT_TRUE(store_.note(url, hash, "t")) << url << " " << hash;
  }
  EXPECT_FALSE(fs::exists(root_));
  // A second identical note leaves the file alone.
  ASSERT_TRUE(store_.note("/lib/hx/a", h, "t"));
  set_mtime(meta_file("/lib/hx/a"), 1000);
  // The type alone does not count as a change: the same hash is already noted, so the file keeps
  // its marker time.
  ASSERT_TRUE(store_.note("/lib/hx/a", h, "other type"));
  EXPECT_EQ(mtime(meta_file("/lib/hx/a")).tv_sec, 1000);
  // A note replaces what put stored, type and etag included.
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/b", "text/x", "\"e\"", true), "x"));
  // The hash equals the one stored by put, but that metadata did not come from a note, so it is
  // rewritten.
  ASSERT_TRUE(store_.note("/lib/hx/b", h, "t2"));
  EXPECT_EQ(*store_.read_meta("/lib/hx/b"), (Meta{"/lib/hx/b", h, "t2", "\"" + h + "\"", false, true}));
}

TEST_F(Store, Missing) {
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  std::string stored = sha256_hex("a"), absent = sha256_hex("b"), upper = absent;
  for (char& c : upper) c = char(toupper(c));
  EXPECT_FALSE(store_.blob_missing(stored));
  EXPECT_TRUE(store_.blob_missing(absent));
  // A malformed hash is not reported as missing; true is kept for a valid name without a file.
  EXPECT_FALSE(store_.blob_missing(upper));
  EXPECT_FALSE(store_.blob_missing("abc"));
}

TEST_F(Store, ClearAndInfo) {
  EXPECT_EQ(store_.info(), (nlohmann::json{{"bytes", 0}, {"files", 0}, {"max", 4294967296u}}));
  ASSERT_TRUE(store_.clear()) << "no cache folder is fine";
  // After a clear the total is a known 0, unlike the empty value of a new store, so the next put
  // adds to it.
  EXPECT_EQ(store_.total_bytes(), 0u);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "abc"));
  EXPECT_EQ(store_.info(), (nlohmann::json{{"bytes", 3}, {"files", 1}, {"max", 4294967296u}}));
  ASSERT_TRUE(store_.clear());
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(store_.get("/lib/hx/a"));
  // After a clear the total counts on from 0 without a listing.
  sparse("unseen", 1000, 100);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/b"), "12345"));
  EXPECT_EQ(store_.total_bytes(), 5u);
}

TEST(StoreWithoutRoot, EveryOperation) {
  CacheStore store([]() -> Result<std::string> { return fail("no home folder"); });
  EXPECT_EQ(store.put(meta_for("/lib/hx/a"), "a").error(), "no home folder");
  // The address is checked before the root is asked for, so this error wins over the missing home
  // folder. In the same way a malformed hash ends a note early, with success.
  EXPECT_EQ(store.put(meta_for("/x"), "a").error(), "/x is not a HX address");
  EXPECT_EQ(store.note("/lib/hx/a", sha256_hex("a"), "t").error(), "no home folder");
  EXPECT_TRUE(store.note("/lib/hx/a", "nohash", "t"));
  EXPECT_EQ(store.clear().error(), "no home folder");
  EXPECT_EQ(store.list_blobs().error(), "no home folder");
  // These three have no way to return an error: without a root they give a miss, false and zeros.
  EXPECT_FALSE(store.get("/lib/hx/a"));
  EXPECT_FALSE(store.blob_missing(sha256_hex("a")));
  EXPECT_EQ(store.info(), (nlohmann::json{{"bytes", 0}, {"files", 0}, {"max", 4294967296u}}));
  EXPECT_EQ(store.blob_path("x").error(), "not a hash: x");
}

TEST_F(Store, WriteFailuresAreTheOsTextAndKeepTheTemporaryFile) {
  ASSERT_TRUE(make_folders(root_));
  { std::ofstream(root_ + "/urls") << "a file where the folder goes"; }
  // put stores the body before the metadata. When urls/ cannot be used, the body is already there
  // and no metadata names it.
  auto r = store_.put(meta_for("/lib/hx/a"), "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(blob("a"))) << "the body stays stored";
  // A rename onto a folder fails after the temporary file is written.
  std::string target = blobs() + "/" + sha256_hex("q");
  ASSERT_TRUE(make_folders(target + "/inside"));
  // The target is a folder, so only the final rename fails. The temporary file stays, under a name
  // made from the target and the process id.
  r = store_.write_atomically(target, "q");
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(temp_path_for(target, ::getpid())));
  EXPECT_EQ(store_.write_atomically("nofolder", "x").error(), "no folder");
}

TEST_F(Store, FilesAndFoldersFollowTheUmask) {
  // The mask 027 turns 0666 into 0640 for files and 0777 into 0750 for folders.
  mode_t old = ::umask(027);
  ASSERT_TRUE(store_.put(meta_for("/lib/hx/a"), "a"));
  ::umask(old);
  struct stat st{};
  ::stat(blob("a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::stat(blobs().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ::stat(meta_file("/lib/hx/a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
