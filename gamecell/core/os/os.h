#pragma once
// The engine's operating-system singleton. The engine's own code calls it directly; games reach it
// only through CoreBind::OS, which is where the sandbox refuses what a game may not use.

#include "core/error/error_list.h"
#include "core/string/ustring.h"
#include "core/variant/variant.h"

#include <cstdint>

class OS {
public:
	using ProcessID = int64_t;

	OS();
	virtual ~OS();
	static OS *get_singleton();

	void set_cmdline(const PackedStringArray &p_args, const PackedStringArray &p_user_args);
	const PackedStringArray &get_cmdline_args() const { return cmdline_args; }
	const PackedStringArray &get_cmdline_user_args() const { return cmdline_user_args; }

	// The game's own folder once --wendro-user-dir has been read; otherwise the project's folder
	// under the user's data folder.
	String get_user_data_dir() const;

	void set_exit_code(int p_code) { exit_code = p_code; }
	int get_exit_code() const { return exit_code; }

	void set_restart_on_exit(bool p_restart, const PackedStringArray &p_args);
	bool is_restart_on_exit_set() const { return restart_on_exit; }
	const PackedStringArray &get_restart_on_exit_arguments() const { return restart_args; }

	// On a desktop nothing needs asking for.
	bool request_permission(const String &) { return true; }
	bool request_permissions() { return true; }

	virtual String get_executable_path() const = 0;
	virtual String get_cwd() const = 0;
	virtual Error set_cwd(const String &p_cwd) = 0;
	virtual String get_data_path() const = 0;
	virtual String get_processor_name() const = 0;

	virtual bool has_environment(const String &p_var) const = 0;
	virtual String get_environment(const String &p_var) const = 0;
	virtual void set_environment(const String &p_var, const String &p_value) const = 0;
	virtual void unset_environment(const String &p_var) const = 0;

	virtual String get_stdin_string(int64_t p_buffer_size) = 0;
	virtual PackedByteArray get_stdin_buffer(int64_t p_buffer_size) = 0;

	// r_pipe receives the program's output (and its standard error when p_read_stderr).
	virtual Error execute(const String &p_path, const PackedStringArray &p_arguments, String *r_pipe, int *r_exitcode,
			bool p_read_stderr, bool p_open_console) = 0;
	virtual Dictionary execute_with_pipe(const String &p_path, const PackedStringArray &p_arguments, bool p_blocking) = 0;
	virtual Error create_process(const String &p_path, const PackedStringArray &p_arguments, ProcessID *r_child_id,
			bool p_open_console) = 0;
	virtual Error create_instance(const PackedStringArray &p_arguments, ProcessID *r_child_id) = 0;
	virtual Error kill(ProcessID p_pid) = 0;

	virtual Error shell_open(const String &p_uri) = 0;
	virtual Error shell_show_in_file_manager(const String &p_path, bool p_open_folder) = 0;
	virtual Error move_to_trash(const String &p_path) = 0;

	virtual Error open_dynamic_library(const String &p_path, void *&r_handle) = 0;
	virtual Error close_dynamic_library(void *p_handle) = 0;
	virtual Error get_dynamic_library_symbol_handle(void *p_handle, const String &p_name, void *&r_symbol) = 0;

private:
	PackedStringArray cmdline_args;
	PackedStringArray cmdline_user_args;
	int exit_code = 0;
	bool restart_on_exit = false;
	PackedStringArray restart_args;
};
