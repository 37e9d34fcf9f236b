/*
 * Checks which Authorization values yield a bearer token, and that a refused value gives nullopt
 * rather than an empty token.
 */
#include <gtest/gtest.h>

#include "server/bearer.hpp"

using namespace kiv;

TEST(BearerToken, FromTheFirstAuthorizationHeader) {
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  // The scheme matches in any case but needs a space after it, not a tab. Blanks around the token
  // are dropped, those inside kept.
  const Case cases[] = {
      {"Bearer abc", "abc"},
      {"bearer    abc  ", "abc"},
      {"BeArEr abc", "abc"},
      {"Bearer a b", "a b"},
      {"Bearer \tabc\t", "abc"},
      {"Basic abc", std::nullopt},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearer    ", std::nullopt},
      {"Bearerx abc", std::nullopt},
      {"Bearer\tabc", std::nullopt},
      {"Bearer ab\xc3\xa9", std::nullopt},
      {"Bearer ab\x01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    headers.add("Authorization", c.value);
    EXPECT_EQ(server::extract_bearer_token(headers), c.token) << c.value;
  }

  http::Headers none;
  EXPECT_EQ(server::extract_bearer_token(none), std::nullopt);
  http::Headers two;
  // Names compare without case, so this Basic value is the first header and the later Bearer is
  // not used.
  two.add("authorization", "Basic x");
  two.add("Authorization", "Bearer y");
  EXPECT_EQ(server::extract_bearer_token(two), std::nullopt);
}
