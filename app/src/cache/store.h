#pragma once
// The Huxel file cache: bodies stored once under their SHA-256 in blobs/, one metadata file
// per key in urls/, the oldest bodies evicted above 4 GiB.
//
// Readers and writers meet only through whole files renamed into place. Writes of one target
// path are serialised, so two threads writing it at once leave one of their versions; bodies
// reach the disk (fdatasync) before their rename, since a blob is never rewritten.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/meta.h"
#include "lib/result.h"

inline constexpr uint64_t kCacheLimit = 4294967296;      // 4 GiB
inline constexpr uint64_t kEvictTarget = 3435973832;     // the limit / 10 * 8

struct BlobEntry {
  std::string path;
  uint64_t size = 0;
  timespec mtime{};  // the epoch when unknown
};

struct CacheHit {
  Meta meta;
  std::string body;
};

// The cache's byte frame for a hit: the Meta's JSON length (4 bytes, little-endian), that JSON,
// then the body.
std::string reply_frame_head(const Meta& meta);

// <folder>/<name with its extension replaced by "tmp" + pid> (".tmp" + pid when it has none).
std::string temp_path_for(const std::string& path, long pid);

// A hit ready to be sent: its frame's head and its open body file, `size` bytes long.
struct OpenFrame {
  std::string head;
  int fd = -1;  // owned
  uint64_t size = 0;

  OpenFrame(std::string h, int f, uint64_t n) : head(std::move(h)), fd(f), size(n) {}
  OpenFrame(OpenFrame&& o) noexcept : head(std::move(o.head)), fd(std::exchange(o.fd, -1)), size(o.size) {}
  OpenFrame& operator=(OpenFrame&&) = delete;
  ~OpenFrame();
  int release() { return std::exchange(fd, -1); }
};

// The whole frame (head and body) of an open hit; empty when the body cannot be read.
std::string read_frame(OpenFrame&& frame);

class CacheStore {
 public:
  // `root` gives the cache folder (<data folder>/hx-cache) or why there is none; it is asked
  // afresh by every operation.
  explicit CacheStore(std::function<Result<std::string>()> root);
  CacheStore(const CacheStore&) = delete;
  CacheStore& operator=(const CacheStore&) = delete;

  Result<std::string> root() const;
  Result<std::string> url_meta_path(std::string_view key) const;
  // "not a hash: " + sha unless it is 64 lower-case hex digits.
  Result<std::string> blob_path(std::string_view sha) const;

  std::optional<Meta> read_meta(std::string_view key) const;
  Result<void> write_meta(const Meta& meta);
  // Through <name>.tmp<pid> and a rename; `sync` flushes the bytes to disk before the rename.
  Result<void> write_atomically(const std::string& path, std::string_view bytes, bool sync = false);

  // The key's Meta and body; none on any failure. Refreshes the body file's modification time.
  std::optional<CacheHit> get(std::string_view key);
  // The same hit as one reply frame (reply_frame_head + body), read straight into place; empty
  // on a miss.
  std::string get_frame(std::string_view key);
  // The same hit with its body file left open (and touched), for a reply that sends the file.
  std::optional<OpenFrame> open_frame(std::string_view key);
  Result<void> put(Meta meta, std::string_view body);
  Result<void> note(std::string_view url, std::string_view hash, std::string_view type);
  bool blob_missing(std::string_view hash) const;
  nlohmann::json info() const;
  Result<void> clear();
  Result<std::vector<BlobEntry>> list_blobs() const;

  // The running total of stored bytes, none until the first new body (for tests).
  std::optional<uint64_t> total_bytes();

 private:
  struct Opened;
  std::optional<Opened> open_hit(std::string_view key);
  std::mutex& write_lock(const std::string& path);
  Result<void> write_locked(const std::string& path, std::string_view bytes, bool sync);
  void add_stored(uint64_t size);
  void evict_locked();

  std::function<Result<std::string>()> root_;
  std::array<std::mutex, 64> write_locks_;
  std::mutex total_mutex_;
  std::optional<uint64_t> total_;
};

// The app's one store, over <data folder>/hx-cache.
CacheStore& app_cache();
