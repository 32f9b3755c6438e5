/*
 * Checks the digests of fixed inputs, whole and in pieces, and which strings count as a digest in
 * hex.
 */
#include "lib/sha256.h"

#include <gtest/gtest.h>

TEST(Sha256, KnownDigestsWholeAndStreamed) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string million(1000000, 'a');
  Sha256 h;
  // 1,000,000 is no multiple of 4096: the last piece starts at 999,424, where substr() cuts it to
  // 576 bytes.
  for (size_t i = 0; i < million.size(); i += 4096) h.update(std::string_view(million).substr(i, 4096));
  EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // hex() has finished the digest, so the object must start over.
  h.reset();
  h.update("abc");
  EXPECT_EQ(h.hex(), sha256_hex("abc"));
}

TEST(Sha256, HexForm) {
  EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}
