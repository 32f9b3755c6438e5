// The settings every HTTP client of the app starts from.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "lib/freer.h"
#include "lib/http.h"

// The roots generated at build time (see app/cmake/embed-ca.cmake).
extern const char wendro_ca_pem[];
extern const size_t wendro_ca_pem_size;

namespace {

// One built-in root: its DER bytes, its subject (read without decoding the rest) and, once a
// chain has asked for it, the certificate in the store.
struct Root {
  std::string der;
  bool trusted_form = false;  // "TRUSTED CERTIFICATE": with OpenSSL's trust settings
  X509_NAME* subject = nullptr;
  X509* cert = nullptr;
};

// The DER element at the start of `der`: its tag, the whole element and its content.
struct Element {
  unsigned char tag;
  std::string_view whole, content;
};
std::optional<Element> element(std::string_view der) {
  if (der.size() < 2) return std::nullopt;
  size_t length = (unsigned char)der[1], head = 2;
  if (length & 0x80) {
    size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | (unsigned char)der[2 + i];
    head += bytes;
  }
  if (der.size() - head < length) return std::nullopt;
  return Element{(unsigned char)der[0], der.substr(0, head + length), der.substr(head, length)};
}

// The subject of a certificate: in its TBSCertificate the element after the optional version,
// the serial number, the signature algorithm, the issuer and the validity.
X509_NAME* subject_of(std::string_view der) {
  auto cert = element(der);
  auto tbs = cert && cert->tag == 0x30 ? element(cert->content) : std::nullopt;
  if (!tbs || tbs->tag != 0x30) return nullptr;
  std::string_view rest = tbs->content;
  if (auto version = element(rest); version && version->tag == 0xa0) rest.remove_prefix(version->whole.size());
  for (int skipped = 0; skipped < 4; ++skipped) {
    auto e = element(rest);
    if (!e) return nullptr;
    rest.remove_prefix(e->whole.size());
  }
  auto subject = element(rest);
  if (!subject || subject->tag != 0x30) return nullptr;
  auto p = reinterpret_cast<const unsigned char*>(subject->whole.data());
  return d2i_X509_NAME(nullptr, &p, long(subject->whole.size()));
}

X509* decode(const Root& root) {
  auto p = reinterpret_cast<const unsigned char*>(root.der.data());
  return root.trusted_form ? d2i_X509_AUX(nullptr, &p, long(root.der.size()))
                           : d2i_X509(nullptr, &p, long(root.der.size()));
}

// Every built-in root, read from the text once; their certificates wait until a chain needs them.
std::vector<Root>& roots() {
  static std::vector<Root>& all = *[] {
    auto* found = new std::vector<Root>;  // never freed, like the store that points into it
    BIO* text = BIO_new_mem_buf(wendro_ca_pem, int(wendro_ca_pem_size));
    char *name = nullptr, *header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    while (text && PEM_read_bio(text, &name, &header, &data, &length)) {
      std::string_view kind = name;
      if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD || kind == PEM_STRING_X509_TRUSTED)
        found->push_back({std::string(reinterpret_cast<char*>(data), size_t(length)),
                          kind == PEM_STRING_X509_TRUSTED});
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(text);
    return found;
  }();
  return all;
}

std::mutex roots_lock;

// The store's look-up of a certificate by subject, asked when the store holds none of that
// name: the built-in roots of that subject are decoded and join the store.
int root_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* out) {
  if (type != X509_LU_X509) return 0;
  std::lock_guard hold(roots_lock);
  X509* first = nullptr;
  for (Root& root : roots()) {
    if (!root.subject || X509_NAME_cmp(root.subject, name) != 0) continue;
    if (!root.cert && (root.cert = decode(root)))
      X509_STORE_add_cert(X509_LOOKUP_get_store(lookup), root.cert);
    if (!first) first = root.cert;
  }
  // `out` takes a reference of its own; the certificate lives as long as the store anyway.
  return first ? X509_OBJECT_set1_X509(out, first) : 0;
}

// The built-in roots as one certificate store for the process, shared by every transfer. Only
// the roots that a server's chain names are decoded: decoding all some 150 of them took longer
// than the rest of a short transfer. Never freed: a worker's transfer may still use it at exit.
X509_STORE* builtin_roots() {
  static X509_STORE* const store = []() -> X509_STORE* {
    X509_STORE* made = X509_STORE_new();
    static X509_LOOKUP_METHOD* method = X509_LOOKUP_meth_new("built-in roots");
    if (!made || !method || roots().empty() || !X509_LOOKUP_meth_set_get_by_subject(method, root_by_subject) ||
        !X509_STORE_add_lookup(made, method)) {
      X509_STORE_free(made);
      return nullptr;
    }
    std::lock_guard hold(roots_lock);
    for (Root& root : roots()) {
      root.subject = subject_of(root.der);
      // A root whose subject cannot be read here is decoded at once, so that it is trusted all the same.
      if (!root.subject && (root.cert = decode(root))) X509_STORE_add_cert(made, root.cert);
    }
    return made;
  }();
  return store;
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

Next classify_answer(long status, bool has_location, int followed) {
  if (status >= 400) return Next::Failed;
  if (status < 300 || status > 398) return Next::Final;
  if (followed == max_redirects) return Next::TooMany;
  bool followed_status = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return followed_status && has_location ? Next::Follow : Next::Final;
}

Result<std::string> resolve_location(const std::string& base, const std::string& location) {
  Owned<CURLU, curl_url_cleanup> u(curl_url());
  if (!u) return fail("out of memory");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE);
      rc != CURLUE_OK)
    return fail(std::string("bad redirect location: ") + curl_url_strerror(rc));
  char* text = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  Owned<char, curl_free> owned(text);
  return std::string(text);
}

void apply_client_settings(void* handle) {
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

