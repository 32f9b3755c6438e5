#include "lib/url.h"

// Placeholder until the parser lands.
std::string Url::origin() const { return "null"; }
Result<Url> parse_url(std::string_view) { return fail("URL parsing is not available yet"); }
std::string site_host() { return ""; }
bool is_site_url(std::string_view) { return false; }
