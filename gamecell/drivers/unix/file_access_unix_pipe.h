#pragma once
// The two ends of a child process's pipes, as a file. Only OS::execute_with_pipe makes these; there
// is no path that opens a pipe.

#include "core/io/file_access.h"

class FileAccessUnixPipe : public FileAccess {
public:
	FileAccessUnixPipe(int p_read_fd, int p_write_fd) :
			read_fd(p_read_fd), write_fd(p_write_fd) {}
	~FileAccessUnixPipe() override { close(); }

	Error open_internal(const String &, int) override { return ERR_UNAVAILABLE; }
	bool is_open() const override { return read_fd >= 0 || write_fd >= 0; }
	uint64_t get_length() const override { return 0; }
	uint64_t get_position() const override { return 0; }
	void seek(uint64_t) override {}
	uint64_t get_buffer(uint8_t *p_dst, uint64_t p_length) override;
	bool store_buffer(const uint8_t *p_src, uint64_t p_length) override;
	void flush() override {}
	void close() override;
	Error get_error() const override { return last_error; }

	bool file_exists(const String &) override { return false; }
	uint64_t _get_modified_time(const String &) override { return 0; }
	uint32_t _get_unix_permissions(const String &) override { return 0; }

private:
	int read_fd;
	int write_fd;
	Error last_error = OK;
};
