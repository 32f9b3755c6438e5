#include "main/main.h"

#include "core/config/project_settings.h"
#include "core/error/error_macros.h"
#include "core/extension/gdextension_manager.h"
#include "core/io/dir_access.h"
#include "core/io/file_access.h"
#include "core/io/ip.h"
#include "core/os/os.h"
#include "core/os/sandbox.h"
#include "core/string/print_string.h"
#include "core/version.h"
#include "modules/gcs/gcs_script.h"

#include <memory>

namespace {
std::unique_ptr<IP> ip;
std::unique_ptr<GcsScript> script;

const char *const NO_GAME_FOLDER =
		"This is Wendro's sandboxed Godot: --wendro-user-dir must name the game's own (existing) folder.";

void print_help() {
	print_line(String("gamecell " GAMECELL_VERSION " - runs a game confined to its own folder, its pack and its site.\n"
					  "Usage: gamecell [options] [-- game arguments]\n"
					  "\n"
					  "Options:\n"
					  "  -h, --help                  Show this help and exit.\n"
					  "  --version                   Show the version and exit.\n"
					  "  --path <folder>             Run the project in <folder>.\n"
					  "  --main-pack <file>          Run the project in the pack <file>.\n"
					  "  --wendro-user-dir <folder>  The game's own folder (required): its user data and working folder.\n"
					  "  --wendro-allow-host <host>  A host name the game may reach (repeatable)."));
}

// The engine's log file, when the project keeps file logging on. It opens after the switch-on, so
// it lands inside the game folder.
void open_log_file() {
	ProjectSettings *settings = ProjectSettings::get_singleton();
	if (!settings->get_bool("debug/file_logging/enable_file_logging", true)) {
		return;
	}
	String path = settings->get_setting("debug/file_logging/log_path", "user://logs/godot.log");
	std::shared_ptr<DirAccess> dir = DirAccess::create_for_path(path);
	dir->make_dir_recursive(path.get_base_dir());
	std::shared_ptr<FileAccess> log = FileAccess::open(path, FileAccess::WRITE_READ);
	if (!log) {
		return;
	}
	add_logger([log](const std::string &p_line, bool) {
		log->store_string(p_line + "\n");
	});
}
} // namespace

Error Main::setup(int p_argc, char *p_argv[]) {
	ip = std::make_unique<IP>();
	OS *os = OS::get_singleton();

	PackedStringArray args;
	for (int i = 0; i < p_argc; i++) {
		args.push_back(String(p_argv[i]).strip_edges().replace("%20", " "));
	}

	PackedStringArray main_args, user_args;
	String main_pack, project_path, user_dir;
	for (size_t i = 0; i < args.size(); i++) {
		const String &arg = args[i];
		bool has_value = i + 1 < args.size();
		if (arg == String("--") || arg == String("++")) {
			user_args.assign(args.begin() + long(i) + 1, args.end());
			break;
		}
		main_args.push_back(arg);
		if (arg == String("-h") || arg == String("--help")) {
			print_help();
			return ERR_HELP;
		} else if (arg == String("--version")) {
			print_line(GAMECELL_VERSION);
			return ERR_HELP;
		} else if (arg == String("--path")) {
			if (!has_value) {
				print_line("Missing relative or absolute path, aborting.");
				return ERR_INVALID_PARAMETER;
			}
			project_path = args[++i];
			main_args.push_back(project_path);
		} else if (arg == String("--wendro-user-dir")) {
			if (!has_value) {
				print_line("Missing folder for --wendro-user-dir, aborting.");
				return ERR_INVALID_PARAMETER;
			}
			user_dir = args[++i];
			sandbox_set_root(user_dir);
			main_args.push_back(user_dir);
		} else if (arg == String("--wendro-allow-host")) {
			if (!has_value) {
				print_line("Missing host for --wendro-allow-host, aborting.");
				return ERR_INVALID_PARAMETER;
			}
			sandbox_allow_host(args[++i]);
			main_args.push_back(args[i]);
		} else if (arg == String("--main-pack")) {
			if (!has_value) {
				print_line("Missing path to main pack file, aborting.");
				return ERR_INVALID_PARAMETER;
			}
			main_pack = args[++i];
			main_args.push_back(main_pack);
		}
		// Anything else is left to the game, which may not read it while sandboxed.
	}
	os->set_cmdline(main_args, user_args);

	// Relative paths are taken against the folder gamecell started in, before anything can change
	// it: a relative game folder would otherwise admit paths around it once the working folder moves.
	String cwd = os->get_cwd();
	if (!main_pack.is_empty() && main_pack.is_relative_path()) {
		main_pack = cwd.path_join(main_pack).simplify_path();
	}
	// The value as given, not its normalised form: "." or "save/.." name a folder too.
	if (!user_dir.is_empty() && user_dir.is_relative_path()) {
		sandbox_set_root(cwd.path_join(user_dir));
	}

	ProjectSettings *settings = ProjectSettings::get_singleton();
	if (settings->_setup(project_path, main_pack) != OK) {
		String shown = !main_pack.is_empty() ? main_pack : (project_path.is_empty() ? String(".") : project_path);
		print_error(String("Error: Couldn't load project data at path \"") + shown + String("\". Is the .pck file missing?"));
		return ERR_INVALID_PARAMETER;
	}
	set_print_error_enabled(!settings->get_bool("application/run/disable_stderr", false));

	// The switch-on: from here to the end of the process the game is confined. A root still
	// relative here (the starting folder could not be read) would follow the working folder into
	// itself, and the paths joined to it would climb out.
	String root = sandbox_get_root();
	if (root.is_empty() || root.is_relative_path() || !DirAccess::dir_exists_absolute(root)) {
		print_line(NO_GAME_FOLDER);
		return ERR_INVALID_PARAMETER;
	}
	sandbox_set_pack_path(main_pack);
	if (os->set_cwd(root) != OK) {
		print_line(NO_GAME_FOLDER);
		return ERR_INVALID_PARAMETER;
	}
	sandbox_on.store(true, std::memory_order_release);

	open_log_file();
	GDExtensionManager::get_singleton()->load_extensions();
	return OK;
}

bool Main::start() {
	script = std::make_unique<GcsScript>();
	if (script->load("res://main.gcs") != OK) {
		OS::get_singleton()->set_exit_code(1);
		return false;
	}
	return true;
}

bool Main::iteration() {
	return !script->step();
}

void Main::cleanup() {
	OS *os = OS::get_singleton();
	if (script && script->has_quit()) {
		os->set_exit_code(script->get_exit_code());
	}
	script.reset();
	if (os->is_restart_on_exit_set()) {
		OS::ProcessID pid;
		os->create_instance(os->get_restart_on_exit_arguments(), &pid);
	}
	GDExtensionManager::get_singleton()->unload_extensions();
	ip.reset(); // joins the resolver thread before the sandbox's sets go away at exit
	remove_loggers();
}
