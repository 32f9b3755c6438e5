#pragma once
// File-system steps of the module store. Every error is the operating system's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.h"

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether `path` names something, following links.
bool exists(const std::string& path);

// The whole file as bytes.
Result<std::string> read_whole_file(const std::string& path);

// Writes `bytes` to a fresh temporary sibling and renames it over `path`, so readers and
// concurrent writers only ever see one complete file. `mode` is set exactly when given,
// else the file gets 0666 less the umask.
Result<void> replace_file(const std::string& path, std::string_view bytes, int mode = -1);
// The same for a copy of the file `source`.
Result<void> replace_with_copy(const std::string& path, const std::string& source, int mode);

// replace_file for bytes that come in pieces: written into a fresh temporary sibling of `path`,
// which commit() syncs and renames over `path`. One dropped before commit() removes its
// temporary file, so a failure midway leaves `path` as it was.
class FileReplacement {
 public:
  static Result<FileReplacement> create(const std::string& path, int mode = -1);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  int fd() const { return fd_; }
  Result<void> write(std::string_view bytes);
  Result<void> commit();

 private:
  FileReplacement(std::string path, std::string temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  std::string path_, temp_;
  int fd_ = -1;
  uint64_t written_ = 0, flushed_ = 0;  // bytes written, and those whose write-back has begun
};

// Writes all of `bytes` to the open descriptor `fd`.
Result<void> write_all(int fd, std::string_view bytes);

// Copies the file `source` into `target` (created or truncated, 0666 less the umask) and
// flushes it to disk.
Result<void> copy_file(const std::string& source, const std::string& target);

// Creates `path` and every missing folder above it (0777 less the umask).
Result<void> make_folders(const std::string& path);

// Removes `path` with everything below it. Symbolic links, `path` included, are removed
// as links; what they point to is left alone.
Result<void> remove_tree(const std::string& path);

// The running program's own path (the target of /proc/self/exe).
Result<std::string> program_path();

// Everything before the last '/', trailing slashes ignored ("/" for a top-level entry);
// none when `path` holds no '/'.
std::optional<std::string> parent_folder(const std::string& path);
