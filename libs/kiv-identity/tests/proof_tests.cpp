/*
 * Pins the byte formats that signer and verifier must share: the fingerprint text, the layout of
 * the login message and the length checks on stored bytes. The expected values are written out as
 * literals, so a changed label, separator or letter case fails here.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {
namespace {

using testing::failure_of;
using testing::from_hex;

// RFC 8032 test 1 public key.
const PublicKey kRfcKey = from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

TEST(Fingerprint, KnownAnswerAndShape) {
  // sha256("kiv-device-key-v1|" || key), first 16 bytes, computed independently.
  const std::string fp = compute_fingerprint(kRfcKey);
  EXPECT_EQ(fp, "sha256:3fb8f46f28ef6f9db57bcbda675e545e");
  EXPECT_EQ(fp.size(), 39u);
  // The search starts at 7, just past "sha256:"; the other 32 characters must be lower-case hex.
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

TEST(Fingerprint, EveryKeyBitCounts) {
  const std::string base = compute_fingerprint(kRfcKey);
  // Samples bits 0, 37, 74 and so on up to 222, each in a different byte; bit 37 is bit 5 of byte
  // 4.
  for (std::size_t bit = 0; bit < 256; bit += 37) {
    PublicKey other = kRfcKey;
    other[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_NE(compute_fingerprint(other), base) << "bit " << bit;
  }
}

TEST(DeviceAuthMessage, Layout) {
  // Given in upper case so that the lower-case id expected below proves the message normalises it.
  const auto id = core::parse_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(id);
  Challenge challenge;
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i * 7);

  const std::string message = device_auth_message(*id, challenge);
  // 18 (label) + 1 + 36 (id) + 1 + 32 (challenge) = 88.
  ASSERT_EQ(message.size(), 88u);
  EXPECT_EQ(message.substr(0, 18), device_auth_context);
  EXPECT_EQ(message[18], '|');
  EXPECT_EQ(message.substr(19, 36), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(message[55], '|');
  EXPECT_EQ(message.substr(56), std::string(reinterpret_cast<const char*>(challenge.data()), 32));

  EXPECT_EQ(device_auth_message(*id, {}).size(), 56u);
  // Both labels have 18 characters and part at offset 11, "a" against "k", so a login message
  // never begins like the input of a fingerprint.
  EXPECT_NE(device_auth_context, device_key_context.substr(0, 18));
}

TEST(StoredBytes, WrongLengthIsStorageFailure) {
  const auto id = *core::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::array<std::uint8_t, 33> stored{};
  // One 33-byte buffer serves every length: the whole is one byte too long, and its prefixes give
  // 0, 31 and 32.
  const std::span<const std::uint8_t> all(stored);

  EXPECT_EQ(failure_of(challenge_bytes(id, all.first(31))),
            "storage error: challenge 0f8fad5b-d9cb-469f-a165-70867728950e has a 31 byte secret");
  EXPECT_EQ(failure_of(challenge_bytes(id, all)),
            "storage error: challenge 0f8fad5b-d9cb-469f-a165-70867728950e has a 33 byte secret");
  EXPECT_EQ(failure_of(public_key_bytes(id, all.first(0))),
            "storage error: device 0f8fad5b-d9cb-469f-a165-70867728950e has a 0 byte public key");
  EXPECT_TRUE(challenge_bytes(id, all.first(32)));
  EXPECT_TRUE(public_key_bytes(id, all.first(32)));
}

}  // namespace
}  // namespace kiv::identity
