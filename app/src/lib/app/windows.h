#pragma once
// The app's web-view windows.
#include <string>

#include "lib/result.h"
#include "lib/url.h"

namespace shell {
class App;
}

// Shows and focuses the window `label`, or creates it on `address` with the page globals,
// the page script and the navigation guard.
Result<void> open_webview_window(shell::App& app, const std::string& label, const Url& address,
                                 const std::string& title);
// The window `main` on the site.
Result<void> open_main_window(shell::App& app);

// What every window runs at the start of each page in its top frame: the page globals
// WendroApp and __WENDRO_SITE_HOST__, then the page script.
std::string init_script();
