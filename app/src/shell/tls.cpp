// Server certificates of the web views checked against the context's extra roots (test and
// demo sites): WebKit reports them as untrusted; once our check passes they are allowed for
// that host and the page loads again.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "lib/freer.h"
#include "shell/runtime.h"

namespace shell::detail {
namespace {

// The stack owns each certificate pushed onto it, so both the elements and the stack are released
// here.
void free_chain(STACK_OF(X509)* chain) { sk_X509_pop_free(chain, X509_free); }

// Carries a certificate from GIO to OpenSSL by way of its DER encoding. The caller owns the
// result, which is null when there is no encoding or it does not parse.
X509* from_der(GTlsCertificate* certificate) {
  g_autoptr(GByteArray) der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return nullptr;
  // d2i_X509 moves the pointer it is given, so it gets a copy and der->data stays as it was.
  const unsigned char* p = der->data;
  return d2i_X509(nullptr, &p, long(der->len));
}

}  // namespace

bool verify_certificate(const std::string& roots_pem, GTlsCertificate* certificate,
                        const std::string& host) {
  // The store starts empty and the system's roots are not loaded, so a path must end at one of the
  // roots in roots_pem.
  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  {
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(roots_pem.data(), int(roots_pem.size())));
    while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      // The store takes a reference of its own, hence the free that follows.
      X509_STORE_add_cert(store.get(), root);
      X509_free(root);
    }
  }

  Owned<X509, X509_free> leaf(from_der(certificate));
  Owned<STACK_OF(X509), free_chain> chain(sk_X509_new_null());
  // The issuers sent along only help to build a path; being in this chain does not make them
  // trusted. The getter lends its result, so nothing is unreferenced.
  for (GTlsCertificate* c = g_tls_certificate_get_issuer(certificate); c;
       c = g_tls_certificate_get_issuer(c))
    if (X509* x = from_der(c)) sk_X509_push(chain.get(), x);

  bool ok = false;
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (leaf && X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), chain.get()) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // An IPv6 literal loses its brackets: "[::1]" has five characters and becomes "::1". A DNS
    // name does not parse as an address, so set1_ip_asc fails and the name check is set instead.
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    if (X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) != 1)
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    ok = X509_verify_cert(ctx.get()) == 1;
  }
  return ok;
}

namespace {

std::string host_of(const char* url) {
  g_autoptr(GUri) uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  return uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
}

// The certificate is allowed at once for the other exact names it holds as well: a frame from
// such a host would otherwise need a reload of its page, which the page's own navigations can
// cancel.
bool allow_by_extra_roots(GTlsCertificate* certificate, const std::string& host) {
  Runtime& r = rt();
  if (host.empty()) return false;
  if (r.tls_allowed.count(host)) return true;
  // True only for a name newly allowed: one already in the set gives false, just as a failed check
  // does.
  auto allow = [&](const std::string& name) {
    if (r.tls_allowed.count(name) || !verify_certificate(r.context.extra_roots_pem, certificate, name))
      return false;
    webkit_web_context_allow_tls_certificate_for_host(r.web, certificate, name.c_str());
    r.tls_allowed.insert(name);
    return true;
  };
  // The failing host must pass first; only then are the certificate's other names tried, each
  // verified by itself.
  if (!allow(host)) return false;
  g_autoptr(GPtrArray) names = g_tls_certificate_get_dns_names(certificate);
  if (names) {
    for (guint i = 0; i < names->len; ++i) {
      gsize n = 0;
      auto* name = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &n));
      // The bytes carry a length and no promised NUL, so both search and copy use n. A wildcard
      // such as "*.example.org" is no exact host and is skipped.
      if (name && !std::memchr(name, '*', n)) allow(std::string(name, n));
    }
  }
  return true;
}

gboolean on_load_tls_error(WebKitWebView* view, const char* failing_uri,
                           GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  // FALSE leaves the failure to WebKit's further handling.
  if (!allow_by_extra_roots(certificate, host_of(failing_uri))) return FALSE;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

void on_resource_tls_error(WebKitWebResource* resource, GTlsCertificate* certificate,
                           GTlsCertificateFlags, gpointer data) {
  std::string host = host_of(webkit_web_resource_get_uri(resource));
  // Read before the check below, which adds the host to the set. Thus several failed resources of
  // one host cause one reload, and the main resource causes none here because on_load_tls_error
  // loads it again.
  bool known = rt().tls_allowed.count(host);
  auto* view = static_cast<WebKitWebView*>(data);
  if (!known && allow_by_extra_roots(certificate, host) &&
      webkit_web_view_get_main_resource(view) != resource)
    webkit_web_view_reload(view);
}

void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                         gpointer) {
  // Tied to the view's life: the handler goes when the view does, even if the resource lives
  // longer.
  g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_error),
                          view, GConnectFlags(0));
}

}  // namespace

// Must run before the view's first load, or resources already started would lack their handler.
void trust_extra_roots(WebKitWebView* view) {
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_tls_error), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), nullptr);
}

}  // namespace shell::detail
