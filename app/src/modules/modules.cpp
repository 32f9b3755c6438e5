/*
 * Answers the module calls without touching a folder, a record or a window. Listing succeeds with
 * an empty array; the other calls return an error for the caller to pass on.
 */
#include "modules/modules.h"

// Placeholders until the module store lands.
Result<std::string> module_folder(const std::string&) { return fail("modules are not available yet"); }
// The id is put in the message: "my.app is not installed".
Result<Installed> read_module_json(const std::string& id) { return fail(id + " is not installed"); }
Result<void> write_module_json(const Installed&) { return fail("modules are not available yet"); }
Result<nlohmann::json> list_modules() { return nlohmann::json::array(); }
Result<nlohmann::json> remove_module(const std::string&) { return fail("modules are not available yet"); }
Result<nlohmann::json> install_from_request(const InstallRequest&) {
  return fail("modules are not available yet");
}
Result<void> launch_game(const std::string&) { return fail("modules are not available yet"); }
Result<void> open_module_by_id(shell::App&, const std::string&) {
  return fail("modules are not available yet");
}
