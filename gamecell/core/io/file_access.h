#pragma once
// Files. Every file class turns a path into an operating-system path through to_os_path, which is
// where the sandbox confines them: res:// (the pack, then the resource folder), user:// (the game's
// folder) and plain paths alike.

#include "core/error/error_list.h"
#include "core/os/sandbox.h"
#include "core/string/ustring.h"

#include <cstdint>
#include <memory>
#include <string>

// The engine's mapping of res:// (resources) and user:// (user data) paths to operating-system
// paths, shared by the file and folder classes; other paths are returned as they are.
String map_engine_path(const String &p_path, bool p_resources, bool p_userdata);

class FileAccess {
public:
	enum AccessType {
		ACCESS_RESOURCES,
		ACCESS_USERDATA,
		ACCESS_FILESYSTEM,
	};
	enum ModeFlags {
		READ = 1,
		WRITE = 2,
		READ_WRITE = 3,
		WRITE_READ = 7,
	};

	virtual ~FileAccess() = default;

	static AccessType access_type_for_path(const String &p_path);
	static std::shared_ptr<FileAccess> create(AccessType p_access);
	static std::shared_ptr<FileAccess> create_for_path(const String &p_path);
	// A packed res:// file when a loaded pack holds it, otherwise an operating-system file.
	static std::shared_ptr<FileAccess> open(const String &p_path, int p_mode, Error *r_error = nullptr);
	static Error get_open_error();

	static bool exists(const String &p_path);
	static uint64_t get_modified_time(const String &p_path);
	static uint32_t get_unix_permissions(const String &p_path);
	static std::string get_file_as_bytes(const String &p_path, Error *r_error = nullptr);

	// The engine's own mapping of res://, user:// and uid:// for this object's access type.
	String fix_path(const String &p_path) const;
	// fix_path, then the sandbox's path check for that use.
	String to_os_path(const String &p_path, SandboxPathUse p_use = SandboxPathUse::ENTRY) const;

	virtual Error open_internal(const String &p_path, int p_mode) = 0;
	virtual bool is_open() const = 0;
	virtual uint64_t get_length() const = 0;
	virtual uint64_t get_position() const = 0;
	virtual void seek(uint64_t p_position) = 0;
	virtual uint64_t get_buffer(uint8_t *p_dst, uint64_t p_length) = 0;
	virtual bool store_buffer(const uint8_t *p_src, uint64_t p_length) = 0;
	virtual void flush() = 0;
	virtual void close() = 0;
	virtual Error get_error() const = 0;

	virtual bool file_exists(const String &p_path) = 0;
	virtual uint64_t _get_modified_time(const String &p_path) = 0;
	virtual uint32_t _get_unix_permissions(const String &p_path) = 0;

	std::string get_as_bytes();
	bool store_string(const std::string &p_text) { return store_buffer(reinterpret_cast<const uint8_t *>(p_text.data()), p_text.size()); }

	AccessType get_access_type() const { return access_type; }
	void set_access_type(AccessType p_access) { access_type = p_access; }

private:
	AccessType access_type = ACCESS_FILESYSTEM;
};
