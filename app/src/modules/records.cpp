#include "modules/records.h"

// Placeholder; the strict reader follows.
Result<InstallRequest> install_request_from_json(std::string_view) { return fail("not yet"); }
Result<InstallRequest> install_request_from_value(const nlohmann::json&) { return fail("not yet"); }
Result<Installed> installed_from_json(std::string_view) { return fail("not yet"); }
std::string serialize_installed(const Installed&) { return "{}"; }
