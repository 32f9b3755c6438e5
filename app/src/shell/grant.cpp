// Grants: which window and calling origin may call which command.
#include <algorithm>
#include <charconv>

#include "lib/site.h"
#include "shell/shell.h"

namespace shell {
namespace {

// No value marks a scheme that grants do not support. parse_url_pattern refuses such a pattern,
// which is why `matches` may dereference the result for a pattern's scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// The whole text must be a number up to 65535: "8080" gives 8080, while "", "80a" and "65536" give
// none.
std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
    return std::nullopt;
  return uint16_t(value);
}

struct Origin {
  std::string_view scheme, host;
  std::optional<uint16_t> port;
};

// A serialized tuple origin, "scheme://host[:port]"; "null" and anything else is none.
std::optional<Origin> split_origin(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Origin o{origin.substr(0, sep), origin.substr(sep + 3), std::nullopt};
  auto bracket = o.host.rfind(']');
  auto colon = o.host.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    o.port = parse_port(o.host.substr(colon + 1));
    if (!o.port) return std::nullopt;
    o.host = o.host.substr(0, colon);
  }
  if (o.host.empty() || o.host.find('/') != std::string_view::npos) return std::nullopt;
  return o;
}

bool matches(const UrlPattern& p, const Origin& o) {
  if (o.scheme != p.scheme) return false;
  if (o.port.value_or(*default_port(p.scheme)) != p.port.value_or(*default_port(p.scheme)))
    return false;
  if (!p.subdomains) return o.host == p.host;
  // A subdomain has a label of its own: "x." + the host, not the host or "." + the host.
  return o.host.size() > p.host.size() + 1 && is_same_or_subdomain(o.host, p.host);
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<UrlPattern> parse_url_pattern(std::string_view pattern) {
  auto bad = [&] { return fail("not a URL pattern: " + std::string(pattern)); };
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return bad();
  UrlPattern p;
  p.scheme = std::string(pattern.substr(0, sep));
  if (!default_port(p.scheme)) return bad();
  std::string_view rest = pattern.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/*") return bad();
  std::string_view host = rest.substr(0, slash);
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']') == host.npos) {
    p.port = parse_port(host.substr(colon + 1));
    if (!p.port) return bad();
    host = host.substr(0, colon);
  }
  // The leading "*." is cut off before the next check, which then refuses a '*' anywhere else in
  // the host.
  if (host.starts_with("*.")) {
    p.subdomains = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find_first_of("*/?#@ ") != std::string_view::npos) return bad();
  for (char c : host)
    if (c >= 'A' && c <= 'Z') return bad();  // origins are lower case; this would never match
  p.host = std::string(host);
  return p;
}

// One grant must list the command and the window and also admit the origin; parts of different
// grants are not combined. Names are compared exactly, and an empty list admits nothing.
bool granted(const std::vector<Grant>& grants, std::string_view command, std::string_view window,
             std::string_view origin) {
  auto parsed = split_origin(origin);
  for (const Grant& g : grants) {
    if (!listed(g.commands, command) || !listed(g.windows, window)) continue;
    if (g.local_pages && origin == local_origin) return true;
    if (parsed && std::any_of(g.urls.begin(), g.urls.end(),
                              [&](const UrlPattern& p) { return matches(p, *parsed); }))
      return true;
  }
  return false;
}

}  // namespace shell
