/*
 * Implements the OS interface with POSIX and Linux calls: paths, environment, standard input,
 * child processes and dynamic libraries. Programs are started through spawn, which builds the
 * argument array and passes on the current environment. execute waits for its child, while
 * create_process and execute_with_pipe return as soon as it has started. The desktop helpers are
 * built on execute and judge success by the exit code.
 */
#include "drivers/unix/os_unix.h"

#include "core/error/error_macros.h"
#include "core/io/file_access.h"
#include "drivers/unix/file_access_unix_pipe.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// argv for posix_spawn: the program, then the arguments, all kept alive by the vector of texts.
struct Argv {
	std::vector<std::string> texts;
	std::vector<char *> pointers;

	Argv(const String &p_path, const PackedStringArray &p_arguments) {
		texts.push_back(p_path.utf8());
		for (const String &arg : p_arguments) {
			texts.push_back(arg.utf8());
		}
		// A second loop on purpose: push_back can move the strings, and short ones carry their
		// characters along, so pointers taken while texts still grows would dangle.
		for (std::string &text : texts) {
			pointers.push_back(text.data());
		}
		pointers.push_back(nullptr);
	}
};

// A program named without a folder is looked up in PATH, as a shell would.
int spawn(pid_t *r_pid, const String &p_path, const PackedStringArray &p_arguments, const posix_spawn_file_actions_t *p_actions) {
	// Returns 0 or an error number directly, as posix_spawn does; callers must not look at errno.
	Argv argv(p_path, p_arguments);
	if (p_path.contains("/")) {
		return posix_spawn(r_pid, argv.pointers[0], p_actions, nullptr, argv.pointers.data(), environ);
	}
	return posix_spawnp(r_pid, argv.pointers[0], p_actions, nullptr, argv.pointers.data(), environ);
}

// Gives the exit code, or -1 when the child was ended by a signal or can't be waited for.
int wait_for(pid_t p_pid) {
	int status = 0;
	while (waitpid(p_pid, &status, 0) < 0) {
		if (errno != EINTR) {
			return -1;
		}
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Error spawn_error(int p_errno) {
	return p_errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_CANT_FORK;
}
} // namespace

String OS_Unix::get_executable_path() const {
	char buf[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	// readlink adds no terminating zero, so the length comes from n.
	return n < 0 ? String() : String(std::string_view(buf, size_t(n)));
}

String OS_Unix::get_cwd() const {
	char buf[PATH_MAX];
	return getcwd(buf, sizeof(buf)) ? String(buf) : String();
}

Error OS_Unix::set_cwd(const String &p_cwd) {
	return chdir(p_cwd.utf8().c_str()) == 0 ? OK : ERR_CANT_OPEN;
}

String OS_Unix::get_data_path() const {
	String xdg = get_environment("XDG_DATA_HOME");
	// A relative XDG_DATA_HOME is ignored. With HOME=/home/player the result is
	// /home/player/.local/share, and without HOME it is the working folder.
	if (!xdg.is_empty() && xdg.is_absolute_path()) {
		return xdg;
	}
	String home = get_environment("HOME");
	return home.is_empty() ? get_cwd() : home.path_join(".local/share");
}

String OS_Unix::get_processor_name() const {
	// Read through the engine's file class like every other file, so it is confined as well.
	std::string info = FileAccess::get_file_as_bytes("/proc/cpuinfo");
	// Takes the first "model name" line, as the entry repeats for each processor. Where the kernel
	// lists no such line, the name is empty.
	for (const String &line : String(info).split("\n")) {
		if (line.begins_with("model name")) {
			std::vector<String> parts = line.split(":");
			if (parts.size() >= 2) {
				return parts[1].strip_edges();
			}
		}
	}
	return String();
}

bool OS_Unix::has_environment(const String &p_var) const {
	return getenv(p_var.utf8().c_str()) != nullptr;
}

// Unset and empty variables both give an empty string; has_environment tells them apart.
String OS_Unix::get_environment(const String &p_var) const {
	const char *value = getenv(p_var.utf8().c_str());
	return value ? String(value) : String();
}

void OS_Unix::set_environment(const String &p_var, const String &p_value) const {
	ERR_FAIL_COND_MSG(p_var.is_empty() || p_var.contains("="), "Invalid environment variable name.");
	setenv(p_var.utf8().c_str(), p_value.utf8().c_str(), 1);
}

void OS_Unix::unset_environment(const String &p_var) const {
	ERR_FAIL_COND_MSG(p_var.is_empty() || p_var.contains("="), "Invalid environment variable name.");
	unsetenv(p_var.utf8().c_str());
}

// Reads byte by byte so that nothing after the newline is taken from later reads. The newline is
// dropped, and a line longer than p_buffer_size leaves its rest for the next call. An empty line
// and end of input look the same.
String OS_Unix::get_stdin_string(int64_t p_buffer_size) {
	std::string line;
	char c;
	while (int64_t(line.size()) < p_buffer_size) {
		ssize_t n = read(STDIN_FILENO, &c, 1);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0 || c == '\n') {
			break;
		}
		line.push_back(c);
	}
	return String(line);
}

// Does a single read, so the result holds what was available, up to p_buffer_size, and is empty at
// end of input or on error.
PackedByteArray OS_Unix::get_stdin_buffer(int64_t p_buffer_size) {
	PackedByteArray data(p_buffer_size > 0 ? size_t(p_buffer_size) : 0);
	ssize_t n;
	do {
		n = read(STDIN_FILENO, data.data(), data.size());
	} while (n < 0 && errno == EINTR);
	data.resize(n > 0 ? size_t(n) : 0);
	return data;
}

Error OS_Unix::execute(const String &p_path, const PackedStringArray &p_arguments, String *r_pipe, int *r_exitcode,
		bool p_read_stderr, bool) {
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	int fds[2] = { -1, -1 };
	if (r_pipe) {
		// The pipe's own descriptors close when the child starts its program; the copies made by
		// dup2 stay open as its output.
		if (pipe2(fds, O_CLOEXEC) != 0) {
			posix_spawn_file_actions_destroy(&actions);
			return ERR_CANT_OPEN;
		}
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		if (p_read_stderr) {
			posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
		}
	}
	pid_t pid;
	int err = spawn(&pid, p_path, p_arguments, &actions);
	posix_spawn_file_actions_destroy(&actions);
	if (r_pipe) {
		// The parent must drop its writing end before reading, or the read below would never see
		// the end of the output.
		close(fds[1]);
	}
	if (err != 0) {
		if (r_pipe) {
			close(fds[0]);
		}
		return spawn_error(err);
	}
	// Drained before waiting: a child that fills the pipe blocks until someone reads, and waiting
	// for it first would hang both sides. Bytes are gathered before conversion, so a UTF-8
	// character split between two reads stays whole.
	if (r_pipe) {
		std::string output;
		char buf[4096];
		ssize_t n;
		while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
			if (n < 0) {
				if (errno == EINTR) {
					continue;
				}
				break;
			}
			output.append(buf, size_t(n));
		}
		close(fds[0]);
		*r_pipe += String(output);
	}
	int code = wait_for(pid);
	if (r_exitcode) {
		*r_exitcode = code;
	}
	// OK means the program was started and waited for; its own failure shows only in r_exitcode.
	return OK;
}

Dictionary OS_Unix::execute_with_pipe(const String &p_path, const PackedStringArray &p_arguments, bool p_blocking) {
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) != 0) {
		return Dictionary();
	}
	if (pipe2(out, O_CLOEXEC) != 0) {
		close(in[0]);
		close(in[1]);
		return Dictionary();
	}
	if (pipe2(err, O_CLOEXEC) != 0) {
		for (int fd : { in[0], in[1], out[0], out[1] }) {
			close(fd);
		}
		return Dictionary();
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
	pid_t pid;
	int result = spawn(&pid, p_path, p_arguments, &actions);
	posix_spawn_file_actions_destroy(&actions);
	// These ends belong to the child now. Keeping out[1] or err[1] open here would stop the
	// readers from ever seeing end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (result != 0) {
		for (int fd : { in[1], out[0], err[0] }) {
			close(fd);
		}
		return Dictionary();
	}
	// Only the reading ends become non-blocking; writing to the child's input can still wait when
	// its pipe is full.
	if (!p_blocking) {
		fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
		fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
	}
	Dictionary dict;
	// The pipe objects take over the descriptors and close them. "stdio" reads the child's output
	// and writes its input; "stderr" has no writing end, so storing to it returns false.
	dict["stdio"] = std::shared_ptr<FileAccess>(std::make_shared<FileAccessUnixPipe>(out[0], in[1]));
	dict["stderr"] = std::shared_ptr<FileAccess>(std::make_shared<FileAccessUnixPipe>(err[0], -1));
	dict["pid"] = int64_t(pid);
	return dict;
}

Error OS_Unix::create_process(const String &p_path, const PackedStringArray &p_arguments, ProcessID *r_child_id, bool) {
	pid_t pid;
	int err = spawn(&pid, p_path, p_arguments, nullptr);
	if (err != 0) {
		return spawn_error(err);
	}
	if (r_child_id) {
		*r_child_id = pid;
	}
	return OK;
}

Error OS_Unix::create_instance(const PackedStringArray &p_arguments, ProcessID *r_child_id) {
	return create_process(get_executable_path(), p_arguments, r_child_id, false);
}

Error OS_Unix::kill(ProcessID p_pid) {
	return ::kill(pid_t(p_pid), SIGKILL) == 0 ? OK : FAILED;
}

Error OS_Unix::shell_open(const String &p_uri) {
	int code = -1;
	// Waits for xdg-open to exit. A non-zero code, or -1 after a signal, becomes FAILED.
	Error err = execute("xdg-open", { p_uri }, nullptr, &code, false, false);
	return err != OK ? err : (code == 0 ? OK : FAILED);
}

Error OS_Unix::shell_show_in_file_manager(const String &p_path, bool p_open_folder) {
	String folder = p_path;
	struct stat st;
	// With p_open_folder, /games/save.dat opens /games, while an existing folder is opened as it
	// is. Without it the path is passed on unchanged.
	if (p_open_folder && !(stat(p_path.utf8().c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
		folder = p_path.get_base_dir();
	}
	return shell_open(folder);
}

Error OS_Unix::move_to_trash(const String &p_path) {
	int code = -1;
	Error err = execute("gio", { "trash", p_path }, nullptr, &code, false, false);
	return err != OK ? err : (code == 0 ? OK : FAILED);
}

Error OS_Unix::open_dynamic_library(const String &p_path, void *&r_handle) {
	// RTLD_NOW makes missing symbols fail here rather than at a later call, and RTLD_LOCAL keeps
	// the library's symbols out of the lookup of others loaded afterwards.
	r_handle = dlopen(p_path.utf8().c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!r_handle) {
		ERR_PRINT(String("Can't open dynamic library: ") + p_path + String(". Error: ") + String(dlerror()));
		return ERR_CANT_OPEN;
	}
	return OK;
}

Error OS_Unix::close_dynamic_library(void *p_handle) {
	return dlclose(p_handle) == 0 ? OK : FAILED;
}

Error OS_Unix::get_dynamic_library_symbol_handle(void *p_handle, const String &p_name, void *&r_symbol) {
	r_symbol = dlsym(p_handle, p_name.utf8().c_str());
	// A symbol whose value is null counts as not found.
	return r_symbol ? OK : ERR_CANT_RESOLVE;
}
