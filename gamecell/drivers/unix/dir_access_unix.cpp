/*
 * Carries out folder operations through POSIX calls, with a current folder and at most one open
 * listing per object. Path arguments go through os_path(), which resolves and confines them before
 * the system sees them. A listing runs from list_dir_begin() through get_next() until that returns
 * empty text; a new listing, a successful change of folder or destruction closes it early.
 */
#include "drivers/unix/dir_access_unix.h"

#include "core/os/sandbox.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

DirAccessUnix::DirAccessUnix() {
	char buf[PATH_MAX];
	if (getcwd(buf, sizeof(buf))) {
		current_dir = String(buf);
	} else {
		current_dir = sandbox_on.load(std::memory_order_acquire) ? sandbox_get_root() : String("/");
	}
}

DirAccessUnix::~DirAccessUnix() {
	list_dir_end();
}

// The default use is the strict one, which refuses the game folder itself; operations that only
// look or enter must ask for FIND.
std::string DirAccessUnix::os_path(const String &p_path, SandboxPathUse p_use) const {
	return DirAccess::to_os_path(in_current_dir(p_path), p_use).simplify_path().utf8();
}

Error DirAccessUnix::list_dir_begin() {
	list_dir_end();
	// The current folder was checked when it was entered, but not by an object made before the
	// sandbox came on, nor a start folder taken from the process.
	dir_stream = opendir(os_path(current_dir, SandboxPathUse::FIND).c_str());
	return dir_stream ? OK : ERR_CANT_OPEN;
}

String DirAccessUnix::get_next() {
	while (dir_stream) {
		struct dirent *entry = readdir(dir_stream);
		// The stream is closed at the end, so further calls keep returning empty text until a new
		// listing begins.
		if (!entry) {
			list_dir_end();
			break;
		}
		std::string name = entry->d_name;
		if (name == "." || name == "..") {
			continue;
		}
		// Some file systems report no type, and for a link the type is not that of its target.
		// fstatat() follows the link, so a link to a folder counts as a folder and a broken one
		// does not.
		if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
			struct stat st;
			current_dir_entry = fstatat(dirfd(dir_stream), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
		} else {
			current_dir_entry = entry->d_type == DT_DIR;
		}
		return String(name);
	}
	current_dir_entry = false;
	return String();
}

void DirAccessUnix::list_dir_end() {
	if (dir_stream) {
		closedir(dir_stream);
		dir_stream = nullptr;
	}
}

Error DirAccessUnix::change_dir(const String &p_dir) {
	std::string target = os_path(p_dir, SandboxPathUse::FIND);
	struct stat st;
	if (target.empty() || stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(target.c_str(), X_OK) != 0) {
		return ERR_INVALID_PARAMETER;
	}
	// current_dir has to be absolute, or its meaning would shift with the process's working
	// folder.
	if (target[0] != '/') {
		char buf[PATH_MAX];
		if (!getcwd(buf, sizeof(buf))) {
			return ERR_INVALID_PARAMETER;
		}
		target = String(buf).path_join(String(target)).simplify_path().utf8();
	}
	// Reached only after every test has passed, so a failed change keeps both the old folder and
	// its listing.
	list_dir_end();
	current_dir = String(target);
	return OK;
}

String DirAccessUnix::get_current_dir(bool) const {
	return current_dir;
}

Error DirAccessUnix::make_dir(const String &p_dir) {
	// Makes one level only: a missing parent gives ERR_CANT_CREATE. The process's umask reduces
	// the mode.
	if (mkdir(os_path(p_dir).c_str(), 0777) == 0) {
		return OK;
	}
	return errno == EEXIST ? ERR_ALREADY_EXISTS : ERR_CANT_CREATE;
}

bool DirAccessUnix::file_exists(const String &p_file) {
	struct stat st;
	// stat() follows links, so a broken link does not exist here, and anything that is not a
	// folder counts as a file.
	return stat(os_path(p_file, SandboxPathUse::FIND).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirAccessUnix::dir_exists(const String &p_dir) {
	struct stat st;
	return stat(os_path(p_dir, SandboxPathUse::FIND).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error DirAccessUnix::rename(const String &p_from, const String &p_to) {
	// As rename() works on POSIX systems, an existing file at the destination is replaced.
	return ::rename(os_path(p_from).c_str(), os_path(p_to).c_str()) == 0 ? OK : FAILED;
}

Error DirAccessUnix::remove(const String &p_path) {
	std::string path = os_path(p_path);
	struct stat st;
	// lstat() looks at a link itself, so a link to a folder is unlinked and its target stays. A
	// real folder must be empty for rmdir().
	if (lstat(path.c_str(), &st) != 0) {
		return FAILED;
	}
	int result = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
	return result == 0 ? OK : FAILED;
}

bool DirAccessUnix::is_link(const String &p_file) {
	struct stat st;
	return lstat(os_path(p_file).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

String DirAccessUnix::read_link(const String &p_file) {
	char buf[PATH_MAX];
	ssize_t n = readlink(os_path(p_file).c_str(), buf, sizeof(buf) - 1);
	// readlink() adds no terminating zero, so the returned count sets the length of the text.
	return n < 0 ? String() : String(std::string_view(buf, size_t(n)));
}

Error DirAccessUnix::create_link(const String &p_source, const String &p_target) {
	// Path checks compare text without following links, so a link could lead out of the game
	// folder.
	if (sandbox_refuse_if_on("links (DirAccess.create_link)")) {
		return ERR_UNAVAILABLE;
	}
	// The link's text is kept as given (a relative source stays relative to the link's folder).
	String source = p_source.is_relative_path() ? p_source : DirAccess::to_os_path(p_source);
	// p_target is where the link is made, and source is what it points to.
	return symlink(source.utf8().c_str(), os_path(p_target).c_str()) == 0 ? OK : FAILED;
}
