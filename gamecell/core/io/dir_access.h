#pragma once
// Folders. Every folder operation maps its paths through to_os_path, where the sandbox confines
// them; a relative path is taken inside the object's current folder.

#include "core/error/error_list.h"
#include "core/os/sandbox.h"
#include "core/string/ustring.h"

#include <memory>

class DirAccess {
public:
	enum AccessType {
		ACCESS_RESOURCES,
		ACCESS_USERDATA,
		ACCESS_FILESYSTEM,
	};

	virtual ~DirAccess() = default;

	static std::shared_ptr<DirAccess> create(AccessType p_access);
	static std::shared_ptr<DirAccess> create_for_path(const String &p_path);
	static std::shared_ptr<DirAccess> open(const String &p_path, Error *r_error = nullptr);
	// True when a folder object can change into the folder.
	static bool dir_exists_absolute(const String &p_path);

	// The engine's own mapping of res:// and user:// for this object's access type.
	String fix_path(const String &p_path) const;
	// fix_path; with the sandbox on, checked for that use against the game folder with the current
	// folder as base.
	String to_os_path(const String &p_path, SandboxPathUse p_use = SandboxPathUse::ENTRY) const;

	virtual Error list_dir_begin() = 0;
	virtual String get_next() = 0; // empty at the end
	virtual bool current_is_dir() const = 0;
	virtual void list_dir_end() = 0;

	virtual Error change_dir(const String &p_dir) = 0;
	virtual String get_current_dir(bool p_include_drive = true) const = 0;
	virtual Error make_dir(const String &p_dir) = 0;
	Error make_dir_recursive(const String &p_dir);

	virtual bool file_exists(const String &p_file) = 0;
	virtual bool dir_exists(const String &p_dir) = 0;
	virtual Error rename(const String &p_from, const String &p_to) = 0;
	virtual Error remove(const String &p_path) = 0;
	Error copy(const String &p_from, const String &p_to);

	virtual bool is_link(const String &p_file) = 0;
	virtual String read_link(const String &p_file) = 0;
	virtual Error create_link(const String &p_source, const String &p_target) = 0;

	AccessType get_access_type() const { return access_type; }
	void set_access_type(AccessType p_access) { access_type = p_access; }

protected:
	// A relative path names an entry of the current folder.
	String in_current_dir(const String &p_path) const;

private:
	AccessType access_type = ACCESS_FILESYSTEM;
};
