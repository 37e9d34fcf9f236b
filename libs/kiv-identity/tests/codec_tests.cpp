/*
 * Checks the decoding of keys and signatures from base64: which spellings are accepted, the exact
 * message for each malformed text, and the byte lengths enforced afterwards. Expected keys are the
 * bytes 0 to 31, so a misplaced byte shows up in the comparison.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-identity/codec.hpp"

namespace kiv::identity {
namespace {

using testing::failure_of;

constexpr std::string_view kPadded = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

PublicKey counting_key() {
  PublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Valid base64 for any byte count, so that a refusal can only come from the length check.
std::string base64_of_length(std::size_t n) {
  return core::encode_base64(std::string(n, '\x5a'));
}

TEST(DecodePublicKey, AcceptsPaddedUnpaddedAndSurroundingWhiteSpace) {
  // 32 bytes are ten groups of three and two left over: 40 + 3 = 43 symbols, then one "=".
  const std::string unpadded(kPadded.substr(0, 43));
  for (const std::string& text : {std::string(kPadded), unpadded, "  " + std::string(kPadded) + "\n",
                                  "\t" + unpadded + "\r\n", "\u2003" + unpadded + "\u00a0"}) {
    const auto key = decode_public_key(text);
    ASSERT_TRUE(key) << text << ": " << failure_of(key);
    EXPECT_EQ(*key, counting_key()) << text;
  }
  // Both alphabets' last two symbols decode as the standard ones.
  const auto plus_slash = decode_public_key("+/8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0=");
  ASSERT_TRUE(plus_slash);
  // "+" is 62 and "/" is 63, so the first byte is (62 << 2) | (63 >> 4) = 248 + 3 = 0xfb.
  EXPECT_EQ((*plus_slash)[0], 0xfb);
}

TEST(DecodeBase64, RefusalsNameTheUnpaddedFault) {
  const std::string unpadded(kPadded.substr(0, 43));
  struct Case {
    std::string text;
    std::string failure;
  };
  // Offsets count from zero and symbols are given by their character code, so a line break is 10
  // and "=" is 61. In the case ending in "9", the last of 43 symbols carries four data bits and
  // two spare bits that must be zero: "9" is 61, binary 111101, so a spare bit is set.
  const Case cases[] = {
      {unpadded.substr(0, 20) + "\n" + unpadded.substr(20),
       "invalid input: invalid base64: Invalid symbol 10, offset 20."},
      {"-/8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0",
       "invalid input: invalid base64: Invalid symbol 45, offset 0."},
      {"+_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0",
       "invalid input: invalid base64: Invalid symbol 95, offset 1."},
      {unpadded.substr(0, 42) + "9", "invalid input: invalid base64: Invalid last symbol 57, offset 42."},
      {"Zm9vY", "invalid input: invalid base64: Invalid input length: 5"},
      {"  Zm9vY ", "invalid input: invalid base64: Invalid input length: 5"},
      {"Zg=", "invalid input: invalid base64: Invalid padding"},
      {"Zm9vYg=", "invalid input: invalid base64: Invalid padding"},
      {std::string(kPadded) + "=", "invalid input: invalid base64: Invalid symbol 61, offset 43."},
      {"Zm9v=", "invalid input: invalid base64: Invalid symbol 61, offset 4."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(core::decode_base64(c.text)), c.failure) << c.text;
}

TEST(DecodeExactLengths, KeysAndSignatures) {
  // 44 characters without "=" are 33 bytes: readable, but no key.
  EXPECT_EQ(failure_of(decode_public_key(std::string(kPadded.substr(0, 43)) + "A")),
            "invalid input: public key must be 32 bytes");
  // 31, 32 and 33 bytes all encode to 44 characters with padding, so only the decoded size tells
  // them apart.
  for (std::size_t n : {31u, 33u}) {
    EXPECT_EQ(failure_of(decode_public_key(base64_of_length(n))),
              "invalid input: public key must be 32 bytes");
  }
  // Zero bytes encode to an empty text, which decodes without a fault and is then refused for its
  // length.
  for (std::size_t n : {0u, 63u, 65u}) {
    EXPECT_EQ(failure_of(decode_signature(base64_of_length(n))), "invalid input: signature must be 64 bytes");
  }
  const std::string padded = base64_of_length(64);
  ASSERT_EQ(padded.size(), 88u);
  ASSERT_EQ(padded.substr(86), "==");
  for (const std::string& text : {padded, padded.substr(0, 86), " " + padded.substr(0, 86) + "\n"}) {
    const auto signature = decode_signature(text);
    ASSERT_TRUE(signature) << text;
    // The last byte shows that the copy reached the end of the array.
    EXPECT_EQ((*signature)[63], 0x5a);
  }
  // The base64 fault comes before the length check.
  EXPECT_EQ(failure_of(decode_signature("Zm9v Zm9v")),
            "invalid input: invalid base64: Invalid symbol 32, offset 4.");
}

}  // namespace
}  // namespace kiv::identity
