#pragma once
// CoreBind::OS: the OS object that games see. It hands each call to the engine's OS singleton,
// except what a sandboxed game may not use: programs, shell actions, the environment (but for
// WENDRO_URL and WENDRO_TOKEN), standard input, the command line and the executable's path.

#include "core/error/error_list.h"
#include "core/string/ustring.h"
#include "core/variant/variant.h"

#include <cstdint>

namespace CoreBind {

class OS {
public:
	static OS *get_singleton();

	String get_executable_path() const;
	String read_string_from_stdin(int64_t p_buffer_size);
	PackedByteArray read_buffer_from_stdin(int64_t p_buffer_size);
	// The older form without a buffer size.
	String read_string_from_stdin_compat();

	bool has_environment(const String &p_var) const;
	String get_environment(const String &p_var) const;
	void set_environment(const String &p_var, const String &p_value) const;
	void unset_environment(const String &p_var) const;

	PackedStringArray get_cmdline_args();
	PackedStringArray get_cmdline_user_args();

	Error kill(int p_pid);
	Error shell_open(const String &p_uri);
	Error shell_show_in_file_manager(const String &p_path, bool p_open_folder = true);
	Error move_to_trash(const String &p_path) const;
	bool request_permission(const String &p_name);
	bool request_permissions();

	int create_process(const String &p_path, const PackedStringArray &p_arguments, bool p_open_console = false);
	int create_instance(const PackedStringArray &p_arguments);
	// Returns the exit code, or -1; r_output receives the program's output when it ran.
	int execute(const String &p_path, const PackedStringArray &p_arguments, PackedStringArray &r_output,
			bool p_read_stderr = false, bool p_open_console = false);
	Error open_with_program(const String &p_program_path, const PackedStringArray &p_paths);
	void set_restart_on_exit(bool p_restart, const PackedStringArray &p_arguments = PackedStringArray());
	Dictionary execute_with_pipe(const String &p_path, const PackedStringArray &p_arguments, bool p_blocking = true);
	// The older form without the blocking flag.
	Dictionary execute_with_pipe_compat(const String &p_path, const PackedStringArray &p_arguments);

	String get_user_data_dir() const;
	String get_processor_name() const;
};

} // namespace CoreBind
