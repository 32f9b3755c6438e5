/*
 * Loads native extensions and keeps the loaders of those that started, keyed by path. Every route
 * ends in load_extension_via_loader, which checks the sandbox, then opens, initializes and
 * records, in that order. The loader behind the interface decides what opening means: a shared
 * library or a function already in memory. unload_extensions closes the recorded loaders.
 */
#include "core/extension/gdextension_manager.h"

#include "core/config/project_settings.h"
#include "core/error/error_macros.h"
#include "core/io/file_access.h"
#include "core/os/os.h"
#include "core/os/sandbox.h"

namespace {
const char *const KIND_NATIVE = "GDExtension (native code)";

// The operating-system path of a library named by a path of the engine.
String library_os_path(const String &p_path) {
	return FileAccess::create_for_path(p_path)->to_os_path(p_path);
}
} // namespace

bool GDExtensionLibraryLoader::open_library(const String &p_path) {
	String library_path = p_path;
	if (p_path.get_extension() == String("gdextension")) {
		Error err;
		std::string text = FileAccess::get_file_as_bytes(p_path, &err);
		if (err != OK) {
			return false;
		}
		// A local object, so the extension's keys do not mix with the project's settings.
		ProjectSettings config; // the same key=value format as project.cfg
		if (config.parse(text) != OK) {
			return false;
		}
		library_path = config.get_setting("library");
		if (library_path.is_empty()) {
			return false;
		}
		if (library_path.is_relative_path()) {
			library_path = p_path.get_base_dir().path_join(library_path);
		}
		// Without the key, the built-in symbol name stays.
		entry_symbol = config.get_setting("entry_symbol", entry_symbol);
	}
	return OS::get_singleton()->open_dynamic_library(library_os_path(library_path), library) == OK;
}

bool GDExtensionLibraryLoader::initialize() {
	void *symbol = nullptr;
	// Needs an earlier successful open_library; without a library or the symbol, nothing is
	// called.
	if (!library || OS::get_singleton()->get_dynamic_library_symbol_handle(library, entry_symbol, symbol) != OK) {
		return false;
	}
	return reinterpret_cast<GDExtensionInitializationFunction>(symbol)() != 0;
}

void GDExtensionLibraryLoader::close_library() {
	// Without the OS singleton the process is ending, and the loader unmaps the library itself.
	if (library && OS::get_singleton()) {
		OS::get_singleton()->close_dynamic_library(library);
	}
	// Makes a repeated close do nothing, which matters because the destructor closes again after
	// an explicit close.
	library = nullptr;
}

GDExtensionManager *GDExtensionManager::get_singleton() {
	static GDExtensionManager singleton;
	return &singleton;
}

GDExtensionManager::LoadStatus GDExtensionManager::load_extension(const String &p_path) {
	auto loader = std::make_shared<GDExtensionLibraryLoader>();
	if (sandbox_refuse_if_on(KIND_NATIVE)) {
		return LOAD_STATUS_FAILED;
	}
	return load_extension_via_loader(p_path, loader);
}

GDExtensionManager::LoadStatus GDExtensionManager::load_extension_from_function(const String &p_path,
		GDExtensionInitializationFunction p_function) {
	if (sandbox_refuse_if_on(KIND_NATIVE)) {
		return LOAD_STATUS_FAILED;
	}
	return load_extension_via_loader(p_path, std::make_shared<GDExtensionFunctionLoader>(p_function));
}

GDExtensionManager::LoadStatus GDExtensionManager::load_extension_via_loader(const String &p_path,
		const std::shared_ptr<GDExtensionLoader> &p_loader) {
	// Checked here as well, because this method is public and can be called with any loader.
	if (sandbox_refuse_if_on(KIND_NATIVE)) {
		return LOAD_STATUS_FAILED;
	}
	// Compares the path as given, so two spellings of one file count as two extensions.
	if (extensions.count(p_path)) {
		return LOAD_STATUS_ALREADY_LOADED;
	}
	if (!p_loader->open_library(p_path)) {
		return LOAD_STATUS_FAILED;
	}
	if (!p_loader->initialize()) {
		// A failed start is closed and not recorded, so the same path can be tried again later.
		p_loader->close_library();
		return LOAD_STATUS_FAILED;
	}
	extensions[p_path] = p_loader;
	return LOAD_STATUS_OK;
}

void GDExtensionManager::unload_extensions() {
	for (auto &[path, loader] : extensions) {
		// Closes each loader explicitly, as another holder of the shared pointer could keep it
		// alive past the clear.
		loader->close_library();
	}
	extensions.clear();
}

void GDExtensionManager::load_extensions() {
	for (const String &path : ProjectSettings::get_singleton()->get_list("extensions/list")) {
		LoadStatus status = load_extension(path);
		// A path listed twice is no error, and a failed one does not stop the rest.
		if (status != LOAD_STATUS_OK && status != LOAD_STATUS_ALREADY_LOADED) {
			ERR_PRINT(String("Error loading extension: '") + path + String("'."));
		}
	}
}

const char *load_status_name(int p_status) {
	switch (p_status) {
		case GDExtensionManager::LOAD_STATUS_OK:
			return "LOAD_STATUS_OK";
		case GDExtensionManager::LOAD_STATUS_FAILED:
			return "LOAD_STATUS_FAILED";
		case GDExtensionManager::LOAD_STATUS_ALREADY_LOADED:
			return "LOAD_STATUS_ALREADY_LOADED";
		case GDExtensionManager::LOAD_STATUS_NOT_LOADED:
			return "LOAD_STATUS_NOT_LOADED";
		case GDExtensionManager::LOAD_STATUS_NEEDS_RESTART:
			return "LOAD_STATUS_NEEDS_RESTART";
	}
	// Reached by a number outside the enum, since the parameter is a plain int.
	return "LOAD_STATUS_UNKNOWN";
}
