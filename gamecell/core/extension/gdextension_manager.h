#pragma once
// Native extensions: shared libraries that add code to the engine. A sandboxed game may load none,
// by any route (its project's list, a script, a .gdextension resource).
//
// An extension is a library, or a .gdextension file of key=value lines naming one:
//   library = "libgame.so"        (relative to the .gdextension file's folder)
//   entry_symbol = "my_init"      (default gamecell_extension_init)
// The entry function has the form  extern "C" int entry(void)  and answers nonzero on success.

#include "core/string/ustring.h"

#include <map>
#include <memory>

using GDExtensionInitializationFunction = int (*)();

class GDExtensionLoader {
public:
	virtual ~GDExtensionLoader() = default;
	virtual bool open_library(const String &p_path) = 0;
	virtual bool initialize() = 0;
	virtual void close_library() = 0;
};

// Loads a library (directly or through its .gdextension file) with the dynamic loader.
class GDExtensionLibraryLoader : public GDExtensionLoader {
public:
	~GDExtensionLibraryLoader() override { close_library(); }
	bool open_library(const String &p_path) override;
	bool initialize() override;
	void close_library() override;

private:
	void *library = nullptr;
	String entry_symbol = "gamecell_extension_init";
};

// An extension whose entry function is already in memory.
class GDExtensionFunctionLoader : public GDExtensionLoader {
public:
	explicit GDExtensionFunctionLoader(GDExtensionInitializationFunction p_function) :
			function(p_function) {}
	bool open_library(const String &) override { return function != nullptr; }
	bool initialize() override { return function && function() != 0; }
	void close_library() override {}

private:
	GDExtensionInitializationFunction function;
};

class GDExtensionManager {
public:
	enum LoadStatus {
		LOAD_STATUS_OK = 0,
		LOAD_STATUS_FAILED = 1,
		LOAD_STATUS_ALREADY_LOADED = 2,
		LOAD_STATUS_NOT_LOADED = 3,
		LOAD_STATUS_NEEDS_RESTART = 4,
	};

	static GDExtensionManager *get_singleton();

	LoadStatus load_extension(const String &p_path);
	LoadStatus load_extension_from_function(const String &p_path, GDExtensionInitializationFunction p_function);
	LoadStatus load_extension_via_loader(const String &p_path, const std::shared_ptr<GDExtensionLoader> &p_loader);
	bool is_extension_loaded(const String &p_path) const { return extensions.count(p_path) != 0; }

	// The start-up load of the project's extension list (setting extensions/list).
	void load_extensions();
	// At shut-down, while the OS singleton still stands.
	void unload_extensions();

private:
	std::map<String, std::shared_ptr<GDExtensionLoader>> extensions;
};

const char *load_status_name(int p_status);
