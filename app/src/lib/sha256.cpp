/*
 * Feeds bytes to one OpenSSL digest context and renders the result as hex. The constructor starts
 * the digest through reset(), update() adds bytes and hex() finishes it, so a second digest on the
 * same object needs reset() first. When an OpenSSL call fails the process aborts, so callers have
 * no error to handle.
 */
#include "lib/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstdio>

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
[[noreturn]] void broken() {
  std::fputs("Wendro: SHA-256 is unavailable\n", stderr);
  std::abort();
}
}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() {
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) broken();
}

void Sha256::update(const void* data, std::size_t size) {
  // An empty piece is skipped, so a null pointer with size 0 is fine here.
  if (size && EVP_DigestUpdate(ctx_->md, data, size) != 1) broken();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_->md, digest, &n) != 1) broken();
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(const void* data, std::size_t size) {
  Sha256 h;
  h.update(data, size);
  return h.hex();
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
