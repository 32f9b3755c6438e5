#include "core/config/project_settings.h"

#include "core/error/error_macros.h"
#include "core/io/file_access.h"
#include "core/io/file_access_pack.h"
#include "core/os/os.h"
#include "core/os/sandbox.h"

namespace {
// Unquotes "..." (with \" \\ \n \t); returns the bare text as it is.
bool unquote(const String &p_text, String &r_value) {
	if (!p_text.begins_with("\"")) {
		r_value = p_text;
		return true;
	}
	std::u32string out;
	const std::u32string &s = p_text.get_data();
	for (size_t i = 1; i < s.size(); i++) {
		if (s[i] == U'"') {
			r_value = String(out);
			// The closing quote has to be the last character: "a" passes, while "a" b ends at
			// index 2 of 5 characters and is rejected.
			return i == s.size() - 1;
		}
		// A backslash takes the next character with it, so \" does not end the text; an unlisted
		// escape such as \q yields just q.
		if (s[i] == U'\\' && i + 1 < s.size()) {
			i++;
			out.push_back(s[i] == U'n' ? U'\n' : s[i] == U't' ? U'\t' : s[i]);
		} else {
			out.push_back(s[i]);
		}
	}
	return false;
}
} // namespace

ProjectSettings *ProjectSettings::get_singleton() {
	static ProjectSettings singleton;
	return &singleton;
}

Error ProjectSettings::_setup(const String &p_project_path, const String &p_main_pack) {
	PackedData *packs = PackedData::get_singleton();
	if (!p_main_pack.is_empty()) {
		// A pack named by the caller has no fallback: if it cannot be added, setup ends here.
		if (packs->add_pack(p_main_pack, true, 0) != OK) {
			return ERR_CANT_OPEN;
		}
		return load_settings_file();
	}
	OS *os = OS::get_singleton();
	if (p_project_path.is_empty()) {
		// No project named: a pack named after the program, beside it or in the working folder.
		String exe = os->get_executable_path();
		String name = exe.get_file();
		String ext = name.get_extension();
		// The extra 1 drops the dot: game.x86_64 has 11 characters and an extension of 6, so 4
		// remain and the pack is game.pck.
		String pack_name = (ext.is_empty() ? name : name.substr(0, name.length() - ext.length() - 1)) + String(".pck");
		for (const String &candidate : { exe.get_base_dir().path_join(pack_name), os->get_cwd().path_join(pack_name) }) {
			// A candidate that exists but cannot be added is passed over like a missing one; after
			// both, the working folder itself is the project.
			if (FileAccess::exists(candidate) && packs->add_pack(candidate, true, 0) == OK) {
				return load_settings_file();
			}
		}
	}
	String folder = p_project_path.is_empty() ? String(".") : p_project_path;
	if (folder.is_relative_path()) {
		folder = os->get_cwd().path_join(folder);
	}
	// Set on the folder route only, which keeps it empty for a pack.
	resource_path = sandbox_normalize_path(folder);
	return load_settings_file();
}

Error ProjectSettings::load_settings_file() {
	Error err;
	std::string text = FileAccess::get_file_as_bytes("res://project.cfg", &err);
	if (err != OK) {
		return err;
	}
	int line = 0;
	err = parse(text, &line);
	if (err != OK) {
		ERR_PRINT(String("res://project.cfg:") + String::num_int64(line) + String(": not a setting."));
	}
	return err;
}

// Adds to the map without clearing it: a repeated key takes its last value, and lines before a
// malformed one stay stored.
Error ProjectSettings::parse(const std::string &p_text, int *r_error_line) {
	String section;
	int number = 0;
	for (const String &raw : String(p_text).split("\n")) {
		// Counted before blank and comment lines are skipped, so the number matches the file, from
		// 1.
		number++;
		String line = raw.strip_edges();
		if (line.is_empty() || line.begins_with("#") || line.begins_with(";")) {
			continue;
		}
		if (line.begins_with("[") && line.ends_with("]")) {
			section = line.substr(1, line.length() - 2).strip_edges();
			continue;
		}
		std::vector<String> parts = line.split("=");
		String key = parts[0].strip_edges();
		if (parts.size() < 2 || key.is_empty()) {
			if (r_error_line) {
				*r_error_line = number;
			}
			return ERR_PARSE_ERROR;
		}
		// Cut from the line, not from parts[1], so that later equal signs survive: a=b=c gives key
		// a and value b=c. The length is that of the unstripped key.
		String value = line.substr(parts[0].length() + 1).strip_edges();
		settings[section.is_empty() ? key : section.path_join(key)] = value;
	}
	return OK;
}

String ProjectSettings::get_setting(const String &p_key, const String &p_default) const {
	auto it = settings.find(p_key);
	if (it == settings.end()) {
		return p_default;
	}
	String value;
	// Text that is not one whole quoted string, such as a list, comes back raw.
	return unquote(it->second, value) ? value : it->second;
}

bool ProjectSettings::get_bool(const String &p_key, bool p_default) const {
	String value = get_setting(p_key).to_lower();
	if (value == String("true") || value == String("1")) {
		return true;
	}
	if (value == String("false") || value == String("0")) {
		return false;
	}
	// Any other word, and a missing key, gives the default.
	return p_default;
}

PackedStringArray ProjectSettings::get_list(const String &p_key) const {
	PackedStringArray list;
	auto it = settings.find(p_key);
	if (it == settings.end()) {
		return list;
	}
	String text = it->second;
	// The brackets are optional: a, b is a list of two as well.
	if (text.begins_with("[") && text.ends_with("]")) {
		text = text.substr(1, text.length() - 2);
	}
	// Split on commas outside quotes.
	std::u32string item;
	bool quoted = false;
	auto flush = [&]() {
		String value, entry = String(item).strip_edges();
		// Drops empty entries, so a trailing comma adds nothing, but a quoted "" still adds an
		// empty string.
		if (!entry.is_empty()) {
			list.push_back(unquote(entry, value) ? value : entry);
		}
		item.clear();
	};
	const std::u32string &s = text.get_data();
	for (size_t i = 0; i < s.size(); i++) {
		// Copies the escape undecoded for unquote to resolve, and steps over its second character
		// so that \" does not flip the quoted state.
		if (s[i] == U'\\' && quoted && i + 1 < s.size()) {
			item.push_back(s[i]);
			item.push_back(s[++i]);
			continue;
		}
		if (s[i] == U'"') {
			quoted = !quoted;
		}
		if (s[i] == U',' && !quoted) {
			flush();
		} else {
			item.push_back(s[i]);
		}
	}
	// The last entry has no comma behind it to flush it.
	flush();
	return list;
}

bool ProjectSettings::load_resource_pack(const String &p_pack, bool p_replace_files, int p_offset) {
	if (sandbox_refuse_if_on("ProjectSettings.load_resource_pack (other packs)")) {
		return false;
	}
	// A negative offset becomes 0 before the cast, which would otherwise wrap it to a huge
	// unsigned number.
	return PackedData::get_singleton()->add_pack(p_pack, p_replace_files, p_offset < 0 ? 0 : uint64_t(p_offset)) == OK;
}
