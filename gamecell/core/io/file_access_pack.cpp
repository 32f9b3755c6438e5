/*
 * Reads pack indexes into one shared table and serves each packed file as a window onto its pack.
 * The add_pack method checks the header and the entries, then merges them into the table that find
 * searches. FileAccessPack holds an entry of its own, reopens the pack in open_internal, shifts
 * seeks by the entry's offset and bounds reads by its size, so callers see positions from 0 to
 * size.
 */
#include "core/io/file_access_pack.h"

#include <cstring>

namespace {
// Sanity limits, so that a damaged pack fails cleanly instead of exhausting memory.
constexpr uint32_t MAX_FILES = 1u << 20;
constexpr uint32_t MAX_PATH_BYTES = 4096;

bool read_u32(FileAccess &p_file, uint32_t &r_value) {
	uint8_t b[4];
	if (p_file.get_buffer(b, 4) != 4) {
		return false;
	}
	// The first byte is the lowest, whatever the machine's byte order: 01 02 00 00 gives 1 + 2 *
	// 256 = 513.
	r_value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
	return true;
}

bool read_u64(FileAccess &p_file, uint64_t &r_value) {
	uint32_t lo, hi;
	if (!read_u32(p_file, lo) || !read_u32(p_file, hi)) {
		return false;
	}
	r_value = uint64_t(hi) << 32 | lo;
	return true;
}
} // namespace

PackedData *PackedData::get_singleton() {
	static PackedData singleton;
	return &singleton;
}

Error PackedData::add_pack(const String &p_path, bool p_replace_files, uint64_t p_offset) {
	Error err;
	std::shared_ptr<FileAccess> f = FileAccess::open(p_path, FileAccess::READ, &err);
	if (!f) {
		return err == ERR_FILE_NOT_FOUND ? ERR_FILE_NOT_FOUND : ERR_CANT_OPEN;
	}
	uint64_t length = f->get_length();
	// This also keeps length - p_offset below from wrapping.
	if (p_offset > length) {
		return ERR_FILE_UNRECOGNIZED;
	}
	f->seek(p_offset);
	char magic[4];
	uint32_t version, count;
	if (f->get_buffer(reinterpret_cast<uint8_t *>(magic), 4) != 4 || memcmp(magic, PACK_MAGIC, 4) != 0) {
		return ERR_FILE_UNRECOGNIZED;
	}
	if (!read_u32(*f, version) || version != PACK_FORMAT_VERSION || !read_u32(*f, count) || count > MAX_FILES) {
		return ERR_FILE_UNRECOGNIZED;
	}
	// Read the whole index before changing anything: a damaged pack adds no file.
	std::unordered_map<String, PackedFile> found;
	uint64_t pack_length = length - p_offset;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t path_length;
		if (!read_u32(*f, path_length) || path_length > MAX_PATH_BYTES) {
			return ERR_FILE_CORRUPT;
		}
		std::string path(path_length, '\0');
		PackedFile entry;
		entry.pack = p_path;
		if (f->get_buffer(reinterpret_cast<uint8_t *>(path.data()), path_length) != path_length ||
				!read_u64(*f, entry.offset) || !read_u64(*f, entry.size)) {
			return ERR_FILE_CORRUPT;
		}
		// Compares the size with the room left, because offset + size could wrap past 64 bits. In
		// a pack of 100 bytes, offset 60 with size 40 passes and size 41 fails.
		if (entry.offset > pack_length || entry.size > pack_length - entry.offset) {
			return ERR_FILE_CORRUPT;
		}
		// Keys are stored in simplified form because find simplifies the path it looks up. The
		// prefix is tested afterwards, on the form that is stored.
		String name = String(path).simplify_path();
		if (!name.begins_with("res://")) {
			return ERR_FILE_CORRUPT;
		}
		entry.offset += p_offset;
		// If a pack lists the same path twice, the later entry wins.
		found[name] = entry;
	}
	for (auto &[name, entry] : found) {
		if (p_replace_files || !files.count(name)) {
			files[name] = entry;
		}
	}
	return OK;
}

const PackedData::PackedFile *PackedData::find(const String &p_path) const {
	if (!p_path.begins_with("res://")) {
		return nullptr;
	}
	auto it = files.find(p_path.replace("\\", "/").simplify_path());
	// The pointer refers into the table. Adding packs removes no entry and unordered_map keeps its
	// elements in place when it grows, but a replacing pack overwrites what the pointer shows.
	return it == files.end() ? nullptr : &it->second;
}

Error FileAccessPack::open_internal(const String &, int p_mode) {
	if (p_mode != READ) {
		return ERR_UNAVAILABLE;
	}
	Error err;
	file = FileAccess::open(packed.pack, READ, &err);
	if (!file) {
		return ERR_FILE_CANT_OPEN;
	}
	file->seek(packed.offset);
	position = 0;
	eof = false;
	return OK;
}

void FileAccessPack::seek(uint64_t p_position) {
	// Clamping keeps position at or below the size, so the subtraction in get_buffer cannot wrap.
	position = p_position > packed.size ? packed.size : p_position;
	eof = false;
	if (file) {
		file->seek(packed.offset + position);
	}
}

uint64_t FileAccessPack::get_buffer(uint8_t *p_dst, uint64_t p_length) {
	if (!file) {
		return 0;
	}
	uint64_t left = packed.size - position;
	// The end is flagged only when more is asked for than is left: reading 10 of the last 10 bytes
	// leaves eof false, and asking for one more sets it.
	if (p_length > left) {
		p_length = left;
		eof = true;
	}
	uint64_t n = file->get_buffer(p_dst, p_length);
	position += n;
	return n;
}
