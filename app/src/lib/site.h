#pragma once
// The hosts the app belongs to: the site, its subdomains and the payment provider's domain.
#include <string>
#include <string_view>

// The host of the built-in site URL as the parser gives it, or "" when it has none.
const std::string& site_host();

// True for the site's host or a name ending with "." + the site's host (exact bytes).
bool is_site_url(std::string_view host);

// `host` is `domain` or ends with "." + `domain` (exact bytes; a leading "." counts as a
// subdomain, as the parser leaves it).
bool is_same_or_subdomain(std::string_view host, std::string_view domain);

// The payment provider's domain or one of its subdomains.
bool is_payment_host(std::string_view host);
