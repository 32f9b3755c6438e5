/*
 * Gathers the build settings, the embedded start page and the drawn icon into one shell context,
 * and grants the commands to the site and the local pages. If either address pattern fails to
 * parse, the caller gets that error and no context.
 */
#include "lib/app/app_context.h"

#include <nlohmann/json.hpp>

#include "lib/app/app_icon.h"
#include "lib/app/commands.h"
#include "config.h"
#include "lib/http.h"
#include "lib/site.h"
#include "page_assets.h"

shell::Icon app_icon() { return {32, 32, draw_app_icon(32)}; }

Result<shell::Context> make_context() {
  shell::Context c;
  c.identifier = config::app_id;
  c.product_name = config::product_name;
  c.version = config::version;

  std::string index = page_assets::index_html;
  // dump() yields a quoted and escaped string that the page's script can use as it is. The page
  // must contain the placeholder, or replace throws.
  index.replace(index.find("@SITE@"), 6, nlohmann::json(config::site_url).dump());
  c.local_pages["/index.html"] = {"text/html; charset=utf-8", std::move(index)};
  c.default_icon = app_icon();

  // The twelve commands, for the window `main` only: the site, its subdomains (https, default
  // port) and the shell's own local pages.
  shell::Grant grant;
  grant.commands = command_names();
  grant.windows = {"main"};
  grant.local_pages = true;
  TRY_ASSIGN(site, shell::parse_url_pattern("https://" + site_host() + "/*"));
  TRY_ASSIGN(subdomains, shell::parse_url_pattern("https://*." + site_host() + "/*"));
  grant.urls = {site, subdomains};
  c.grants = {std::move(grant)};

  if (config::web_views_trust_builtin_roots) c.extra_roots_pem = builtin_ca_bundle();
  return c;
}
