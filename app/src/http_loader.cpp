// The program's own http_get: it forwards to the HTTP client library, opened at the first call.
// Only the program is built with this file; every other target links the client itself.
#include "lib/http.h"
#include "lib/private_library.h"

namespace {

Result<const HttpFunctions*> functions() {
  static const Result<const HttpFunctions*> loaded = []() -> Result<const HttpFunctions*> {
    TRY_ASSIGN(entry, private_symbol(http_library, http_library_entry));
    return reinterpret_cast<HttpLibraryEntry>(entry)();
  }();
  return loaded;
}

}  // namespace

Result<HttpReply> http_get(const std::string& url, const std::optional<std::string>& token,
                           const std::optional<std::string>& tag, uint64_t limit_seconds) {
  TRY_ASSIGN(client, functions());
  return client->get(url, token, tag, limit_seconds);
}

Result<HttpReply> http_get_to(const std::string& url, const std::optional<std::string>& token,
                              const std::optional<std::string>& tag, uint64_t limit_seconds,
                              const BodySink& sink) {
  TRY_ASSIGN(client, functions());
  return client->get_to(url, token, tag, limit_seconds, sink);
}
