#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

// What the site sends to install a module.
struct InstallRequest {
  std::string id, name, kind, version, site, url, start, icon, token;
  std::optional<std::string> pack;  // present (even empty) with kind "game" makes a game
};

// What the app keeps about an installed module (module.json).
struct Installed {
  std::string id, name, kind, version, site, url, start, token;
  std::string packVersion;  // ETag of the stored game.pck; empty when none is known
};

Result<InstallRequest> install_request_from_json(std::string_view text);
// The `module` value of an IPC call (object or array form).
Result<InstallRequest> install_request_from_value(const nlohmann::json& value);
Result<Installed> installed_from_json(std::string_view text);

// module.json layout: pretty-printed, two-space indent, field order, no final newline.
std::string serialize_installed(const Installed& record);
