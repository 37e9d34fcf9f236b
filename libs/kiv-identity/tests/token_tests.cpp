/*
 * Checks that session tokens and login challenges have the promised size and alphabet and differ
 * from call to call, and that a token's hash covers the context prefix and the exact token text.
 * Random values can't be compared with fixed answers, so only their shape and their relation to
 * the stored hash are tested.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-identity/token.hpp"

namespace kiv::identity {
namespace {

using testing::from_hex;

TEST(HashSessionToken, KnownAnswerAndNoTrimming) {
  // sha256("kiv-session-token-v1|abc"), computed independently.
  EXPECT_EQ(hash_session_token("abc"),
            from_hex<32>("2050a47a065cada3a3895d47d7cd67ae3c5e5bb8a42088cc1e2fdb2f0f2767f6"));
  EXPECT_NE(hash_session_token("abc"), core::sha256("abc"));
  // A trailing space must change the hash, since the token is hashed byte for byte.
  EXPECT_NE(hash_session_token("abc "), hash_session_token("abc"));
}

TEST(NewSessionToken, ShapeAndStoredHash) {
  const auto first = new_session_token();
  const auto second = new_session_token();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (const auto* token : {&*first, &*second}) {
    // 32 bytes are 256 bits, which need 43 symbols of 6 bits; padding would make it 44.
    EXPECT_EQ(token->text.size(), 43u);
    EXPECT_EQ(
        token->text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
        std::string::npos);
    EXPECT_EQ(token->hash, hash_session_token(token->text));
    EXPECT_NE(token->hash, core::sha256(token->text));
    const auto decoded = core::decode_base64_unpadded(token->text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 32u);
  }
  EXPECT_NE(first->text, second->text);
}

TEST(RandomChallenge, FreshBytesWrittenPadded) {
  const auto first = random_challenge();
  const auto second = random_challenge();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  const std::string text =
      core::encode_base64(std::string_view(reinterpret_cast<const char*>(first->data()), 32));
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
}

}  // namespace
}  // namespace kiv::identity
