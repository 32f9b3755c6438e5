// The SHA-256 helper against OpenSSL's one-shot digest of the same bytes.
#include <openssl/sha.h>

#include "bench.h"
#include "lib/sha256.h"

namespace {

std::string bytes;

const bool registered = bench::add({
    .name = "sha256_of_256MiB",
    .setup = [] { bytes = bench::random_bytes(256u << 20); },
    .ours = [] { bench::check(sha256_hex(bytes).size() == 64, "sha256_hex"); },
    .floor =
        [] {
          unsigned char digest[SHA256_DIGEST_LENGTH];
          SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        },
    .teardown = [] { std::string().swap(bytes); },
});

}  // namespace
