/*
 * Reads dotted version texts into three numbers, compares them and formats them for display.
 * parse_version trims the text, splits it at the dots and gives each piece to parse_part; one bad
 * piece refuses the whole text. Comparison and display both go through it, so three-part and
 * four-part spellings of a version count as equal.
 */
#include "lib/version.h"

#include <cstdio>
#include <vector>

#include "config.h"

namespace {

// Length of a Unicode White_Space character at the front of s, or 0.
size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xc2\x85") || is("\xc2\xa0")) return 2;
  if (is("\xe1\x9a\x80") || is("\xe2\x80\xa8") || is("\xe2\x80\xa9") || is("\xe2\x80\xaf") ||
      is("\xe2\x81\x9f") || is("\xe3\x80\x80"))
    return 3;
  if (s.size() >= 3 && s.substr(0, 2) == "\xe2\x80" && (unsigned char)s[2] >= 0x80 &&
      (unsigned char)s[2] <= 0x8a)
    return 3;  // U+2000..U+200A
  return 0;
}

// A suffix counts only when one space character fills it exactly. Without the == n test, the
// two-byte suffix " x" would pass for its leading blank and trim would cut the x.
size_t space_at_back(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_at_front(s)) s.remove_prefix(n);
  while (size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

std::optional<uint64_t> parse_part(std::string_view p) {
  // One leading plus is allowed, so "+2" is 2, while "+" alone leaves nothing and is refused.
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : p) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t d = uint64_t(ch - '0');
    // Tested before multiplying, so v never wraps: after 1844674407370955161 a final 5 still fits
    // and a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string two_digits(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  std::vector<uint64_t> parts;
  for (;;) {
    size_t dot = text.find('.');
    // Without a dot, npos makes this the whole rest. After a trailing dot the rest is empty, which
    // parse_part refuses.
    auto v = parse_part(text.substr(0, dot));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts.size() == 3) return Version{parts[0], parts[1], parts[2]};
  if (parts.size() == 4) return Version{parts[0], parts[1], parts[2] * 100 + parts[3]};
  return std::nullopt;
}

bool is_newer(std::string_view listed, std::string_view current) {
  auto l = parse_version(listed), c = parse_version(current);
  return l && c && *l > *c;
}

std::string version_display_text(std::string_view builtin) {
  auto v = parse_version(builtin);
  // Text that does not parse, or has a first part below 20, comes back exactly as given,
  // untrimmed.
  if (!v || v->a < 20) return std::string(builtin);
  return std::to_string(v->a) + "." + two_digits(v->b) + "." + two_digits(v->c / 100) + "." +
         two_digits(v->c % 100);
}

std::string app_version_text() { return version_display_text(config::version); }
