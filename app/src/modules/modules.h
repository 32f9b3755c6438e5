#pragma once
// The module store and game launcher: bodies of the module commands and command-line modes.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "modules/records.h"

namespace shell {
class App;
}

// <data folder>/modules/<id>, after the module-id rule. Touches no file.
Result<std::string> module_folder(const std::string& id);
Result<Installed> read_module_json(const std::string& id);
Result<void> write_module_json(const Installed& record);
// installed_modules: [{id, kind, name, version}, ...]
Result<nlohmann::json> list_modules();
// uninstall_module / --uninstall: {"ok": true}
Result<nlohmann::json> remove_module(const std::string& id);
// install_module / --install-json: {"message": ..., "ok": true}
Result<nlohmann::json> install_from_request(const InstallRequest& request);
// Refreshes the pack and starts gamecell; never waits for it.
Result<void> launch_game(const std::string& id);
// A game starts in gamecell; any other module opens in its module window.
Result<void> open_module_by_id(shell::App& app, const std::string& id);
