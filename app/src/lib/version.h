#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Version {
  uint64_t a = 0, b = 0, c = 0;
  auto operator<=>(const Version&) const = default;
};

// Three dotted parts, or four with the last two folded into c (third * 100 + fourth).
std::optional<Version> parse_version(std::string_view text);

// True only when both parse and `listed` is greater.
bool is_newer(std::string_view listed, std::string_view current);

// The display form of `builtin`: 26.11.2208 -> 26.11.22.08 (when a >= 20).
std::string version_display_text(std::string_view builtin);

// The display form of the app's own version.
std::string app_version_text();
