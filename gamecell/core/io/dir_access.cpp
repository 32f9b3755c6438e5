#include "core/io/dir_access.h"

#include "core/io/file_access.h"
#include "core/os/sandbox.h"
#include "drivers/unix/dir_access_unix.h"

std::shared_ptr<DirAccess> DirAccess::create(AccessType p_access) {
	auto dir = std::make_shared<DirAccessUnix>();
	dir->set_access_type(p_access);
	if (p_access == ACCESS_RESOURCES) {
		dir->change_dir("res://");
	} else if (p_access == ACCESS_USERDATA) {
		dir->change_dir("user://");
	}
	return dir;
}

std::shared_ptr<DirAccess> DirAccess::create_for_path(const String &p_path) {
	if (p_path.begins_with("res://")) {
		return create(ACCESS_RESOURCES);
	}
	if (p_path.begins_with("user://")) {
		return create(ACCESS_USERDATA);
	}
	// Relative paths land here too, not only absolute ones.
	return create(ACCESS_FILESYSTEM);
}

std::shared_ptr<DirAccess> DirAccess::open(const String &p_path, Error *r_error) {
	std::shared_ptr<DirAccess> dir = create_for_path(p_path);
	Error err = dir->change_dir(p_path);
	if (r_error) {
		*r_error = err;
	}
	return err == OK ? dir : nullptr;
}

bool DirAccess::dir_exists_absolute(const String &p_path) {
	// Tries the change on a fresh object, so no caller's current folder moves.
	return create_for_path(p_path)->change_dir(p_path) == OK;
}

String DirAccess::fix_path(const String &p_path) const {
	return map_engine_path(p_path, access_type == ACCESS_RESOURCES, access_type == ACCESS_USERDATA);
}

String DirAccess::to_os_path(const String &p_path, SandboxPathUse p_use) const {
	if (!sandbox_on.load(std::memory_order_acquire)) {
		return fix_path(p_path);
	}
	// Both the path and the base are mapped first, so the check compares operating-system paths.
	return sandbox_check_path(fix_path(p_path), fix_path(get_current_dir(true)), p_use);
}

String DirAccess::in_current_dir(const String &p_path) const {
	return p_path.is_relative_path() ? get_current_dir().path_join(p_path) : p_path;
}

Error DirAccess::make_dir_recursive(const String &p_dir) {
	String full = in_current_dir(p_dir).simplify_path();
	String prefix;
	if (full.begins_with("res://") || full.begins_with("user://")) {
		size_t scheme = full.begins_with("res://") ? 6 : 7;
		prefix = full.substr(0, scheme);
		full = full.substr(scheme);
	} else if (full.begins_with("/")) {
		prefix = "/";
		full = full.substr(1);
	}
	String current = prefix;
	for (const String &part : full.split("/")) {
		if (part.is_empty()) {
			continue;
		}
		current = current.path_join(part);
		Error err = make_dir(current);
		// Existing parents are normal; another error stops here and leaves the folders already
		// made.
		if (err != OK && err != ERR_ALREADY_EXISTS) {
			return err;
		}
	}
	return OK;
}

Error DirAccess::copy(const String &p_from, const String &p_to) {
	Error err;
	std::shared_ptr<FileAccess> src = FileAccess::open(in_current_dir(p_from), FileAccess::READ, &err);
	if (!src) {
		return err;
	}
	std::shared_ptr<FileAccess> dst = FileAccess::open(in_current_dir(p_to), FileAccess::WRITE, &err);
	if (!dst) {
		return err;
	}
	uint8_t buf[65536];
	while (uint64_t n = src->get_buffer(buf, sizeof(buf))) {
		if (!dst->store_buffer(buf, n)) {
			return ERR_FILE_CANT_WRITE;
		}
	}
	// Closed before the error is read, so that a write error recorded on closing counts too.
	dst->close();
	return dst->get_error() == ERR_FILE_CANT_WRITE ? ERR_FILE_CANT_WRITE : OK;
}
