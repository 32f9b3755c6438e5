#pragma once
// The project's settings, read from res://project.cfg:
//   [section]            following keys are "section/key"
//   key=value            a value is a bare word, a "quoted text" or a list ["a", "b"]
//   # or ; begins a comment line
// Written on the main thread during start-up and only read afterwards.

#include "core/error/error_list.h"
#include "core/string/ustring.h"

#include <map>

class ProjectSettings {
public:
	static ProjectSettings *get_singleton();

	// Loads the main pack (or, without one, a pack named after the program, or the project folder)
	// and then res://project.cfg.
	Error _setup(const String &p_project_path, const String &p_main_pack);

	// Empty when the project runs from a pack: res:// then names paths of the pack.
	String get_resource_path() const { return resource_path; }

	String get_setting(const String &p_key, const String &p_default = String()) const;
	bool get_bool(const String &p_key, bool p_default) const;
	PackedStringArray get_list(const String &p_key) const;
	void set_setting(const String &p_key, const String &p_value) { settings[p_key] = p_value; }

	// The script-facing loader of further packs.
	bool load_resource_pack(const String &p_pack, bool p_replace_files = true, int p_offset = 0);

	// Parses the text of a project.cfg; on a malformed line, r_error_line receives its number.
	Error parse(const std::string &p_text, int *r_error_line = nullptr);

private:
	Error load_settings_file();

	String resource_path;
	std::map<String, String> settings;
};
