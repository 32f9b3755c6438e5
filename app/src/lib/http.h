#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

struct HttpReply {
  uint16_t status = 0;              // final status, always below 400
  std::optional<std::string> etag;  // first usable ETag of the final answer
  std::string body;                 // decoded body
};

// One blocking GET with the app's User-Agent, an optional bearer token and If-None-Match tag,
// and an overall limit of `limit_seconds`. A fresh client per call: no proxy, built-in roots.
Result<HttpReply> http_get(const std::string& url, const std::optional<std::string>& token,
                           const std::optional<std::string>& tag, uint64_t limit_seconds);

// Takes the final answer's body piece by piece as it arrives; an error stops the transfer and
// is the call's error.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// http_get with the body handed to `sink` as it arrives instead of kept (the reply's body stays
// empty): the same requests, limits, cap and texts, and nothing of the body held in memory.
Result<HttpReply> http_get_to(const std::string& url, const std::optional<std::string>& token,
                              const std::optional<std::string>& tag, uint64_t limit_seconds,
                              const BodySink& sink);

// The settings every client of the app shares, applied to a fresh libcurl easy handle: the
// User-Agent, HTTP/1.1, http(s) only (redirects too), gzip decoding, no proxy, TLS 1.2 at least
// and the built-in roots only.
void apply_client_settings(void* curl_handle);

// The redirect rule every client of the app follows. An answer from 300 to 398 is a redirect
// answer: after max_redirects followed, one more fails the request; otherwise 301, 302, 303,
// 307 and 308 with a Location are followed and any other is the final answer.
inline constexpr int max_redirects = 4;
enum class Next { Final, Follow, TooMany, Failed };
Next classify_answer(long status, bool has_location, int followed);
// The address a Location names, read against the address that answered.
Result<std::string> resolve_location(const std::string& base, const std::string& location);

// libcurl's global set-up, once for the process; before any handle is made.
void init_curl_once();

// PEM text of the roots built into the program (Debian's bundle plus any test CA).
const std::string& builtin_ca_bundle();

// The HTTP client as the program opens it from its private library libwendro-http.so
// (app/src/http_library.cpp): the program itself carries only a forwarder
// (app/src/http_loader.cpp), so that libcurl and its dependencies load at the first transfer.
struct HttpFunctions {
  decltype(&http_get) get;
  decltype(&http_get_to) get_to;
};
inline constexpr const char* http_library = "libwendro-http.so";
inline constexpr const char* http_library_entry = "wendro_http_functions";
using HttpLibraryEntry = const HttpFunctions* (*)();
