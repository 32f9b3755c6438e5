// The external opener: web, mail and phone addresses go to the desktop's default handler.
#include "shell/runtime.h"

namespace shell {

bool detail::openable(const std::string& url) {
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  std::string s = scheme;
  for (char& c : s) c = char(g_ascii_tolower(c));
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

Result<void> open_url(const std::string& url) {
  if (!detail::openable(url)) return fail("refusing to open " + url + ": not a web, mail or phone address");
  // The address travels as a single argument with no command shell in between. Nothing waits for
  // the program, so success means only that it was started.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                     nullptr, nullptr, &error))
    return fail(error->message);
  return {};
}

}  // namespace shell
