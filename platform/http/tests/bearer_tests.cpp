/*
 * Checks which token is read from the Authorization header under both scheme modes, and when two
 * secrets count as equal. Both tests walk tables and print the failing input, and neither starts a
 * server. Each header case gets a fresh Headers object, so no field is left over from the case
 * before.
 */
#include <gtest/gtest.h>

#include "http/bearer.hpp"
#include "http/secrets.hpp"

namespace kiv::http {
namespace {

TEST(BearerToken, FromTheFirstAuthorizationHeader) {
  struct Case {
    std::string value;
    std::optional<std::string> any_case;  // the token read with the scheme in any letter case
    std::optional<std::string> exact;     // ... with the scheme written exactly
  };
  // At least one space must follow the scheme: "Bearer\tabc" gives nothing, while in "Bearer
  // \tabc\t" the tabs come after that space and are trimmed. Blanks inside the token stay, as in
  // "a b". A control or non-ASCII byte voids the whole value rather than being dropped.
  const Case cases[] = {
      {"Bearer abc", "abc", "abc"},
      {"bearer    abc  ", "abc", std::nullopt},
      {"BeArEr abc", "abc", std::nullopt},
      {"Bearer    abc  ", "abc", "abc"},
      {"Bearer a b", "a b", "a b"},
      {"Bearer \tabc\t", "abc", "abc"},
      {"Basic abc", std::nullopt, std::nullopt},
      {"Bearer", std::nullopt, std::nullopt},
      {"Bearer ", std::nullopt, std::nullopt},
      {"Bearer    ", std::nullopt, std::nullopt},
      {"Bearerx abc", std::nullopt, std::nullopt},
      {"Bearer\tabc", std::nullopt, std::nullopt},
      {" Bearer abc", std::nullopt, std::nullopt},
      {"Bearer ab\xc3\xa9", std::nullopt, std::nullopt},
      {"Bearer ab\x01", std::nullopt, std::nullopt},
      {"Bearer ab\x7f", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Headers headers;
    headers.add("Authorization", c.value);
    EXPECT_EQ(bearer_token(headers, BearerScheme::any_case), c.any_case) << c.value;
    EXPECT_EQ(bearer_token(headers, BearerScheme::exact), c.exact) << c.value;
  }

  Headers none;
  EXPECT_EQ(bearer_token(none, BearerScheme::any_case), std::nullopt);
  // The names differ only in case and still count as the same field, so "Basic x" decides and "y"
  // is not looked for.
  Headers two;
  two.add("authorization", "Basic x");
  two.add("Authorization", "Bearer y");
  EXPECT_EQ(bearer_token(two, BearerScheme::any_case), std::nullopt) << "only the first header counts";
}

TEST(SecretsEqual, ComparesContentAndLength) {
  const std::pair<std::string_view, std::string_view> equal[] = {{"s3cret-token", "s3cret-token"}, {"", ""}};
  for (const auto& [a, b] : equal) EXPECT_TRUE(secrets_equal(a, b)) << a;
  // The NUL case gives its length explicitly, since a plain literal would end at the NUL and turn
  // into the empty string.
  const std::pair<std::string_view, std::string_view> unequal[] = {
      {"s3cret-tokem", "s3cret-token"},              // same length
      {"s3cret", "s3cret-token"},                    // a prefix
      {"s3cret-token", "s3cret"},                    // longer than expected
      {"s3cret-tokens3cret-token", "s3cret-token"},  // the expected twice
      {"", "s3cret-token"},
      {"x", ""},
      {std::string_view("\0", 1), ""},
      {"s3cret-token ", "s3cret-token"},
  };
  for (const auto& [a, b] : unequal) EXPECT_FALSE(secrets_equal(a, b)) << a << " vs " << b;
}

}  // namespace
}  // namespace kiv::http
