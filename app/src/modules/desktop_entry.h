#pragma once
// The module's entry in the user's applications menu.
#include <string>
#include <string_view>

#include "lib/result.h"
#include "modules/records.h"

// <parent of the data folder>/applications/<app id>.<id>.desktop; `id` is trusted.
Result<std::string> desktop_entry_path(const std::string& id);

// The record's name with every CR and LF turned into a blank (the menu message's form).
std::string one_line_name(const std::string& name);

// The entry's nine lines, each value escaped so that no byte of the name or the paths
// can add a line, a key, a field code or an argument.
std::string desktop_entry_text(const Installed& record, const std::string& program,
                               const std::string& icon);

// Writes the entry (refreshing the AppImage copy first when APPIMAGE is set), lets the
// desktop re-read its database, and returns "<name> is in your applications menu.".
Result<std::string> write_desktop_entry(const Installed& record, const std::string& module_folder);

// Equal as paths: repeated slashes, a trailing slash and non-leading "." parts do not count.
bool same_path(std::string_view a, std::string_view b);
