/*
 * Puts a sandbox check in front of the engine's OS calls that games make. A gated method first
 * asks sandbox_refuse_if_on; on true it returns an empty value, false, -1 or ERR_UNAVAILABLE
 * without reaching the engine, and otherwise it forwards the call. The object holds no state of
 * its own. A new method that touches the system outside the game needs the same check as its first
 * step, since the forwarding itself checks nothing.
 */
#include "core/core_bind.h"

#include "core/error/error_macros.h"
#include "core/os/os.h"
#include "core/os/sandbox.h"

namespace CoreBind {

namespace {
// Shared by the methods of one group, so that each of them names the same thing to the sandbox.
const char *const KIND_STDIN = "standard input";
const char *const KIND_ENVIRONMENT = "environment variables";
const char *const KIND_CMDLINE = "the command line";

// The game's own address and token, set by the launcher; exact, case-sensitive names.
bool is_exempt_variable(const String &p_var) {
	return p_var == String("WENDRO_URL") || p_var == String("WENDRO_TOKEN");
}

::OS *os() {
	// The leading :: matters: inside this namespace a plain OS means the wrapper class. The
	// pointer is used untested, so the engine's singleton must exist before a call is forwarded.
	return ::OS::get_singleton();
}

// Only prints: the caller still passes the path on unchanged. It runs after the sandbox check, so
// a refused call prints no such message.
void warn_if_engine_path(const String &p_path, const char *p_call) {
	if (p_path.begins_with("res://") || p_path.begins_with("user://")) {
		ERR_PRINT(String(p_call) + String(": the path \"") + p_path +
				String("\" is an engine path; the desktop knows only operating-system paths."));
	}
}
} // namespace

OS *OS::get_singleton() {
	static OS singleton;
	return &singleton;
}

String OS::get_executable_path() const {
	// An empty string stands for the refusal.
	if (sandbox_refuse_if_on("the executable path")) {
		return String();
	}
	return os()->get_executable_path();
}

String OS::read_string_from_stdin(int64_t p_buffer_size) {
	if (sandbox_refuse_if_on(KIND_STDIN)) {
		return String();
	}
	return os()->get_stdin_string(p_buffer_size);
}

PackedByteArray OS::read_buffer_from_stdin(int64_t p_buffer_size) {
	if (sandbox_refuse_if_on(KIND_STDIN)) {
		return PackedByteArray();
	}
	return os()->get_stdin_buffer(p_buffer_size);
}

String OS::read_string_from_stdin_compat() {
	if (sandbox_refuse_if_on(KIND_STDIN)) {
		return String();
	}
	// Fixes the buffer size at 1024, as this form has no parameter for it.
	return os()->get_stdin_string(1024);
}

bool OS::has_environment(const String &p_var) const {
	// The name is tested first, so for an exempt variable the sandbox is not asked at all. A
	// spelling such as wendro_url is not exempt and takes the sandbox check.
	if (!is_exempt_variable(p_var) && sandbox_refuse_if_on(KIND_ENVIRONMENT)) {
		return false;
	}
	return os()->has_environment(p_var);
}

String OS::get_environment(const String &p_var) const {
	if (!is_exempt_variable(p_var) && sandbox_refuse_if_on(KIND_ENVIRONMENT)) {
		return String();
	}
	return os()->get_environment(p_var);
}

void OS::set_environment(const String &p_var, const String &p_value) const {
	// Writing has no exemption: with the sandbox on, WENDRO_URL can be read but neither set nor
	// unset through this object.
	if (sandbox_refuse_if_on(KIND_ENVIRONMENT)) {
		return;
	}
	os()->set_environment(p_var, p_value);
}

void OS::unset_environment(const String &p_var) const {
	if (sandbox_refuse_if_on(KIND_ENVIRONMENT)) {
		return;
	}
	os()->unset_environment(p_var);
}

PackedStringArray OS::get_cmdline_args() {
	if (sandbox_refuse_if_on(KIND_CMDLINE)) {
		return PackedStringArray();
	}
	return os()->get_cmdline_args();
}

PackedStringArray OS::get_cmdline_user_args() {
	if (sandbox_refuse_if_on(KIND_CMDLINE)) {
		return PackedStringArray();
	}
	return os()->get_cmdline_user_args();
}

Error OS::kill(int p_pid) {
	// ERR_UNAVAILABLE marks the refusal; otherwise the engine's own result is returned as it is.
	if (sandbox_refuse_if_on("OS.kill")) {
		return ERR_UNAVAILABLE;
	}
	return os()->kill(p_pid);
}

Error OS::shell_open(const String &p_uri) {
	if (sandbox_refuse_if_on("OS.shell_open (opening files and links outside the game)")) {
		return ERR_UNAVAILABLE;
	}
	warn_if_engine_path(p_uri, "shell_open");
	return os()->shell_open(p_uri);
}

Error OS::shell_show_in_file_manager(const String &p_path, bool p_open_folder) {
	if (sandbox_refuse_if_on("OS.shell_show_in_file_manager")) {
		return ERR_UNAVAILABLE;
	}
	warn_if_engine_path(p_path, "shell_show_in_file_manager");
	return os()->shell_show_in_file_manager(p_path, p_open_folder);
}

Error OS::move_to_trash(const String &p_path) const {
	if (sandbox_refuse_if_on("OS.move_to_trash")) {
		return ERR_UNAVAILABLE;
	}
	return os()->move_to_trash(p_path);
}

bool OS::request_permission(const String &p_name) {
	if (sandbox_refuse_if_on("OS.request_permission")) {
		return false;
	}
	return os()->request_permission(p_name);
}

bool OS::request_permissions() {
	if (sandbox_refuse_if_on("OS.request_permissions")) {
		return false;
	}
	return os()->request_permissions();
}

int OS::create_process(const String &p_path, const PackedStringArray &p_arguments, bool p_open_console) {
	// A refusal and a failed start both give -1, so the caller cannot tell them apart by the
	// result.
	if (sandbox_refuse_if_on("OS.create_process (running programs)")) {
		return -1;
	}
	::OS::ProcessID pid = -1;
	// The process id counts only when the engine reports OK; it is narrowed to int for the script.
	return os()->create_process(p_path, p_arguments, &pid, p_open_console) == OK ? int(pid) : -1;
}

int OS::create_instance(const PackedStringArray &p_arguments) {
	if (sandbox_refuse_if_on("OS.create_instance (running programs)")) {
		return -1;
	}
	::OS::ProcessID pid = -1;
	return os()->create_instance(p_arguments, &pid) == OK ? int(pid) : -1;
}

int OS::execute(const String &p_path, const PackedStringArray &p_arguments, PackedStringArray &r_output, bool p_read_stderr,
		bool p_open_console) {
	if (sandbox_refuse_if_on("OS.execute (running programs)")) {
		return -1;
	}
	String pipe;
	int exitcode = 0;
	// This result tells whether the program could be run; how the program itself ended is in
	// exitcode. A nonzero exit code is therefore still a completed call and is returned with its
	// output.
	if (os()->execute(p_path, p_arguments, &pipe, &exitcode, p_read_stderr, p_open_console) != OK) {
		return -1;
	}
	// Appends the whole output as one element and keeps what the array already held; on the -1
	// paths above the array is left untouched.
	r_output.push_back(pipe);
	return exitcode;
}

Error OS::open_with_program(const String &p_program_path, const PackedStringArray &p_paths) {
	if (sandbox_refuse_if_on("OS.open_with_program (running programs)")) {
		return ERR_UNAVAILABLE;
	}
	::OS::ProcessID pid;
	// The paths become the program's arguments. The process id is dropped, so the caller learns
	// only whether the start succeeded.
	return os()->create_process(p_program_path, p_paths, &pid, false);
}

void OS::set_restart_on_exit(bool p_restart, const PackedStringArray &p_arguments) {
	// There is no return value, so a refused request simply leaves the engine's restart setting as
	// it was.
	if (sandbox_refuse_if_on("OS.set_restart_on_exit (running programs)")) {
		return;
	}
	os()->set_restart_on_exit(p_restart, p_arguments);
}

Dictionary OS::execute_with_pipe(const String &p_path, const PackedStringArray &p_arguments, bool p_blocking) {
	if (sandbox_refuse_if_on("OS.execute_with_pipe (running programs)")) {
		return Dictionary();
	}
	return os()->execute_with_pipe(p_path, p_arguments, p_blocking);
}

Dictionary OS::execute_with_pipe_compat(const String &p_path, const PackedStringArray &p_arguments) {
	// Needs no check of its own, because execute_with_pipe makes it; true is the blocking flag.
	return execute_with_pipe(p_path, p_arguments, true);
}

String OS::get_user_data_dir() const {
	// Not gated: this and the processor name are answered with the sandbox on, too.
	return os()->get_user_data_dir();
}

String OS::get_processor_name() const {
	return os()->get_processor_name();
}

} // namespace CoreBind
