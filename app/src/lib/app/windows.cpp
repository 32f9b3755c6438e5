/*
 * Opens the app's windows and builds the script each one starts with. The site's host is filled
 * into the page script twice over, as a quoted literal and as a pattern, and every new window gets
 * that script and the navigation guard.
 */
#include "lib/app/windows.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lib/app/navigation.h"
#include "config.h"
#include "lib/site.h"
#include "lib/version.h"
#include "page_assets.h"
#include "shell/shell.h"

namespace {

// The search resumes behind the inserted value, so a value that contains the token cannot loop
// forever.
void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

// The host as a regular expression that matches it literally.
std::string regex_literal(const std::string& host) {
  std::string out;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string init_script() {
  std::string host = site_host();
  std::string host_json = nlohmann::json(host).dump();
  std::string page = page_assets::page_script;
  replace_all(page, "@SITE_HOST_PATTERN@", regex_literal(host));
  replace_all(page, "@SITE_HOST@", host_json);
  // No semicolon follows the host here: the page script's own text must begin with one to end this
  // statement.
  return "window.WendroApp = Object.freeze({ platform: 'linux', version: '" + app_version_text() +
         "' });\n" + "window.__WENDRO_SITE_HOST__ = " + host_json + page;
}

Result<void> open_webview_window(shell::App& app, const std::string& label, const Url& address,
                                 const std::string& title) {
  // A window that already exists keeps its page; the address and title passed in are then unused.
  if (app.show_window(label)) return {};
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = address.href;
  spec.title = title;
  spec.width = 1280;
  spec.height = 820;
  spec.min_size = {{400, 600}};
  spec.init_scripts = {init_script()};
  spec.on_navigation = navigation_guard;
  return app.create_window(std::move(spec));
}

Result<void> open_main_window(shell::App& app) {
  auto site = parse_url(config::site_url);
  if (!site) {
    std::fputs("SITE is a URL\n", stderr);
    std::exit(101);
  }
  return open_webview_window(app, "main", *site, "Wendro");
}
