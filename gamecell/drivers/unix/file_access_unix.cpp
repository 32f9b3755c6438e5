/*
 * Maps file operations straight onto POSIX calls around a single descriptor, with no buffer of its
 * own. open_internal sets fd, and the read, write and seek methods use it until close gives it up.
 * In WRITE mode fd points at a temporary file, and close decides whether that file replaces the
 * real one, going by what store_buffer recorded in write_failed. Failures end up in last_error.
 */
#include "drivers/unix/file_access_unix.h"

#include "core/os/sandbox.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileAccessUnix::~FileAccessUnix() {
	close();
}

Error FileAccessUnix::open_internal(const String &p_path, int p_mode) {
	close();
	std::string path = to_os_path(p_path).utf8();

	struct stat st;
	// Opening a folder read-only succeeds on Linux, so folders are turned away here. In WRITE mode
	// the clash would otherwise show up only at the rename in close.
	if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
		return last_error = ERR_FILE_CANT_OPEN;
	}
	int flags;
	std::string open_path = path;
	switch (p_mode) {
		case READ:
			flags = O_RDONLY;
			break;
		case WRITE:
			flags = O_WRONLY | O_CREAT | O_TRUNC;
			// Made, written and renamed away like the file itself, so judged like it: beside the pack
			// it would lie outside the game folder.
			open_path = sandbox_check_made_path(String(path + ".tmp"), SandboxPathUse::ENTRY).utf8();
			break;
		case READ_WRITE:
			flags = O_RDWR;
			break;
		case WRITE_READ:
			flags = O_RDWR | O_CREAT | O_TRUNC;
			break;
		default:
			return last_error = ERR_INVALID_PARAMETER;
	}
	fd = ::open(open_path.c_str(), flags | O_CLOEXEC, 0666);
	if (fd < 0) {
		switch (errno) {
			case ENOENT:
				return last_error = ERR_FILE_NOT_FOUND;
			case EACCES:
			case EPERM:
				return last_error = ERR_FILE_NO_PERMISSION;
			default:
				return last_error = ERR_FILE_CANT_OPEN;
		}
	}
	// Set only after a successful open, so a failed one leaves close nothing to rename or delete.
	if (p_mode == WRITE) {
		save_path = path;
		temp_path = open_path;
	}
	return last_error = OK;
}

uint64_t FileAccessUnix::get_length() const {
	struct stat st;
	return fd >= 0 && fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

uint64_t FileAccessUnix::get_position() const {
	off_t pos = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
	return pos < 0 ? 0 : uint64_t(pos);
}

void FileAccessUnix::seek(uint64_t p_position) {
	if (fd >= 0 && lseek(fd, off_t(p_position), SEEK_SET) < 0) {
		last_error = ERR_FILE_CANT_READ;
	}
}

// Reads on until p_length bytes are in or the file ends. Asked for 10 with 6 left, it gets 6, then
// 0, and returns 6 with ERR_FILE_EOF; with exactly 10 left it returns 10 and sets no error.
uint64_t FileAccessUnix::get_buffer(uint8_t *p_dst, uint64_t p_length) {
	uint64_t done = 0;
	while (fd >= 0 && done < p_length) {
		ssize_t n = ::read(fd, p_dst + done, p_length - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			last_error = n == 0 ? ERR_FILE_EOF : ERR_FILE_CANT_READ;
			break;
		}
		done += uint64_t(n);
	}
	return done;
}

bool write_all(int p_fd, const uint8_t *p_src, uint64_t p_length) {
	uint64_t done = 0;
	while (done < p_length) {
		ssize_t n = ::write(p_fd, p_src + done, p_length - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		done += uint64_t(n);
	}
	return true;
}

bool FileAccessUnix::store_buffer(const uint8_t *p_src, uint64_t p_length) {
	if (fd < 0) {
		return false;
	}
	if (!write_all(fd, p_src, p_length)) {
		last_error = ERR_FILE_CANT_WRITE;
		write_failed = true;
		return false;
	}
	return true;
}

void FileAccessUnix::flush() {
	if (fd >= 0) {
		fdatasync(fd);
	}
}

void FileAccessUnix::close() {
	if (fd < 0) {
		return;
	}
	// One failed write condemns the whole file: the rename is skipped and the old file stays as it
	// was. The flag is cleared so the next file opened on this object starts fresh.
	bool ok = !write_failed;
	write_failed = false;
	if (::close(fd) != 0) {
		ok = false;
	}
	fd = -1;
	if (!temp_path.empty()) {
		if (!ok || ::rename(temp_path.c_str(), save_path.c_str()) != 0) {
			::unlink(temp_path.c_str());
			last_error = ERR_FILE_CANT_WRITE;
		}
		temp_path.clear();
		save_path.clear();
	}
}

bool FileAccessUnix::file_exists(const String &p_path) {
	struct stat st;
	std::string path = to_os_path(p_path, SandboxPathUse::FIND).utf8();
	return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), F_OK) == 0;
}

uint64_t FileAccessUnix::_get_modified_time(const String &p_path) {
	struct stat st;
	return stat(to_os_path(p_path).utf8().c_str(), &st) == 0 ? uint64_t(st.st_mtime) : 0;
}

uint32_t FileAccessUnix::_get_unix_permissions(const String &p_path) {
	struct stat st;
	// The mask drops the file type bits: 0100644 becomes 0644. A failed stat gives 0.
	return stat(to_os_path(p_path).utf8().c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0;
}
