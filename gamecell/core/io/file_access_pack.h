#pragma once
// Packs: one file holding the game's res:// files. The format (all numbers little-endian):
//   "GCPK", u32 version (1), u32 file count,
//   per file: u32 path length, the path (UTF-8, beginning "res://"), u64 offset, u64 size,
//   then the files' bytes. Offsets count from the start of the pack.
// A packed file is read by reopening the pack by its path, so it passes through the same path
// check as every other file.

#include "core/io/file_access.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

inline constexpr char PACK_MAGIC[4] = { 'G', 'C', 'P', 'K' };
inline constexpr uint32_t PACK_FORMAT_VERSION = 1;

class PackedData {
public:
	struct PackedFile {
		String pack;
		uint64_t offset = 0;
		uint64_t size = 0;
	};

	static PackedData *get_singleton();

	// The engine's own pack loader. p_offset is where the pack begins inside the file.
	Error add_pack(const String &p_path, bool p_replace_files, uint64_t p_offset);
	const PackedFile *find(const String &p_path) const;

private:
	std::unordered_map<String, PackedFile> files;
};

class FileAccessPack : public FileAccess {
public:
	explicit FileAccessPack(const PackedData::PackedFile &p_file) :
			packed(p_file) {}

	Error open_internal(const String &p_path, int p_mode) override;
	bool is_open() const override { return file != nullptr; }
	uint64_t get_length() const override { return packed.size; }
	uint64_t get_position() const override { return position; }
	void seek(uint64_t p_position) override;
	uint64_t get_buffer(uint8_t *p_dst, uint64_t p_length) override;
	bool store_buffer(const uint8_t *, uint64_t) override { return false; }
	void flush() override {}
	void close() override { file.reset(); }
	Error get_error() const override { return eof ? ERR_FILE_EOF : OK; }

	bool file_exists(const String &) override { return true; }
	uint64_t _get_modified_time(const String &) override { return 0; }
	uint32_t _get_unix_permissions(const String &) override { return 0; }

private:
	PackedData::PackedFile packed;
	std::shared_ptr<FileAccess> file;
	uint64_t position = 0;
	bool eof = false;
};
