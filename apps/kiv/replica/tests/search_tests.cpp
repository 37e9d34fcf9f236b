#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "replica/search.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

struct SearchTest : ::testing::Test {
  TempHome home;
  sqlite::Connection db = open_db(home.db());

  void add(core::MemoryKind kind, std::string key, std::string value, std::string updated_at) {
    MemoryItem item;
    item.id = core::new_id();
    item.kind = kind;
    item.key = std::move(key);
    item.value = js(value);
    item.current_version = 1;
    item.updated_at = at(updated_at);
    must(upsert_memory_item(db, item));
  }
  void add(std::string key, std::string value, std::string updated_at) {
    add(core::MemoryKind::Fact, std::move(key), std::move(value), std::move(updated_at));
  }
  std::vector<std::string> found(std::string_view query, std::uint64_t limit = 50) {
    std::vector<std::string> out;
    for (const auto& hit : must(search_memories(db, query, limit)))
      out.push_back(std::string(core::text_of(hit.item.kind)) + ":" + hit.item.key);
    return out;
  }
};

TEST_F(SearchTest, TheKeyOfAnItemFindsItWithTheBlendedScore) {
  add("user.name", R"("tea")", "2025-01-01T00:00:00Z");
  auto hits = must(search_memories(db, "user.name", 10));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ(hits[0].score, 0.8f * (3.0f / std::sqrt(15.0f)) + 0.2f);
  EXPECT_NEAR(hits[0].score, 0.8197f, 1e-4);
}

TEST_F(SearchTest, EmptyQueriesAndLimitZeroFindNothing) {
  add("user.name", R"("tea")", "2025-01-01T00:00:00Z");
  for (const char* query : {"", "   ", "?!"}) EXPECT_TRUE(found(query).empty()) << query;
  EXPECT_TRUE(found("user", 0).empty());
}

TEST_F(SearchTest, RanksByScoreThenByLatestUpdate) {
  add(core::MemoryKind::Fact, "drink", R"("green tea")", "2025-01-01T00:00:00Z");
  add(core::MemoryKind::Preference, "drink", R"("green tea")", "2025-01-03T00:00:00Z");
  add("drink.other", R"("tea")", "2025-01-04T00:00:00Z");
  add("city", R"({"name":"Oslo"})", "2025-01-05T00:00:00Z");
  auto hits = must(search_memories(db, "green tea", 10));
  ASSERT_GE(hits.size(), 3u);
  for (const auto& hit : hits) {
    EXPECT_GT(hit.score, 0.0f);
    EXPECT_LE(hit.score, 1.0f);
  }
  EXPECT_EQ(hits[0].score, hits[1].score);
  auto order = found("green tea");
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"preference:drink", "fact:drink", "fact:drink.other"}));
  EXPECT_EQ(found("green tea", 1), std::vector<std::string>{"preference:drink"});
}

TEST_F(SearchTest, OnlyThe500LatestUpdatedItemsAreCandidates) {
  exec(db, "BEGIN");
  add("needle", R"("haystack needle")", "2000-01-01T00:00:00Z");
  for (int k = 0; k < 500; ++k) add("filler." + std::to_string(k), R"("straw")", "2025-01-01T00:00:00Z");
  exec(db, "COMMIT");
  // Fillers may still score above 0 where terms share a component; the needle is not among them.
  auto before = found("needle", 600);
  EXPECT_EQ(std::find(before.begin(), before.end(), "fact:needle"), before.end());
  exec(db, "UPDATE memory_items SET updated_at = '2026-01-01T00:00:00+00:00' WHERE key = 'needle'");
  EXPECT_EQ(found("needle", 600).at(0), "fact:needle");
}

}  // namespace
}  // namespace kiv::replica::test
