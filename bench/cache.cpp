// The Huxel cache's store against the plainest code that moves the same bytes on the same disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "page_driver.h"
#include "cache/store.h"
#include "lib/sha256.h"

namespace {

constexpr size_t kBig = 256u << 20;

std::string folder(const std::string& name) { return bench::scratch() + "/" + name; }

// The lambda keeps its own copy of root, so the store does not depend on the caller's string
// staying alive.
std::unique_ptr<CacheStore> store_over(const std::string& root) {
  return std::make_unique<CacheStore>([root]() -> Result<std::string> { return root; });
}

Meta meta_for(std::string url) {
  Meta m;
  m.url = std::move(url);
  return m;
}

// Creates or truncates the file and loops because write() may take fewer bytes than asked. With
// sync the data is forced to disk inside the timed run, so a floor pays for durability as well.
void write_file(const std::string& path, std::string_view bytes, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bench::check(fd >= 0, "open " + path);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    bench::check(n > 0, "write " + path);
    bytes.remove_prefix(size_t(n));
  }
  if (sync) bench::check(::fdatasync(fd) == 0, "fdatasync");
  ::close(fd);
}

// Makes one level only, so parents must be made first; a folder that is already there counts as
// success.
void make_folder(const std::string& path) { bench::check(::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST, "mkdir " + path); }

// --- A new 256 MiB body: SHA-256 + write + fdatasync of the same bytes to a new file ---------

std::string big;
// Shared by the cases below, which run in the order they are defined here. The first fills big,
// the second leaves its store and folder in place, and the third reads that store and then frees
// everything.
std::unique_ptr<CacheStore> store;

const bool put_new = bench::add({
    .name = "cache_put_new_256MiB",
    .setup = [] { big = bench::random_bytes(kBig, 7); },
    .prepare =
        [](bench::Side side) {
          // Done before each run of either side, so that the body is never already on disk from
          // the run before.
          bench::remove_all(folder("put-new"));
          make_folder(folder("put-new"));
          if (side == bench::Side::Ours) store = store_over(folder("put-new") + "/hx-cache");
        },
    .ours = [] { bench::check(store->put(meta_for("/lib/godot/engine.wasm"), big).ok(), "put"); },
    .floor =
        [] {
          // Hashing is part of the floor's timed work, and the digest serves as the file name.
          std::string name = sha256_hex(big);
          write_file(folder("put-new") + "/" + name, big, true);
        },
    .teardown = [] { bench::remove_all(folder("put-new")); },
});

// --- The same 256 MiB body again: SHA-256 alone ----------------------------------------------

const bool put_stored = bench::add({
    .name = "cache_put_stored_256MiB",
    .setup =
        [] {
          // This case has no teardown: the hit case after it needs the stored body and its blob
          // file.
          bench::remove_all(folder("put-stored"));
          store = store_over(folder("put-stored") + "/hx-cache");
          bench::check(store->put(meta_for("/lib/godot/engine.wasm"), big).ok(), "put");
        },
    .ours = [] { bench::check(store->put(meta_for("/lib/godot/engine.wasm"), big).ok(), "put"); },
    .floor = [] { bench::check(sha256_hex(big).size() == 64, "sha"); },
});

// --- A 256 MiB hit as its reply frame: read() of the file into one buffer --------------------

const bool get_hit = bench::add({
    .name = "cache_get_hit_256MiB",
    .ours = [] { bench::check(store->get_frame("/lib/godot/engine.wasm").size() > kBig, "get"); },
    .floor =
        [] {
          // Looked up once, during the first floor run, because a static local is initialised when
          // control first reaches it; later rounds reuse the path.
          static const std::string blob = folder("put-stored") + "/hx-cache/blobs/" + store->read_meta("/lib/godot/engine.wasm")->sha;
          int fd = ::open(blob.c_str(), O_RDONLY | O_CLOEXEC);
          struct stat st;
          bench::check(fd >= 0 && ::fstat(fd, &st) == 0, "open blob");
          char* buf = static_cast<char*>(std::malloc(size_t(st.st_size)));
          size_t done = 0;
          // read() may return less than asked, so this goes on until the size from fstat is
          // reached. A file that ended early would give 0 and fail the check.
          while (done < size_t(st.st_size)) {
            ssize_t n = ::read(fd, buf + done, size_t(st.st_size) - done);
            bench::check(n > 0, "read");
            done += size_t(n);
          }
          ::close(fd);
          std::free(buf);
        },
    .teardown =
        [] {
          store.reset();
          // Swapping with an empty temporary releases the 256 MiB buffer at once; clear() could
          // keep the capacity for the rest of the run.
          std::string().swap(big);
          bench::remove_all(folder("put-stored"));
        },
});

// --- 10,000 new 4 KiB bodies under new keys: per body create + write + fdatasync + rename, and
// one small create + write + rename ------------------------------------------------------------

std::vector<std::string> smalls;

const bool many_puts = bench::add({
    .name = "cache_put_10000_new_4KiB",
    .setup =
        [] {
          // Seeds run from 100 to 10099, one per body, so that the bodies differ from one another
          // and each counts as new.
          for (unsigned i = 0; i < 10000; ++i) smalls.push_back(bench::random_bytes(4096, 100 + i));
        },
    .prepare =
        [](bench::Side side) {
          bench::remove_all(folder("many"));
          make_folder(folder("many"));
          if (side == bench::Side::Ours) {
            store = store_over(folder("many") + "/hx-cache");
          } else {
            // The floor's two folders are made here, outside the timed run.
            make_folder(folder("many") + "/blobs");
            make_folder(folder("many") + "/urls");
          }
        },
    .ours =
        [] {
          for (size_t i = 0; i < smalls.size(); ++i)
            bench::check(store->put(meta_for("/platform/huxel/api/objects/" + std::to_string(i) + "/file"), smalls[i]).ok(),
                         "put");
        },
    .floor =
        [] {
          std::string blobs = folder("many") + "/blobs/", urls = folder("many") + "/urls/";
          for (size_t i = 0; i < smalls.size(); ++i) {
            std::string name = sha256_hex(smalls[i]);
            // The body is synced under a temporary name before the rename gives it its final one,
            // so the final name never shows a half-written file.
            write_file(blobs + name + ".tmp", smalls[i], true);
            bench::check(::rename((blobs + name + ".tmp").c_str(), (blobs + name).c_str()) == 0, "rename");
            std::string key = "/platform/huxel/api/objects/" + std::to_string(i) + "/file";
            std::string meta = "{\"url\":\"" + key + "\",\"sha\":\"" + name +
                               "\",\"type\":\"\",\"etag\":\"\",\"immutable\":false,\"feed\":false}";
            std::string h = sha256_hex(key);
            // The small record is renamed into place too but not synced. Its file name is the hash
            // of the key, while the blob's name is the hash of the body.
            write_file(urls + h + ".tmp", meta, false);
            bench::check(::rename((urls + h + ".tmp").c_str(), (urls + h + ".json").c_str()) == 0, "rename");
          }
        },
    .teardown =
        [] {
          store.reset();
          smalls.clear();
          bench::remove_all(folder("many"));
        },
});

// --- An eviction pass over 100,000 sparse blobs: find | sort -n, then the same unlinks ---------

constexpr int kBlobs = 100000;
// Together they make 100,000 x 42,949 = 4,294,900,000 bytes, 67,296 short of 4 GiB. The body in
// fresh has 102,400 bytes, more than that gap, so changing either size changes whether the put
// crosses it.
constexpr uint64_t kBlobSize = 42949;  // 100,000 of them stay just under the limit
std::string evict_root, evict_blobs;
const std::string fresh(100 * 1024, 'n');

// Brings the folder back to its full set by making only the files that are missing. Names are the
// index as 64 hex digits, the length of a SHA-256 name: 255 becomes 62 zeros and ff.
void restore_blobs() {
  for (int i = 0; i < kBlobs; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "/%064x", i);
    std::string path = evict_blobs + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) continue;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // ftruncate sets the length without writing data, so the files report their full size but take
    // almost no disk space.
    bench::check(fd >= 0 && ::ftruncate(fd, off_t(kBlobSize)) == 0, "sparse blob");
    // Fixed times one second apart make the age order the same in every round: blob 0 is the
    // oldest, blob 99,999 the newest.
    const timespec t[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
    ::futimens(fd, t);
    ::close(fd);
  }
}

const bool evict = bench::add({
    .name = "cache_eviction_100000_blobs",
    .setup =
        [] {
          evict_root = folder("evict") + "/hx-cache";
          evict_blobs = evict_root + "/blobs";
          bench::remove_all(folder("evict"));
          make_folder(folder("evict"));
          make_folder(evict_root);
          make_folder(evict_blobs);
        },
    .prepare =
        [](bench::Side side) {
          ::unlink((evict_blobs + "/" + sha256_hex(fresh)).c_str());
          // Both sides delete blobs, so the missing ones are put back before every run, whichever
          // side ran last.
          restore_blobs();
          // A store that has learnt the total (100,000 blobs, just under the limit), so that
          // the timed put runs exactly one eviction pass.
          (void)side;
          store = store_over(evict_root);
          bench::check(store->put(meta_for("/lib/hx/seed"), "").ok(), "seed put");
        },
    .ours = [] { bench::check(store->put(meta_for("/lib/hx/new"), fresh).ok(), "put"); },
    .floor =
        [] {
          // Each line holds modification time, size and path, and the numeric sort on the time
          // puts the oldest first.
          std::string cmd = "find '" + evict_blobs + "' -type f -printf '%T@ %s %p\\n' | sort -n";
          FILE* p = ::popen(cmd.c_str(), "r");
          bench::check(p != nullptr, "popen");
          std::vector<std::pair<uint64_t, std::string>> files;
          uint64_t running = 0;
          char line[512];
          while (std::fgets(line, sizeof line, p)) {
            // The first space ends the time and the second ends the size; what follows is the
            // path, with the newline that pop_back removes. Lines without both spaces are skipped.
            char* time_end = std::strchr(line, ' ');
            char* size_end = time_end ? std::strchr(time_end + 1, ' ') : nullptr;
            if (!size_end) continue;
            uint64_t size = std::strtoull(time_end + 1, nullptr, 10);
            std::string path(size_end + 1);
            path.pop_back();
            running += size;
            files.emplace_back(size, std::move(path));
          }
          ::pclose(p);
          // Deletes from the oldest on and stops once the total is down to kEvictTarget. A size is
          // subtracted only when its unlink succeeded.
          for (const auto& [size, path] : files) {
            if (running <= kEvictTarget) break;
            if (::unlink(path.c_str()) == 0) running -= size;
          }
        },
    .teardown =
        [] {
          store.reset();
          bench::remove_all(folder("evict"));
        },
});

// --- A page's round trip of a hit: fetch() of the same bytes from the loopback site ----------

bench::PageDriver page;

// No teardown here: the page stays up for the next case. One timed run covers all 200 calls, so
// the single request and answer over the pipes weigh little.
const bool page_small = bench::add({
    .name = "cache_page_get_hit_1KiB_200_calls",
    .setup = [] { page.start(); },
    .ours = [] { page.calls("cache_get_1KiB", 200); },
    .floor = [] { page.calls("site_fetch_1KiB", 200); },
});

// start() returns at once when the page is still running from the case before, and this teardown
// ends it for both.
const bool page_big = bench::add({
    .name = "cache_page_get_hit_20MiB_5_calls",
    .setup = [] { page.start(); },
    .ours = [] { page.calls("cache_get_20MiB", 5); },
    .floor = [] { page.calls("site_fetch_20MiB", 5); },
    .teardown = [] { page.stop(); },
});

// --- The Huxel page loaded warm: its 502 files from the store against the same page and bytes
// from WebKit's own HTTP cache, each load timed from the order to navigate to the page's report

bench::PageDriver huxel;

// Uses a driver of its own, apart from the one above. huxel_fill runs in setup, so it is finished
// and untimed before the first measured load.
const bool page_load = bench::add({
    .name = "cache_huxel_page_load_warm",
    .setup =
        [] {
          huxel.start();
          huxel.calls("huxel_fill", 1);
        },
    .ours = [] { huxel.calls("huxel_ours", 1); },
    .floor = [] { huxel.calls("huxel_floor", 1); },
    .teardown = [] { huxel.stop(); },
});

}  // namespace
