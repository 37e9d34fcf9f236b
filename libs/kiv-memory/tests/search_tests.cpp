/*
 * Pins the exact results of the search helpers, from splitting text into words up to the final
 * score. Words are lower-cased, then single words and neighbouring pairs are hashed into signed
 * buckets of a vector scaled to unit length. The score adds 0.8 of the cosine of two such vectors
 * to 0.2 of the word overlap. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kiv-memory/search.hpp"

namespace kiv::memory {
namespace {

using Strings = std::vector<std::string>;

TEST(WordsOf, LowerCasedRunsOfWordCharacters) {
  // Words keep their order and repeats, and text without words gives an empty list. The literal
  // holding \xff is split because the hex escape would otherwise take the following c and d as
  // further digits.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"Hello, World!", {"hello", "world"}},
      {"snake_case", {"snake", "case"}},
      // The last capital sigma becomes the final sigma U+03C2.
      {"\u00dcn\u00efcode \u03a3\u039f\u03a6\u039f\u03a3 42",
       {"\u00fcn\u00efcode", "\u03c3\u03bf\u03c6\u03bf\u03c2", "42"}},
      // Full mapping: capital I with dot above lowers to "i" and a combining dot.
      {"\u0130stanbul", {"i\u0307stanbul"}},
      // Letter numbers (Nl) and other numbers (No) belong to words; emoji separate them.
      {"\u216b x\u00b2 tea\U0001F375milk", {"\u217b", "x\u00b2", "tea", "milk"}},
      {"tea tea", {"tea", "tea"}},
      {"...", {}},
      {"", {}},
      // An invalid byte separates words.
      {"ab\xff"
       "cd",
       {"ab", "cd"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(words_of(text), words) << text;
}

TEST(NextWord, StepsToTheEndAndStaysThere) {
  WordCursor cursor{"  One, two "};
  EXPECT_EQ(next_word(cursor), "one");
  EXPECT_EQ(next_word(cursor), "two");
  EXPECT_EQ(next_word(cursor), std::nullopt);
  // The second call past the end checks that an exhausted cursor stays exhausted.
  EXPECT_EQ(next_word(cursor), std::nullopt);
  EXPECT_EQ(term_set("b a B"), (std::set<std::string>{"a", "b"}));
}

TEST(TermOverlap, ShareOfDistinctQueryWords) {
  struct Case {
    std::string query, text;
    float expected;
  };
  // Of tea, with and milk, the text holds two, hence 2/3. A query without words scores 0 instead
  // of dividing by zero, and only whole words match, so tea is not found in teapot.
  const std::vector<Case> cases = {
      {"tea with milk", "Milk, no tea", 2.0f / 3.0f},
      {"tea with milk", "", 0.0f},
      {"?!", "anything at all", 0.0f},
      {"tea tea", "tea", 1.0f},
      {"Tea", "teapot", 0.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(term_overlap(c.query, c.text), c.expected) << c.query;
}

TEST(Fnv1a64, PublishedVectors) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(EmbedText, KnownVectors) {
  // hello (bucket 3 of 8, top bit set: +1), world (bucket 3, -1), hello_world (bucket 0, -1).
  std::vector<float> expected(8, 0.0f);
  // In bucket 3, +1 and -1 cancel, so only the pair's -1 is left and the length is already 1.
  expected[0] = -1.0f;
  EXPECT_EQ(embed_text(8, "Hello, World!"), expected);
  // Zero dimensions still give one bucket, where +1, -1 and -1 add up to -1.
  EXPECT_EQ(embed_text(0, "Hello, World!"), std::vector<float>{-1.0f});
  EXPECT_EQ(embed_text(0, ""), std::vector<float>{0.0f});

  // tea twice (bucket 73, -1 each) and tea_tea (bucket 76, -1), divided by sqrt(5).
  std::vector<float> tea = embed_text(256, "tea tea");
  // Stops the test here if the size is wrong, since the indexing below would run out of bounds.
  ASSERT_EQ(tea.size(), 256u);
  EXPECT_FLOAT_EQ(tea[73], -2.0f / std::sqrt(5.0f));
  EXPECT_FLOAT_EQ(tea[76], -1.0f / std::sqrt(5.0f));
}

TEST(EmbedText, EmptyTextsAndNormalisation) {
  EXPECT_EQ(embed_text(256, ""), std::vector<float>(256, 0.0f));
  EXPECT_EQ(embed_text(256, "..."), std::vector<float>(256, 0.0f));

  std::vector<float> one = embed_text(256, "word");
  int nonzero = 0;
  for (float x : one) {
    if (x != 0.0f) {
      ++nonzero;
      EXPECT_EQ(std::fabs(x), 1.0f);
    }
  }
  // A single word has no neighbour to pair with, so it fills one bucket.
  EXPECT_EQ(nonzero, 1);

  float sum = 0.0f;
  for (float x : embed_text(256, "the quick brown fox jumps over the lazy dog")) sum += x * x;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(MemorySearchText, KeySummaryAndValue) {
  EXPECT_EQ(memory_search_text("user.name", std::nullopt, "Ada"), "user.name Ada");
  EXPECT_EQ(memory_search_text("user.name", "Ada", "Ada"), "user.name Ada Ada");
  // An empty summary still brings its separator, hence two spaces; an absent one adds nothing.
  EXPECT_EQ(memory_search_text("user.name", "", "Ada"), "user.name  Ada");
  EXPECT_EQ(
      memory_search_text("project.garden-planner", std::nullopt, json::Value{{"name", "garden planner"}}),
      "project.garden-planner {\"name\":\"garden planner\"}");
  EXPECT_EQ(memory_search_text("k", std::nullopt, json::Value::parse(R"({"b":[1,2.5],"a":null})")),
            "k {\"a\":null,\"b\":[1,2.5]}");
  // A string value goes in raw, without JSON quotes or escapes.
  EXPECT_EQ(memory_search_text("k", std::nullopt, "say \"hi\"\n"), "k say \"hi\"\n");
}

TEST(SearchScore, CosineAndOverlap) {
  std::string text = memory_search_text("user.name", std::nullopt, "tea");
  std::vector<float> query = embed_text(kSearchDims, "user.name");
  float score = search_score(query, embed_text(kSearchDims, text), term_overlap("user.name", text));
  // The query has 3 features and the text 5, with 3 in common, so the cosine is 3 / sqrt(3 * 5).
  EXPECT_NEAR(score, 0.8f * 3.0f / std::sqrt(15.0f) + 0.2f, 1e-6f);
  EXPECT_NEAR(score, 0.8197f, 1e-4f);

  std::vector<float> zero(kSearchDims, 0.0f);
  EXPECT_FLOAT_EQ(search_score(zero, query, 0.5f), 0.1f);
  EXPECT_FLOAT_EQ(search_score(query, query, 1.0f), 1.0f);
  std::vector<float> opposite = query;
  for (float& x : opposite) x = -x;
  // A cosine of -1 would give -0.8; the score stops at 0.
  EXPECT_FLOAT_EQ(search_score(query, opposite, 0.0f), 0.0f);
}

}  // namespace
}  // namespace kiv::memory
