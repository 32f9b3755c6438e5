#pragma once
// Which addresses the app's windows may show.
#include <string>

#include "lib/url.h"

// The site and its subdomains, the payment provider's domain and the window shell's own pages
// (http or https, any port); data:, blob: and about: addresses.
bool navigation_allowed(const Url& url);

// The navigation hook of every window: true lets the navigation proceed; a refused address is
// handed to the desktop's default handler and the window keeps its page.
bool navigation_guard(const std::string& url);
