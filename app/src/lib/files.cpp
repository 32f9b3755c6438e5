/*
 * Reads, copies, replaces and removes files through raw descriptors, turning each failed system
 * call's errno into an error result. Replacements go through FileReplacement: the bytes are
 * written to a temporary file in the target's own folder, synced, and renamed over the target in
 * commit(). Copies share copy_all(), and tree removal recurses through directory descriptors.
 * Errno is read before any clean-up call that could change it.
 */
#include "lib/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <dirent.h>

#include "lib/os_error.h"

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Tries the in-kernel copy first and falls back to read and write. The null offsets make
// copy_file_range advance both descriptors' own positions, so a fallback partway continues where
// the copy stopped.
Result<void> copy_all(int from, int to) {
  bool plain = false;  // copy_file_range is not available between these two files
  char buf[1 << 16];
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      n = ::read(from, buf, sizeof buf);
      if (n > 0) TRY(write_all(to, std::string_view(buf, size_t(n))));
    }
    // Serves both ways of copying: 0 is the end of the source, and an interrupted call simply goes
    // round again.
    if (n == 0) return {};
    if (n < 0 && errno != EINTR) return os_fail(errno);
  }
}

std::string temp_sibling(const std::string& path) {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(::getpid()) << 32 ^ uint64_t(::time(nullptr));
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // For example "a/mod.zip" becomes "a/.mod.zip." plus 16 hex digits; staying in the same folder
  // keeps the later rename within one file system.
  return dir + "." + base + suffix;  // hidden, and no longer ending in the real name's suffix
}

// Fills a new temporary sibling of `path` through `fill` and renames it into place.
template <class Fill>
Result<void> replace_through_temp(const std::string& path, int mode, Fill fill) {
  TRY_ASSIGN(replacement, FileReplacement::create(path, mode));
  TRY(fill(replacement.fd()));
  return replacement.commit();
}

// Empties the directory but leaves the directory itself to the caller. Takes over `dirfd`:
// closedir() closes it, or the explicit close when fdopendir fails.
Result<void> remove_below(int dirfd) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    int e = errno;
    ::close(dirfd);
    return os_fail(e);
  }
  Result<void> result;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be 0 before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report the type. If the look-up fails too, the entry is treated as
    // a non-directory and unlinkat reports the error.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      // O_NOFOLLOW makes the open fail if the entry has become a symbolic link since it was
      // listed, so the removal never descends through one.
      int sub = ::openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = os_fail(errno);
        break;
      }
      result = remove_below(sub);
      if (!result) break;
    }
    // A directory can be removed only once empty, hence after the recursion.
    if (::unlinkat(dirfd, entry->d_name, is_dir ? AT_REMOVEDIR : 0) != 0) {
      result = os_fail(errno);
      break;
    }
    errno = 0;
  }
  // After a break `result` already holds the first error, which a leftover errno must not replace.
  if (result && errno != 0) result = os_fail(errno);
  ::closedir(dir);
  return result;
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    // write may accept only part: of 10 bytes with 4 taken, the next round offers the remaining 6.
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

Result<std::string> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    bytes.append(buf, size_t(n));
  }
}

// Writes into `target` directly, so a failure midway leaves it incomplete. The source is opened
// first, so a missing source does not truncate the target.
Result<void> copy_file(const std::string& source, const std::string& target) {
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return os_fail(errno);
  Fd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (to.get() < 0) return os_fail(errno);
  TRY(copy_all(from.get(), to.get()));
  if (::fsync(to.get()) != 0) return os_fail(errno);
  // Closed by hand because close can report an error that ~Fd would drop; release() keeps the
  // destructor from closing the number again.
  if (::close(to.release()) != 0) return os_fail(errno);
  return {};
}

Result<void> replace_file(const std::string& path, std::string_view bytes, int mode) {
  return replace_through_temp(path, mode, [&](int fd) { return write_all(fd, bytes); });
}

Result<void> replace_with_copy(const std::string& path, const std::string& source, int mode) {
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return os_fail(errno);
  return replace_through_temp(path, mode, [&](int fd) { return copy_all(from.get(), fd); });
}

Result<void> make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return os_fail(ec.value());
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  // Also false when stat fails for another reason, such as a dangling link or a folder that may
  // not be searched.
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    TRY(remove_below(fd));
    if (::rmdir(path.c_str()) != 0) return os_fail(errno);
  } else if (::unlink(path.c_str()) != 0) {
    return os_fail(errno);
  }
  return {};
}

Result<std::string> program_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return os_fail(errno);
    // readlink cuts a long path silently and adds no terminator, so a full buffer may mean a cut
    // path: 256 bytes into 256 is retried with 512.
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> parent_folder(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "" or only slashes
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return std::nullopt;
  // Skips repeated slashes before the last name: "/a//b/" has its last name at 4 and the slash at
  // 3, keeps up to index 1 and gives "/a". For "/a" nothing is left, hence "/".
  size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? std::string("/") : path.substr(0, keep + 1);
}

Result<FileReplacement> FileReplacement::create(const std::string& path, int mode) {
  std::string temp;
  int raw = -1;
  for (int attempt = 0; raw < 0; ++attempt) {
    temp = temp_sibling(path);
    // O_EXCL refuses a name already in use, and a new random one is tried, ten in all. With a mode
    // given, the file starts with owner access at most: 0644 is created as 0600.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 mode >= 0 ? (mode & 0600) : 0666);
    if (raw < 0 && (errno != EEXIST || attempt > 8)) return os_fail(errno);
  }
  // From here the object owns the file, so a failing fchmod also closes and unlinks it. Unlike
  // open's mode, fchmod's is not reduced by the umask.
  FileReplacement replacement(path, std::move(temp), raw);
  if (mode >= 0 && ::fchmod(raw, mode_t(mode)) != 0) return os_fail(errno);
  return replacement;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      flushed_(other.flushed_) {}

FileReplacement::~FileReplacement() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

Result<void> FileReplacement::write(std::string_view bytes) {
  TRY(write_all(fd_, bytes));
  written_ += bytes.size();
  // A large file starts its write-back as it grows, so that commit() does not wait for all of
  // it at once.
  if (constexpr uint64_t step = 8u << 20; written_ - flushed_ >= step) {
    (void)::sync_file_range(fd_, off64_t(flushed_), off64_t(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
  return {};
}

Result<void> FileReplacement::commit() {
  // Taking the descriptor turns the destructor into a no-op, so every failure below must close and
  // unlink here. Call it once, as the last step.
  int fd = std::exchange(fd_, -1);
  auto done = [&]() -> Result<void> {
    // Synced before the rename, so that the real name does not come to stand for data that failed
    // to reach the disk.
    if (::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      return os_fail(e);
    }
    if (::close(fd) != 0) return os_fail(errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return os_fail(errno);
    return {};
  }();
  if (!done) ::unlink(temp_.c_str());
  return done;
}
