#include "app/app_context.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "config.h"
#include "lib/http.h"
#include "lib/url.h"
#include "page_assets.h"

namespace {

struct Point {
  double x, y;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double segment_distance(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return distance(p, {a.x + t * dx, a.y + t * dy});
}

}  // namespace

shell::Icon app_icon() {
  // A nearly black rounded square; in light green a dot at the lower left, joined by a thin
  // line to a ring with a centre dot at the upper right.
  constexpr int size = 32, samples = 4;
  const Point dot{9.5, 22.5}, ring{21.5, 10.5};
  const unsigned char back[3] = {0x14, 0x17, 0x1a}, green[3] = {0x8c, 0xe9, 0x9a};
  shell::Icon icon{size, size, std::string(size * size * 4, '\0')};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0, lit = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          Point p{x + (sx + 0.5) / samples, y + (sy + 0.5) / samples};
          // Rounded square: 1 px margin, corner radius 7.
          Point corner{std::clamp(p.x, 8.0, 24.0), std::clamp(p.y, 8.0, 24.0)};
          if (distance(p, corner) > 7.0) continue;
          ++inside;
          double r = distance(p, ring);
          bool on = distance(p, dot) <= 3.2 || (r >= 3.6 && r <= 5.4) || r <= 1.6 ||
                    (segment_distance(p, dot, ring) <= 0.7 && r >= 5.4 && distance(p, dot) >= 3.2);
          lit += on;
        }
      }
      unsigned char* px = reinterpret_cast<unsigned char*>(&icon.rgba[(y * size + x) * 4]);
      double share = inside ? double(lit) / inside : 0;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(std::lround(back[c] + share * (green[c] - back[c])));
      px[3] = static_cast<unsigned char>(std::lround(255.0 * inside / (samples * samples)));
    }
  }
  return icon;
}

Result<shell::Context> make_context() {
  shell::Context c;
  c.identifier = config::app_id;
  c.product_name = config::product_name;
  c.version = config::version;

  std::string index = page_assets::index_html;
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
