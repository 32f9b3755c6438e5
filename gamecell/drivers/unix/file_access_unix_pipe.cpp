/*
 * Moves bytes through up to two pipe descriptors, one per direction, where -1 marks a direction
 * that is absent or closed.
 */
#include "drivers/unix/file_access_unix_pipe.h"

#include "drivers/unix/file_access_unix.h"

#include <cerrno>
#include <unistd.h>

// Makes one successful read at most and returns what has arrived, even if less than p_length,
// since waiting for the full amount could stall on a child that is itself waiting for input.
uint64_t FileAccessUnixPipe::get_buffer(uint8_t *p_dst, uint64_t p_length) {
	if (read_fd < 0) {
		return 0;
	}
	ssize_t n;
	do {
		n = ::read(read_fd, p_dst, p_length);
	} while (n < 0 && errno == EINTR);
	if (n <= 0) {
		last_error = n == 0 ? ERR_FILE_EOF : ERR_FILE_CANT_READ;
		return 0;
	}
	return uint64_t(n);
}

bool FileAccessUnixPipe::store_buffer(const uint8_t *p_src, uint64_t p_length) {
	if (write_fd < 0) {
		return false;
	}
	if (!write_all(write_fd, p_src, p_length)) {
		last_error = ERR_FILE_CANT_WRITE;
		return false;
	}
	return true;
}

void FileAccessUnixPipe::close() {
	for (int *fd : { &read_fd, &write_fd }) {
		if (*fd >= 0) {
			::close(*fd);
			*fd = -1;
		}
	}
}
