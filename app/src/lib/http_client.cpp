// The settings every HTTP client of the app starts from.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string>

#include "config.h"
#include "lib/http.h"

// The roots generated at build time (see app/cmake/embed-ca.cmake).
extern const char wendro_ca_pem[];
extern const size_t wendro_ca_pem_size;

namespace {

// The built-in roots as one certificate store, read once for the process and shared by every
// transfer: reading some 150 certificates is the costliest step of a short transfer. Never
// freed, like the text it is read from.
X509_STORE* builtin_roots() {
  static X509_STORE* const roots = []() -> X509_STORE* {
    X509_STORE* store = X509_STORE_new();
    BIO* text = BIO_new_mem_buf(wendro_ca_pem, int(wendro_ca_pem_size));
    int added = 0;
    if (store && text)
      while (X509* cert = PEM_read_bio_X509_AUX(text, nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(text);
    if (added > 0) return store;
    X509_STORE_free(store);
    return nullptr;
  }();
  return roots;
}

// curl hands over each connection's TLS context here, after its own certificate settings
// (which name no file): the context takes the shared store.
CURLcode use_builtin_roots(CURL*, void* ssl_ctx, void*) {
  X509_STORE* roots = builtin_roots();
  if (!roots) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), roots);
  return CURLE_OK;
}

}  // namespace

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
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_builtin_roots);
  // TLS 1.2 at least, whatever the system's OpenSSL settings would allow.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
}

