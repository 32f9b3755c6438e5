#pragma once
// Operating-system files. Writing goes to a temporary name beside the file and is renamed over it
// when the file is closed, so a crash midway never leaves a half-written file.

#include "core/io/file_access.h"

#include <cstdio>

// Writes all of p_src to p_fd, going on after interrupted writes. False on a failed write.
bool write_all(int p_fd, const uint8_t *p_src, uint64_t p_length);

class FileAccessUnix : public FileAccess {
public:
	~FileAccessUnix() override;

	Error open_internal(const String &p_path, int p_mode) override;
	bool is_open() const override { return fd >= 0; }
	uint64_t get_length() const override;
	uint64_t get_position() const override;
	void seek(uint64_t p_position) override;
	uint64_t get_buffer(uint8_t *p_dst, uint64_t p_length) override;
	bool store_buffer(const uint8_t *p_src, uint64_t p_length) override;
	void flush() override;
	void close() override;
	Error get_error() const override { return last_error; }

	bool file_exists(const String &p_path) override;
	uint64_t _get_modified_time(const String &p_path) override;
	uint32_t _get_unix_permissions(const String &p_path) override;

private:
	int fd = -1;
	std::string save_path; // the real name while writing under a temporary one
	std::string temp_path;
	Error last_error = OK;
	bool write_failed = false;
};
