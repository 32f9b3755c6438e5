// The HTTP client library, lib/Wendro/libs/libwendro-http.so: the client on libcurl with the
// built-in roots, opened by the program at its first transfer.
#include "lib/http.h"

extern "C" __attribute__((visibility("default"))) const HttpFunctions* wendro_http_functions() {
  static constexpr HttpFunctions functions{&http_get, &http_get_to};
  return &functions;
}

[[maybe_unused]] constexpr HttpLibraryEntry checked_entry = wendro_http_functions;
