/*
 * Judges an address by its scheme and, for http and https, by its host; the guard hands whatever
 * is refused or cannot be parsed to the desktop.
 */
#include "lib/app/navigation.h"

#include "lib/site.h"
#include "shell/shell.h"

bool navigation_allowed(const Url& url) {
  const std::string& scheme = url.scheme;
  if (scheme.empty()) return false;
  // These pass on the scheme alone, whatever follows it.
  if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == shell::local_scheme)
    return true;
  if (scheme != "http" && scheme != "https") return false;
  if (!url.host) return true;
  const std::string& host = *url.host;
  return is_site_url(host) || is_payment_host(host) || host == shell::local_asset_host;
}

bool navigation_guard(const std::string& url) {
  auto parsed = parse_url(url);
  if (parsed && navigation_allowed(*parsed)) return true;
  (void)shell::open_url(url);  // a refused address that nothing can open is dropped
  return false;
}
