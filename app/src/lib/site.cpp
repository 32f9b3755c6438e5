/*
 * Matches hosts byte by byte against the configured site and payment domain; the site's host is
 * parsed once, on first use.
 */
#include "lib/site.h"

#include "config.h"
#include "lib/url.h"

bool is_same_or_subdomain(std::string_view host, std::string_view domain) {
  // For "a.test", "x.a.test" matches but "xa.test" does not, as the byte before the suffix is "x".
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool is_payment_host(std::string_view host) { return is_same_or_subdomain(host, config::payment_host); }

const std::string& site_host() {
  // Never destroyed: install workers may still ask while the process exits.
  static const std::string* host = [] {
    auto site = parse_url(config::site_url);
    return new std::string(site && site->host ? *site->host : std::string());
  }();
  return *host;
}

bool is_site_url(std::string_view host) {
  const std::string& site = site_host();
  // An empty site would otherwise match any host that ends in a dot.
  if (site.empty()) return host.empty();
  return is_same_or_subdomain(host, site);
}
