#include "http/secrets.hpp"

#include <sodium.h>

namespace kiv::http {

namespace {

using Digest = unsigned char[crypto_hash_sha256_BYTES];

void digest_of(std::string_view text, Digest& out) {
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

bool secrets_equal(std::string_view presented, std::string_view expected) {
  // Digests have one length whatever the secrets' lengths, so the comparison's time shows neither.
  Digest a;
  Digest b;
  digest_of(presented, a);
  digest_of(expected, b);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

}  // namespace kiv::http
