// The shell's own scheme: its local pages at shell://localhost/<path>.
#include "shell/runtime.h"

namespace shell::detail {
namespace {

// Any other address of the scheme (another host or port, an unknown path, an opaque
// "shell:<text>") gets a plain 404 that never repeats it.
void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  const Context& c = rt().context;
  static const Asset not_found{"text/plain; charset=utf-8", "Not found\n"};
  const Asset* page = &not_found;
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1) {
    auto it = c.local_pages.find(path);
    if (it != c.local_pages.end()) page = &it->second;
  }
  g_autoptr(GBytes) bytes = g_bytes_new_static(page->bytes.data(), page->bytes.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, gint64(page->bytes.size()));
  if (page == &not_found) webkit_uri_scheme_response_set_status(response, 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void serve_local_pages(WebKitWebContext* web) {
  std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_local_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        scheme.c_str());
}

}  // namespace shell::detail
