/*
 * Keeps the engine-wide OS pointer, the command line and the restart request, and works out the
 * folder for user data from the sandbox root or the project settings.
 */
#include "core/os/os.h"

#include "core/config/project_settings.h"
#include "core/os/sandbox.h"

namespace {
OS *singleton = nullptr;
}

OS::OS() {
	singleton = this;
}

OS::~OS() {
	singleton = nullptr;
}

OS *OS::get_singleton() {
	return singleton;
}

void OS::set_cmdline(const PackedStringArray &p_args, const PackedStringArray &p_user_args) {
	cmdline_args = p_args;
	cmdline_user_args = p_user_args;
}

void OS::set_restart_on_exit(bool p_restart, const PackedStringArray &p_args) {
	restart_on_exit = p_restart;
	restart_args = p_args;
}

String OS::get_user_data_dir() const {
	String root = sandbox_get_root();
	if (!root.is_empty()) {
		return root;
	}
	ProjectSettings *settings = ProjectSettings::get_singleton();
	String name = settings->get_setting("application/config/name").strip_edges();
	String data = get_data_path();
	// A blank custom name falls back to the project name: with data folder /d and project Foo, the
	// custom branch gives /d/Foo, and the ordinary one /d/godot/app_userdata/Foo.
	if (settings->get_bool("application/config/use_custom_user_dir", false)) {
		String custom = settings->get_setting("application/config/custom_user_dir_name").strip_edges();
		return data.path_join(custom.is_empty() ? (name.is_empty() ? String("[unnamed project]") : name) : custom);
	}
	return data.path_join("godot/app_userdata").path_join(name.is_empty() ? String("[unnamed project]") : name);
}
