#pragma once
// Operating-system folders. The current folder is kept by the object (the process's working
// folder is never changed for it), so folder objects on different threads do not disturb each other.

#include "core/io/dir_access.h"

#include <dirent.h>
#include <string>

class DirAccessUnix : public DirAccess {
public:
	// Starts in the process's working folder. When that cannot be learnt (it was removed, say), it
	// starts in the game folder while the sandbox is on, else at /.
	DirAccessUnix();
	~DirAccessUnix() override;

	Error list_dir_begin() override;
	String get_next() override;
	bool current_is_dir() const override { return current_dir_entry; }
	void list_dir_end() override;

	Error change_dir(const String &p_dir) override;
	String get_current_dir(bool p_include_drive = true) const override;
	Error make_dir(const String &p_dir) override;

	bool file_exists(const String &p_file) override;
	bool dir_exists(const String &p_dir) override;
	Error rename(const String &p_from, const String &p_to) override;
	Error remove(const String &p_path) override;

	bool is_link(const String &p_file) override;
	String read_link(const String &p_file) override;
	Error create_link(const String &p_source, const String &p_target) override;

private:
	// Every path a folder operation takes: inside the current folder when relative, then mapped and
	// confined for its use, then simplified.
	std::string os_path(const String &p_path, SandboxPathUse p_use = SandboxPathUse::ENTRY) const;

	String current_dir;
	DIR *dir_stream = nullptr;
	bool current_dir_entry = false;
};
