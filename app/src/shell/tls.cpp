// Checking a web view's server certificate against the context's extra roots.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include "lib/freer.h"
#include "shell/internal.h"

namespace shell::detail {
namespace {

void free_chain(STACK_OF(X509)* chain) { sk_X509_pop_free(chain, X509_free); }

X509* from_der(GTlsCertificate* certificate) {
  g_autoptr(GByteArray) der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return nullptr;
  const unsigned char* p = der->data;
  return d2i_X509(nullptr, &p, long(der->len));
}

}  // namespace

bool verify_certificate(const std::string& roots_pem, GTlsCertificate* certificate,
                        const std::string& host) {
  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  {
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(roots_pem.data(), int(roots_pem.size())));
    while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store.get(), root);
      X509_free(root);
    }
  }

  Owned<X509, X509_free> leaf(from_der(certificate));
  Owned<STACK_OF(X509), free_chain> chain(sk_X509_new_null());
  for (GTlsCertificate* c = g_tls_certificate_get_issuer(certificate); c;
       c = g_tls_certificate_get_issuer(c))
    if (X509* x = from_der(c)) sk_X509_push(chain.get(), x);

  bool ok = false;
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (leaf && X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), chain.get()) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    if (X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) != 1)
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    ok = X509_verify_cert(ctx.get()) == 1;
  }
  return ok;
}

}  // namespace shell::detail
