// The settings every HTTP client of the app starts from.
#include <curl/curl.h>

#include <string>

#include "config.h"
#include "lib/http.h"

// The roots generated at build time (see app/cmake/embed-ca.cmake).
extern const char wendro_ca_pem[];
extern const size_t wendro_ca_pem_size;

void init_curl_once() {
  static const bool done = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
  (void)done;
}

const std::string& builtin_ca_bundle() {
  // Never freed: a worker's request may still read it while the process exits.
  static const std::string& pem = *new std::string(wendro_ca_pem, wendro_ca_pem_size);
  return pem;
}

void apply_client_settings(void* handle) {
  init_curl_once();
  CURL* h = handle;
  const std::string& roots = builtin_ca_bundle();
  curl_blob ca{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};  // copied by curl
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, config::user_agent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // environment proxies are ignored
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // only the built-in roots, never the system store
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  // TLS 1.2 at least, whatever the system's OpenSSL settings would allow.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
}

