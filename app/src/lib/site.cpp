#include "lib/site.h"

#include "config.h"

bool is_same_or_subdomain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool is_payment_host(std::string_view host) { return is_same_or_subdomain(host, config::payment_host); }
