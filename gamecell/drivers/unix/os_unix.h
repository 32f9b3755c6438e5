/*
 * Declares the Linux side of the OS interface. It adds no fields of its own: the methods act on
 * process-wide state such as the working folder, the environment and standard input, so a change
 * made through one caller is seen by all.
 */
#pragma once
// The operating-system singleton on Linux.

#include "core/os/os.h"

class OS_Unix : public OS {
public:
	String get_executable_path() const override;
	String get_cwd() const override;
	Error set_cwd(const String &p_cwd) override;
	String get_data_path() const override;
	String get_processor_name() const override;

	bool has_environment(const String &p_var) const override;
	String get_environment(const String &p_var) const override;
	void set_environment(const String &p_var, const String &p_value) const override;
	void unset_environment(const String &p_var) const override;

	// Both may block until input arrives; the first stops at a newline, the second takes raw
	// bytes.
	String get_stdin_string(int64_t p_buffer_size) override;
	PackedByteArray get_stdin_buffer(int64_t p_buffer_size) override;

	Error execute(const String &p_path, const PackedStringArray &p_arguments, String *r_pipe, int *r_exitcode,
			bool p_read_stderr, bool p_open_console) override;
	// Returns "stdio", "stderr" and "pid", or an empty Dictionary when a pipe or the program can't
	// be started.
	Dictionary execute_with_pipe(const String &p_path, const PackedStringArray &p_arguments, bool p_blocking) override;
	Error create_process(const String &p_path, const PackedStringArray &p_arguments, ProcessID *r_child_id,
			bool p_open_console) override;
	Error create_instance(const PackedStringArray &p_arguments, ProcessID *r_child_id) override;
	Error kill(ProcessID p_pid) override;

	Error shell_open(const String &p_uri) override;
	Error shell_show_in_file_manager(const String &p_path, bool p_open_folder) override;
	Error move_to_trash(const String &p_path) override;

	Error open_dynamic_library(const String &p_path, void *&r_handle) override;
	Error close_dynamic_library(void *p_handle) override;
	Error get_dynamic_library_symbol_handle(void *p_handle, const String &p_name, void *&r_symbol) override;
};
