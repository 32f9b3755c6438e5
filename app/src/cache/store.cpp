/*
 * Keeps cached answers on disk in two steps: the hash of a key names a metadata file, and the hash
 * inside that names a body file which several keys may share. Lookups go through open_hit, which
 * treats every failure as a miss. put stores the body before the metadata that points at it, while
 * note records metadata whose body may not be there yet. Reads refresh a body's modification time,
 * and eviction removes bodies by that time, oldest first. The running total is guarded by
 * total_mutex_, and file writes by a set of locks chosen by path.
 */
#include "cache/store.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "lib/data_folder.h"
#include "lib/files.h"
#include "lib/os_error.h"
#include "lib/sha256.h"

namespace {

// Reads exactly `size` bytes from the start of `fd` into `out`; false on an error or a file
// that ends early.
bool read_exact(int fd, char* out, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    // A signal may interrupt the read before any byte has arrived, which is no failure. A result
    // of 0 while bytes are still due means the file is shorter than expected.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += uint64_t(n);
  }
  return true;
}

// Sets the modification time of an open file to now and leaves the access time; failures do
// not matter.
void touch(int fd) {
  // The first entry is the access time, the second the modification time, by which evict_locked
  // orders the bodies.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
}

}  // namespace

std::string reply_frame_head(const Meta& meta) {
  std::string json = serialize_meta(meta);
  uint32_t n = uint32_t(json.size());
  std::string head(4, '\0');
  // Lowest byte first: a JSON text of 300 bytes, 0x12c, gives the bytes 2c 01 00 00.
  for (int i = 0; i < 4; ++i) head[i] = char((n >> (8 * i)) & 0xff);
  return head + json;
}

std::string temp_path_for(const std::string& path, long pid) {
  size_t slash = path.rfind('/');
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // This searches the whole path, so the dot may belong to a folder, as in "/c.d/name"; the
  // comparison with name_at below sorts that out.
  size_t dot = path.rfind('.');
  std::string tmp = "tmp" + std::to_string(pid);
  // A dot that opens the name (".hidden") starts no extension.
  if (dot == std::string::npos || dot <= name_at) return path + "." + tmp;
  return path.substr(0, dot + 1) + tmp;
}

// What open_hit found. The Fd closes the body file when this is dropped, unless open_frame
// releases it first.
struct CacheStore::Opened {
  Meta meta;
  Fd fd;
  uint64_t size;
};

CacheStore::CacheStore(std::function<Result<std::string>()> root) : root_(std::move(root)) {}

Result<std::string> CacheStore::root() const { return root_(); }

// The key is only hashed, so whatever slashes or dots it holds, the file name is plain hex.
Result<std::string> CacheStore::url_meta_path(std::string_view key) const {
  TRY_ASSIGN(root, root_());
  return join_path(root, "urls/" + sha256_hex(key) + ".json");
}

Result<std::string> CacheStore::blob_path(std::string_view sha) const {
  // The text becomes a file name as it stands, so its form is checked before any path is built
  // from it.
  if (!is_sha256_hex(sha)) return fail("not a hash: " + std::string(sha));
  TRY_ASSIGN(root, root_());
  return join_path(root, "blobs/" + std::string(sha));
}

// A missing, unreadable or malformed metadata file all read as no entry, and the next write for
// the key replaces it.
std::optional<Meta> CacheStore::read_meta(std::string_view key) const {
  auto path = url_meta_path(key);
  if (!path) return std::nullopt;
  auto bytes = read_whole_file(*path);
  if (!bytes) return std::nullopt;
  auto meta = meta_from_json_file(*bytes);
  if (!meta) return std::nullopt;
  return std::move(meta).value();
}

Result<void> CacheStore::write_meta(const Meta& meta) {
  TRY_ASSIGN(path, url_meta_path(meta.url));
  return write_atomically(path, serialize_meta(meta));
}

// One path always gets the same mutex, but two paths may share one. The mutexes are not recursive,
// so a thread holding one must not take another: put calls write_locked under its lock, and writes
// the metadata only after releasing it.
std::mutex& CacheStore::write_lock(const std::string& path) {
  return write_locks_[std::hash<std::string>{}(path) % write_locks_.size()];
}

Result<void> CacheStore::write_atomically(const std::string& path, std::string_view bytes, bool sync) {
  std::lock_guard lock(write_lock(path));
  return write_locked(path, bytes, sync);
}

// The caller holds write_lock(path). The temporary name depends only on the path and the process,
// so two threads writing one target without the lock would write into the same temporary file.
Result<void> CacheStore::write_locked(const std::string& path, std::string_view bytes, bool sync) {
  auto parent = parent_folder(path);
  if (!parent) return fail("no folder");
  std::string temp = temp_path_for(path, long(::getpid()));
  int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // The folder is also gone after clear(), which removes the whole tree.
  if (raw < 0 && errno == ENOENT) {  // the first write into this folder
    TRY(make_folders(*parent));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (raw < 0) return os_fail(errno);
  Fd fd(raw);
  TRY(write_all(fd.get(), bytes));
  if (sync && ::fdatasync(fd.get()) != 0) return os_fail(errno);
  // Closed by hand because close can still report a failed write, which must stop the rename.
  // release() takes the descriptor out of fd first, so it is not closed twice.
  if (::close(fd.release()) != 0) return os_fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_fail(errno);
  return {};
}

std::optional<CacheStore::Opened> CacheStore::open_hit(std::string_view key) {
  if (!cacheable_path(key)) return std::nullopt;
  auto meta = read_meta(key);
  if (!meta) return std::nullopt;
  // A key that was only noted gets past this point and misses at the open below, as its body is
  // not there.
  auto path = blob_path(meta->sha);
  if (!path) return std::nullopt;
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  // The size comes from the open file, not from its path. If eviction unlinks the body now, the
  // descriptor still reads it to the end.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return Opened{std::move(*meta), std::move(fd), uint64_t(st.st_size)};
}

std::optional<CacheHit> CacheStore::get(std::string_view key) {
  auto hit = open_hit(key);
  if (!hit) return std::nullopt;
  std::string body(hit->size, '\0');
  if (!read_exact(hit->fd.get(), body.data(), hit->size)) return std::nullopt;
  // Only a body that was read in full counts as used.
  touch(hit->fd.get());
  return CacheHit{std::move(hit->meta), std::move(body)};
}

OpenFrame::~OpenFrame() {
  // The descriptor is -1 once it has been moved away or released.
  if (fd >= 0) ::close(fd);
}

std::string read_frame(OpenFrame&& f) {
  // Taking the frame over closes its file on either return.
  OpenFrame held(std::move(f));
  std::string frame = std::move(held.head);
  size_t head = frame.size();
  frame.resize(head + held.size);
  if (!read_exact(held.fd, frame.data() + head, held.size)) return {};
  return frame;
}

std::optional<OpenFrame> CacheStore::open_frame(std::string_view key) {
  auto hit = open_hit(key);
  if (!hit) return std::nullopt;
  // Touched before the body is sent, since the store no longer has the file afterwards.
  touch(hit->fd.get());
  return OpenFrame(reply_frame_head(hit->meta), hit->fd.release(), hit->size);
}

std::string CacheStore::get_frame(std::string_view key) {
  auto hit = open_frame(key);
  return hit ? read_frame(std::move(*hit)) : std::string();
}

Result<void> CacheStore::put(Meta meta, std::string_view body) {
  if (!cacheable_path(meta.url)) return fail(meta.url + " is not a HX address");
  // The hash is worked out from the body, and replaces whatever meta.sha the caller passed.
  std::string sha = sha256_hex(body);
  TRY_ASSIGN(blob, blob_path(sha));
  bool stored = false;
  {
    // Checked under the blob's write lock, so that two puts of one new body write it once.
    std::lock_guard lock(write_lock(blob));
    if (!exists(blob)) {
      TRY(write_locked(blob, body, true));
      stored = true;
    }
  }
  if (stored) add_stored(body.size());
  // An existing entry decides the feed mark: it stays only if the entry came from the feed and
  // named this same body. Without an entry the caller's value is kept.
  if (auto old = read_meta(meta.url)) meta.feed = old->feed && old->sha == sha;
  meta.sha = std::move(sha);
  return write_meta(meta);
}

// Called after the new body is in place. The first call sums the folder, so adding size there
// would count the body twice; later calls only add size.
void CacheStore::add_stored(uint64_t size) {
  std::lock_guard lock(total_mutex_);
  uint64_t total;
  if (total_) {
    total = *total_ + size;
  } else {
    total = 0;  // learnt from the folder, which holds the new body already
    if (auto listed = list_blobs())
      for (const auto& e : *listed) total += e.size;
  }
  total_ = total;
  if (total > kCacheLimit) evict_locked();
}

// The caller holds total_mutex_. Eviction goes on down to kEvictTarget, about 3.2 GiB, and not
// just below the limit, so the next new body does not start it again at once. Metadata naming a
// removed body stays behind and simply misses.
void CacheStore::evict_locked() {
  auto listed = list_blobs();
  if (!listed) return;
  auto& entries = *listed;
  std::stable_sort(entries.begin(), entries.end(), [](const BlobEntry& a, const BlobEntry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  uint64_t running = 0;
  for (const auto& e : entries) running += e.size;
  for (const auto& e : entries) {
    if (running <= kEvictTarget) break;
    // A body that could not be removed still takes up space, so it stays in the sum.
    if (::unlink(e.path.c_str()) == 0) running -= e.size;
  }
  total_ = running;
}

Result<void> CacheStore::note(std::string_view url, std::string_view hash, std::string_view type) {
  // A refused note counts as success, so one foreign address does not end the run in note_all.
  if (!cacheable_path(url) || !is_sha256_hex(hash)) return {};
  // A repeated feed note costs one read and no write. An entry made by put is rewritten even for
  // the same hash, which marks it as coming from the feed.
  if (auto old = read_meta(url); old && old->feed && old->sha == hash) return {};
  Meta meta;
  meta.url = url;
  meta.sha = hash;
  meta.type = type;
  // An ETag's quotes are part of its value in HTTP.
  meta.etag = "\"" + std::string(hash) + "\"";
  meta.feed = true;
  return write_meta(meta);
}

bool CacheStore::blob_missing(std::string_view hash) const {
  auto path = blob_path(hash);  // fails for anything but a hash
  return path && !exists(*path);
}

// Counts bodies only, not metadata files; if the folder cannot be found, both counts are 0.
nlohmann::json CacheStore::info() const {
  uint64_t files = 0, bytes = 0;
  if (auto listed = list_blobs()) {
    files = listed->size();
    for (const auto& e : *listed) bytes += e.size;
  }
  return {{"files", files}, {"bytes", bytes}, {"max", kCacheLimit}};
}

Result<void> CacheStore::clear() {
  TRY_ASSIGN(root, root_());
  if (exists(root)) TRY(remove_tree(root));
  std::lock_guard lock(total_mutex_);
  // Zero is a known total, unlike an unset one, so the next new body is added without listing the
  // folder. If the removal fails, the old total is kept.
  total_ = 0;
  return {};
}

Result<std::vector<BlobEntry>> CacheStore::list_blobs() const {
  TRY_ASSIGN(root, root_());
  std::string folder = join_path(root, "blobs");
  std::vector<BlobEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, as before the first body, gives an empty list and not an
  // error.
  if (!dir) return entries;
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    struct stat st;
    // Skips the folder's own dot entries, symbolic links, and files that vanished since they were
    // listed.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({folder + "/" + e->d_name, uint64_t(st.st_size), st.st_mtim});
  }
  ::closedir(dir);
  return entries;
}

std::optional<uint64_t> CacheStore::total_bytes() {
  std::lock_guard lock(total_mutex_);
  return total_;
}

CacheStore& app_cache() {
  // Built on the first call; the language makes sure that threads arriving together still get one
  // store, and so share its locks and total.
  static CacheStore store([]() -> Result<std::string> {
    TRY_ASSIGN(folder, data_folder());
    return join_path(folder, "hx-cache");
  });
  return store;
}
