#pragma once
// The self-updater's two commands, on the app's one updater: the site's list, the check
// remembered for the whole run, and the data folder.
#include "lib/app/commands.h"

Result<Reply> app_update_check(const Request& r);
// After a reply that the app will restart, the app ends with status 0 400 ms later.
Result<Reply> app_update_install(const Request& r);
