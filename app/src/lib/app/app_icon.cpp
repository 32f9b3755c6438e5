#include "lib/app/app_icon.h"

#include <algorithm>
#include <cmath>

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

std::string draw_app_icon(int size) {
  // The shapes are laid out on a 32-unit grid and sampled 4 x 4 times per pixel at the size
  // asked for. The joining line keeps about 1.4 px at 32 and grows slower than the rest, so it
  // stays thin on the large icons instead of becoming a bar.
  constexpr int samples = 4;
  const double scale = size / 32.0;
  const double line = 0.7 / std::pow(scale, 0.25);
  const Point dot{9.5, 22.5}, ring{21.5, 10.5};
  const unsigned char back[3] = {0x14, 0x17, 0x1a}, green[3] = {0x8c, 0xe9, 0x9a};
  std::string rgba(size_t(size) * size * 4, '\0');
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0, lit = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          Point p{(x + (sx + 0.5) / samples) / scale, (y + (sy + 0.5) / samples) / scale};
          // Rounded square: 1 unit margin, corner radius 7.
          Point corner{std::clamp(p.x, 8.0, 24.0), std::clamp(p.y, 8.0, 24.0)};
          if (distance(p, corner) > 7.0) continue;
          ++inside;
          double r = distance(p, ring);
          bool on = distance(p, dot) <= 3.2 || (r >= 3.6 && r <= 5.4) || r <= 1.6 ||
                    (segment_distance(p, dot, ring) <= line && r >= 5.4 && distance(p, dot) >= 3.2);
          lit += on;
        }
      }
      unsigned char* px = reinterpret_cast<unsigned char*>(&rgba[(size_t(y) * size + x) * 4]);
      double share = inside ? double(lit) / inside : 0;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(std::lround(back[c] + share * (green[c] - back[c])));
      px[3] = static_cast<unsigned char>(std::lround(255.0 * inside / (samples * samples)));
    }
  }
  return rgba;
}
