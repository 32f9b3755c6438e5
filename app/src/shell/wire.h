#pragma once
// What the UI process and the web extension say to each other about a page's call: the
// message names and GVariant types, shared by both sides. The web extension includes this and
// nothing else of the shell.
#include <glib.h>

#include <string>
#include <string_view>

namespace shell::wire {

// A message's name and the GVariant type of its parameters.
struct Message {
  const char* name;
  const char* type;
};

// The page's call, web process to UI process: (origin, command, JSON arguments, headers,
// whether a raw body was sent, the raw body); built with the body as a GVariant of its own.
inline constexpr Message invoke{"shell.invoke", "(sssa{ss}bay)"};
inline constexpr const char* invoke_format = "(sssa{ss}b@ay)";

// A document's first call asks which commands its window and origin are granted: (origin),
// answered with (names).
inline constexpr Message grants{"shell.grants", "(s)"};
inline constexpr Message granted{"grants", "(as)"};

// A call's reply: the value as JSON text, raw bytes, or the rejection text.
inline constexpr Message reply_json{"json", "(s)"};
inline constexpr Message reply_bytes{"bytes", "(ay)"};
// Raw bytes whose tail is an open file passed with the message (its one file descriptor): (the
// first bytes, how many bytes of the file follow them, from the file's start).
inline constexpr Message reply_file_bytes{"file-bytes", "(ayt)"};
inline constexpr Message reply_error{"error", "(s)"};

// Whether a message named `name` with `params` is `m`.
inline bool is(const Message& m, const char* name, GVariant* params) {
  return params && g_strcmp0(name, m.name) == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE(m.type));
}

// Text as a GVariant string must be: UTF-8, each invalid byte (a NUL included) made U+FFFD.
inline std::string valid_text(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace shell::wire
