/*
 * Tests signing and verification against each other and against fixed RFC 8032 vectors. Known
 * answers pin the exact bytes, round trips cover fresh random keys, and the refusal tests alter a
 * good signature's inputs or build special keys to reach each rule of the verifier. The kind of
 * error matters as well as the refusal: malformed input is reported apart from a signature that
 * does not verify.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "helpers.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-identity/signing.hpp"
#include "kiv-identity/verify.hpp"

namespace kiv::identity {
namespace {

using testing::failure_of;
using testing::from_hex;

// RFC 8032 test 1.
const Seed kRfcSeed = from_hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const PublicKey kRfcKey = from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const core::Uuid kDevice = *core::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const core::Uuid kOtherDevice = *core::parse_uuid("6fa459ea-ee8a-3ca4-894e-db77e160355e");

// The bytes 0 to 31, fixed so that the known signature can be compared.
Challenge counting_challenge() {
  Challenge challenge;
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i);
  return challenge;
}

// One text for every refused signature, whatever the reason for the refusal.
constexpr std::string_view kUnauthorized = "unauthorized: challenge signature did not verify";

TEST(Signing, KnownAnswer) {
  const SigningKey key(kRfcSeed);
  // Only the seed was given, so this proves that the public half is derived from it.
  EXPECT_EQ(public_key(key), kRfcKey);
  // Signed independently over "kiv-device-auth-v1|0f8fad5b-...|" and the bytes 0..31.
  const Signature expected = from_hex<64>(
      "6eb14394ef0c00434c0261b996da168c9a2f6b15e6ddc11788cbd0903171fcd5"
      "e3c3af39c5922f9bb0c3fb5fac69295a3463b6ddad68366fa972f50fb007b104");
  const Challenge challenge = counting_challenge();
  EXPECT_EQ(sign_challenge(key, kDevice, challenge), expected);
  EXPECT_TRUE(verify_challenge_signature(kRfcKey, kDevice, challenge, expected));
}

TEST(Signing, SecretTextRoundTrip) {
  auto key = generate_signing_key();
  ASSERT_TRUE(key);
  const std::string secret = secret_text(*key);
  ASSERT_EQ(secret.size(), 44u);
  EXPECT_EQ(secret.back(), '=');

  // Padding and surrounding white space are optional when reading; each spelling must give back
  // the same key pair.
  for (const std::string& text : {secret, secret.substr(0, 43), " " + secret + "\n"}) {
    auto rebuilt = signing_key_from_secret(text);
    ASSERT_TRUE(rebuilt) << failure_of(rebuilt);
    EXPECT_EQ(public_key(*rebuilt), public_key(*key));
  }
  EXPECT_EQ(failure_of(signing_key_from_secret(core::encode_base64(std::string(31, 'x')))),
            "invalid input: device secret must be 32 bytes, got 31");
  // The space at offset 3 lies inside the text, so it is not trimmed and is reported by its code,
  // 32.
  EXPECT_EQ(failure_of(signing_key_from_secret("not base64!")),
            "invalid input: invalid base64: Invalid symbol 32, offset 3.");

  auto another = generate_signing_key();
  ASSERT_TRUE(another);
  // Two fresh keys must differ, which a constant seed would fail.
  EXPECT_NE(public_key(*another), public_key(*key));
}

TEST(Signing, MovedKeyIsWiped) {
  SigningKey key(kRfcSeed);
  SigningKey moved(std::move(key));
  EXPECT_EQ(public_key(moved), kRfcKey);
  // The moved-from array is still alive and readable; all 64 bytes must be zero, the public half
  // included.
  EXPECT_TRUE(sodium_is_zero(key.secret_key().data(), key.secret_key().size()));  // NOLINT: use after move
}

TEST(Verify, RoundTripAndDeterminism) {
  auto key = generate_signing_key();
  ASSERT_TRUE(key);
  const Challenge challenge = counting_challenge();
  const Signature first = sign_challenge(*key, kDevice, challenge);
  // Ed25519 derives its nonce from the key and the message, so signing twice gives identical
  // bytes.
  EXPECT_EQ(sign_challenge(*key, kDevice, challenge), first);
  EXPECT_TRUE(verify_challenge_signature(public_key(*key), kDevice, challenge, first));
}

// S plus the group order: the same equation, but S is no longer canonical.
Signature with_order_added(Signature signature) {
  // The order of the base point, least significant byte first, as S is stored in signature bytes
  // 32 to 63.
  static const auto kOrder = from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Addition byte by byte with a carry: 0xff + 0xed = 0x1ec stores 0xec and carries 1. S is
    // below the order, which is just over 2^252, so the sum stays below 2^254 and nothing is
    // carried out of the last byte.
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Verify, RefusedSignaturesAreUnauthorized) {
  const SigningKey key(kRfcSeed);
  const Challenge challenge = counting_challenge();
  const Signature good = sign_challenge(key, kDevice, challenge);
  const SigningKey other(from_hex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));

  Challenge tampered = challenge;
  tampered[31] ^= 1;
  Signature raw_only;  // over the challenge bytes alone
  // A genuine signature by the right key, but without the label and device id, so it must not pass
  // as a login.
  crypto_sign_detached(raw_only.data(), nullptr, challenge.data(), challenge.size(), key.secret_key().data());
  Signature flipped = good;
  // Byte 10 lies in R, the first half of the signature.
  flipped[10] ^= 0x40;

  // A key of small order (the identity point) with a signature whose equation holds: R = S*B.
  const PublicKey identity_point =
      from_hex<32>("0100000000000000000000000000000000000000000000000000000000000000");
  Signature small_order_sig{};
  small_order_sig[32] = 5;
  // With the identity as key, the key's term drops out of the equation and S = 5, R = 5*B fits any
  // message; only the small-order rule can refuse it. The noclamp variant is needed because
  // clamping would change the 5.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(small_order_sig.data(), small_order_sig.data() + 32), 0);
  // A point on the curve outside the prime-order subgroup.
  const PublicKey mixed_order =
      from_hex<32>("0300000000000000000000000000000000000000000000000000000000000000");

  struct Case {
    const char* name;
    PublicKey key;
    core::Uuid device;
    Challenge challenge;
    Signature signature;
  };
  // The first six cases change one thing each from a login that verifies. The last two keys do
  // decode as points, so they must pass is_curve_point and fail at the signature, as unauthorized
  // rather than invalid input.
  const Case cases[] = {
      {"tampered challenge", kRfcKey, kDevice, tampered, good},
      {"other device id", kRfcKey, kOtherDevice, challenge, good},
      {"wrong key", public_key(other), kDevice, challenge, good},
      {"flipped signature bit", kRfcKey, kDevice, challenge, flipped},
      {"challenge bytes alone", kRfcKey, kDevice, challenge, raw_only},
      {"non-canonical S", kRfcKey, kDevice, challenge, with_order_added(good)},
      {"small-order key", identity_point, kDevice, challenge, small_order_sig},
      {"mixed-order key", mixed_order, kDevice, challenge, good},
  };
  for (const auto& c : cases) {
    const auto verified = verify_challenge_signature(c.key, c.device, c.challenge, c.signature);
    EXPECT_EQ(failure_of(verified), kUnauthorized) << c.name;
  }
}

TEST(Verify, KeyAndChallengeChecksComeFirst) {
  const SigningKey key(kRfcSeed);
  const Challenge challenge = counting_challenge();
  const Signature good = sign_challenge(key, kDevice, challenge);
  const PublicKey not_a_point =
      from_hex<32>("0200000000000000000000000000000000000000000000000000000000000000");
  // Confirms the premise: these bytes decode to no point, unlike the low-order keys of the
  // previous test.
  ASSERT_FALSE(is_curve_point(not_a_point));
  ASSERT_TRUE(is_curve_point(kRfcKey));

  EXPECT_EQ(failure_of(verify_challenge_signature(not_a_point, kDevice, challenge, good)),
            "invalid input: invalid public key: signature error: Cannot decompress Edwards point");
  const std::span<const std::uint8_t> all(challenge);
  // Both key and challenge are wrong here; the message about the challenge proves that its length
  // is checked first.
  EXPECT_EQ(failure_of(verify_challenge_signature(not_a_point, kDevice, all.first(31), good)),
            "invalid input: challenge must be 32 bytes");
  // One byte too long, with a good key, so the length must match exactly and not merely reach 32.
  const std::array<std::uint8_t, 33> longer{};
  EXPECT_EQ(failure_of(verify_challenge_signature(kRfcKey, kDevice, longer, good)),
            "invalid input: challenge must be 32 bytes");
}

}  // namespace
}  // namespace kiv::identity
