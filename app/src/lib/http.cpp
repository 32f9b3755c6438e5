#include "lib/http.h"

// Placeholder until the client lands.
Result<HttpReply> http_get(const std::string&, const std::optional<std::string>&,
                           const std::optional<std::string>&, uint64_t) {
  return fail("HTTP is not available yet");
}
const std::string& builtin_ca_bundle() {
  static const std::string none;
  return none;
}
