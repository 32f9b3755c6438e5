#pragma once
// What the UI process and the web extension say to each other about a page's call: the
// message names and GVariant types, shared by both sides. The web extension includes this and
// nothing else of the shell.
#include <glib.h>

#include <string>
#include <string_view>

namespace shell::wire {

// The page's call, web process to UI process: origin, command, JSON arguments, headers, whether
// a raw body was sent, the raw body.
inline constexpr const char* invoke = "shell.invoke";
inline constexpr const char* invoke_type = "(sssa{ss}bay)";
inline constexpr const char* invoke_build = "(sssa{ss}b@ay)";
inline constexpr const char* invoke_read = "(&s&s&sa{ss}b@ay)";
inline constexpr const char* header_read = "{&s&s}";

// A document's first call asks which commands its window and origin are granted: (origin),
// answered with (names).
inline constexpr const char* grants = "shell.grants";
inline constexpr const char* grants_reply = "grants";
inline constexpr const char* grants_reply_type = "(as)";

// The reply, by its name: the value as JSON text, raw bytes, or the rejection text.
inline constexpr const char* reply_json = "json";
inline constexpr const char* reply_bytes = "bytes";
inline constexpr const char* reply_error = "error";
inline constexpr const char* text_type = "(s)";
inline constexpr const char* bytes_type = "(ay)";

// Text as a GVariant string must be: UTF-8, each invalid byte (a NUL included) made U+FFFD.
inline std::string valid_text(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace shell::wire
