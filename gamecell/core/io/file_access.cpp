/*
 * Chooses which kind of file object serves a path and turns engine paths into operating-system
 * paths. The open call looks in the loaded packs first, but just for plain reading; otherwise it
 * builds a Unix file whose access type comes from the path's prefix. That access type later
 * decides which prefix fix_path maps, and to_os_path hands the mapped path to the sandbox. The
 * result of the latest open is kept per thread for get_open_error.
 */
#include "core/io/file_access.h"

#include "core/config/project_settings.h"
#include "core/io/file_access_pack.h"
#include "core/os/os.h"
#include "core/os/sandbox.h"
#include "drivers/unix/file_access_unix.h"

namespace {
thread_local Error last_open_error = OK;
}

FileAccess::AccessType FileAccess::access_type_for_path(const String &p_path) {
	if (p_path.begins_with("res://") || p_path.begins_with("uid://")) {
		return ACCESS_RESOURCES;
	}
	if (p_path.begins_with("user://")) {
		return ACCESS_USERDATA;
	}
	return ACCESS_FILESYSTEM;
}

std::shared_ptr<FileAccess> FileAccess::create(AccessType p_access) {
	auto file = std::make_shared<FileAccessUnix>();
	file->set_access_type(p_access);
	return file;
}

std::shared_ptr<FileAccess> FileAccess::create_for_path(const String &p_path) {
	return create(access_type_for_path(p_path));
}

std::shared_ptr<FileAccess> FileAccess::open(const String &p_path, int p_mode, Error *r_error) {
	std::shared_ptr<FileAccess> file;
	const PackedData::PackedFile *packed = (p_mode == READ) ? PackedData::get_singleton()->find(p_path) : nullptr;
	if (packed) {
		file = std::make_shared<FileAccessPack>(*packed);
	} else {
		file = create_for_path(p_path);
	}
	Error err = file->open_internal(p_path, p_mode);
	last_open_error = err;
	if (r_error) {
		*r_error = err;
	}
	return err == OK ? file : nullptr;
}

Error FileAccess::get_open_error() {
	return last_open_error;
}

bool FileAccess::exists(const String &p_path) {
	if (PackedData::get_singleton()->find(p_path)) {
		return true;
	}
	return create_for_path(p_path)->file_exists(p_path);
}

uint64_t FileAccess::get_modified_time(const String &p_path) {
	return create_for_path(p_path)->_get_modified_time(p_path);
}

uint32_t FileAccess::get_unix_permissions(const String &p_path) {
	return create_for_path(p_path)->_get_unix_permissions(p_path);
}

std::string FileAccess::get_file_as_bytes(const String &p_path, Error *r_error) {
	std::shared_ptr<FileAccess> file = open(p_path, READ, r_error);
	return file ? file->get_as_bytes() : std::string();
}

std::string FileAccess::get_as_bytes() {
	std::string data;
	uint8_t buf[65536];
	while (true) {
		// Reads from the current position. A short read does not end the loop, only a read of 0
		// bytes does, so get_buffer must return 0 at the end of the data.
		uint64_t n = get_buffer(buf, sizeof(buf));
		if (n == 0) {
			break;
		}
		data.append(reinterpret_cast<const char *>(buf), n);
	}
	return data;
}

String map_engine_path(const String &p_path, bool p_resources, bool p_userdata) {
	if (p_resources && p_path.begins_with("res://")) {
		return ProjectSettings::get_singleton()->get_resource_path().path_join(p_path.substr(6));
	}
	if (p_userdata && p_path.begins_with("user://")) {
		return OS::get_singleton()->get_user_data_dir().path_join(p_path.substr(7));
	}
	return p_path;
}

String FileAccess::fix_path(const String &p_path) const {
	// Done before the prefix tests here and in map_engine_path, which know forward slashes only.
	String path = p_path.replace("\\", "/");
	if (access_type == ACCESS_RESOURCES && path.begins_with("uid://")) {
		// This engine gives no resource an identifier, so no uid:// path names a file.
		return String();
	}
	return map_engine_path(path, access_type == ACCESS_RESOURCES, access_type == ACCESS_USERDATA);
}

String FileAccess::to_os_path(const String &p_path, SandboxPathUse p_use) const {
	return sandbox_check_path(fix_path(p_path), String(), p_use);
}
