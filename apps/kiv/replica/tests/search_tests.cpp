/*
 * Checks memory search through search_memories against a real SQLite database in a temporary home.
 * The first tests store a few hand-written items and pin down the score, the ranking, the empty
 * results and the limit on candidates. The last one fills the database with random items and
 * compares the cached search with a plain recomputation in the test itself. A test passes the same
 * cache to its successive searches, so a later search runs on what an earlier one left there, even
 * after rows have changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "kiv-core/text.hpp"
#include "kiv-memory/search.hpp"
#include "replica/search.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

// The order of the members matters: db opens a file inside home, so home must be built first and
// is removed last.
struct SearchTest : ::testing::Test {
  TempHome home;
  sqlite::Connection db = open_db(home.db());
  SearchCache cache;

  // The value is JSON text, so a string needs its own quotes, as in R"("tea")". A new id is drawn
  // per call, so two calls with the same key but different kinds make two items.
  void add(std::string kind, std::string key, std::string value, std::string updated_at) {
    MemoryItem item;
    item.id = core::new_id();
    item.kind = std::move(kind);
    item.key = std::move(key);
    item.value = js(value);
    item.current_version = 1;
    item.updated_at = at(updated_at);
    must(upsert_memory_item(db, item));
  }
  void add(std::string key, std::string value, std::string updated_at) {
    add("fact", std::move(key), std::move(value), std::move(updated_at));
  }
  // Results read as "kind:key", which tells apart items that share a key.
  std::vector<std::string> found(std::string_view query, std::uint64_t limit = 50) {
    std::vector<std::string> out;
    for (const auto& hit : must(search_memories(db, query, limit, cache)))
      out.push_back(hit.item.kind + ":" + hit.item.key);
    return out;
  }
};

TEST_F(SearchTest, TheKeyOfAnItemFindsItWithTheBlendedScore) {
  add("user.name", R"("tea")", "2025-01-01T00:00:00Z");
  auto hits = must(search_memories(db, "user.name", 10, cache));
  ASSERT_EQ(hits.size(), 1u);
  // Worked out: 3 / sqrt(15) is 0.7746, times 0.8 is 0.6197, plus 0.2 is 0.8197. The next line
  // repeats the sum as a plain number, so a mistake in the formula here would show.
  EXPECT_FLOAT_EQ(hits[0].score, 0.8f * (3.0f / std::sqrt(15.0f)) + 0.2f);
  EXPECT_NEAR(hits[0].score, 0.8197f, 1e-4);
}

TEST_F(SearchTest, EmptyQueriesAndLimitZeroFindNothing) {
  add("user.name", R"("tea")", "2025-01-01T00:00:00Z");
  // A query of punctuation alone must behave like a blank one.
  for (const char* query : {"", "   ", "?!"}) EXPECT_TRUE(found(query).empty()) << query;
  EXPECT_TRUE(found("user", 0).empty());
}

// The two "drink" items differ in kind and time but not in key or value, so they tie and the later
// update (3 January) goes first. "drink.other" is newer than both yet comes third, which shows
// that score outranks time.
TEST_F(SearchTest, RanksByScoreThenByLatestUpdate) {
  add("fact", "drink", R"("green tea")", "2025-01-01T00:00:00Z");
  add("preference", "drink", R"("green tea")", "2025-01-03T00:00:00Z");
  add("drink.other", R"("tea")", "2025-01-04T00:00:00Z");
  add("city", R"({"name":"Oslo"})", "2025-01-05T00:00:00Z");
  auto hits = must(search_memories(db, "green tea", 10, cache));
  // At least three, not exactly three: whether the "city" item scores above zero is left open.
  ASSERT_GE(hits.size(), 3u);
  for (const auto& hit : hits) {
    EXPECT_GT(hit.score, 0.0f);
    EXPECT_LE(hit.score, 1.0f);
  }
  // The tie has to be exact. With the smallest difference in score, the update time would no
  // longer decide the order.
  EXPECT_EQ(hits[0].score, hits[1].score);
  auto order = found("green tea");
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"preference:drink", "fact:drink", "fact:drink.other"}));
  EXPECT_EQ(found("green tea", 1), std::vector<std::string>{"preference:drink"});
}

TEST_F(SearchTest, OnlyThe500LatestUpdatedItemsAreCandidates) {
  // One transaction around the inserts spares a commit per row.
  exec(db, "BEGIN");
  // The oldest of 501 items, so a pool of the 500 latest leaves out exactly this one, however well
  // it matches.
  add("needle", R"("haystack needle")", "2000-01-01T00:00:00Z");
  for (int k = 0; k < 500; ++k) add("filler." + std::to_string(k), R"("straw")", "2025-01-01T00:00:00Z");
  exec(db, "COMMIT");
  // Fillers may still score above 0 where terms share a component; the needle is not among them.
  auto before = found("needle", 600);
  EXPECT_EQ(std::find(before.begin(), before.end(), "fact:needle"), before.end());
  // Written straight to the table, past upsert_memory_item. The needle is now the newest item and
  // pushes one filler out of the pool, and the cache filled by the search above must not hide it.
  exec(db, "UPDATE memory_items SET updated_at = '2026-01-01T00:00:00+00:00' WHERE key = 'needle'");
  EXPECT_EQ(found("needle", 600).at(0), "fact:needle");
}

// The cached search against the scoring recomputed from its definition, over 5,000 memories of random
// texts, before and after a fifth of them changed: the same items in the same order with the same
// scores, to the bit. KIV_TEST_SEED repeats a run.
TEST_F(SearchTest, CachedTermsScoreExactlyAsRecomputing) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("KIV_TEST_SEED"); s != nullptr && *s != '\0')
    seed = std::strtoull(s, nullptr, 10);
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const std::vector<std::string> words = {"tea",     "coffee", "Oslo",  "garden", "planner", "Ada",
                                          "name",    "city",   "green", "ΣΟΦΟΣ",  "42",      "user",
                                          "project", "milk",   "blue",  "song"};
  // The lambdas below draw from one generator, so adding, removing or reordering a draw changes
  // the data that a given seed produces.
  auto word = [&] { return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)]; };
  // Gives one word plus up to `most` more: phrase(4) has one to five words.
  auto phrase = [&](int most) {
    std::string out = word();
    for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n)
      out += (rng() % 3 ? " " : ", ") + word();
    return out;
  };
  auto value = [&]() -> json::Value {
    switch (rng() % 3) {
      case 0:
        return phrase(4);
      case 1:
        return json::Value{{"name", phrase(2)}, {"n", static_cast<int>(rng() % 100)}};
      default:
        return static_cast<int>(rng() % 1000);
    }
  };
  // Adds 0 to 2 seconds to i, so neighbours can tie or change places: item 10 with 2 added and
  // item 12 with 0 added both land on second 12.
  auto stamp = [&](int i) {
    auto t = at("2025-01-01T00:00:00Z");
    t.seconds += i + static_cast<std::int64_t>(rng() % 3);  // some updates share their time
    return t;
  };

  std::vector<MemoryItem> items;
  exec(db, "BEGIN");
  for (int i = 0; i < 5000; ++i) {
    MemoryItem item;
    item.id = core::new_id();
    item.kind = "fact";
    item.key = "k" + std::to_string(i) + "." + word();
    if (rng() % 2) item.summary = phrase(3);
    item.value = value();
    item.current_version = 1;
    item.created_at = item.updated_at = stamp(i);
    must(upsert_memory_item(db, item));
    items.push_back(std::move(item));
  }
  exec(db, "COMMIT");

  // The reference result: no cache, with the text and its embedding built anew for the whole pool
  // on each call.
  auto recomputed = [&](const std::string& query, std::uint64_t limit) {
    std::vector<std::pair<std::string, float>> out;
    if (limit == 0 || core::is_blank(query)) return out;
    auto q = memory::embed_text(memory::kSearchDims, query);
    for (const auto& item : must(list_memories(db, kSearchPool))) {
      std::optional<std::string_view> summary;
      if (item.summary) summary = *item.summary;
      auto text = memory::memory_search_text(item.key, summary, item.value);
      float score = memory::search_score(q, memory::embed_text(memory::kSearchDims, text),
                                         memory::term_overlap(query, text));
      if (score > 0.0f) out.emplace_back(item.id.to_string(), score);
    }
    // A stable sort, so equal scores keep the order in which list_memories returned them. An
    // unstable one could fail the comparison on ties alone.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > limit) out.resize(limit);
    return out;
  };
  // Returns nothing because ASSERT_EQ needs a void function; a failure leaves this lambda but not
  // the test.
  auto compare = [&](int queries) {
    for (int n = 0; n < queries; ++n) {
      const std::string query = phrase(3);
      const std::uint64_t limit = rng() % 4 == 0 ? 500 : 50;
      std::vector<std::pair<std::string, float>> cached;
      for (const auto& hit : must(search_memories(db, query, limit, cache)))
        cached.emplace_back(hit.item.id.to_string(), hit.score);
      ASSERT_EQ(cached, recomputed(query, limit)) << "query " << query << ", seed " << seed;
    }
  };
  compare(20);
  exec(db, "BEGIN");
  for (int n = 0; n < 1000; ++n) {
    // Draws with repeats from the last 1,000 items, so one may change several times. Their new
    // times start at second 5000, which keeps them among the latest and therefore in the pool
    // being searched.
    auto& item = items[std::uniform_int_distribution<std::size_t>(4000, items.size() - 1)(rng)];
    item.value = value();
    if (rng() % 2) item.summary = phrase(2);
    item.current_version += 1;
    item.updated_at = stamp(5000 + n);
    must(upsert_memory_item(db, item));
  }
  exec(db, "COMMIT");
  // Uses the cache filled by the first round. Terms kept from before a change would give a
  // different score or order here.
  compare(20);
}

}  // namespace
}  // namespace kiv::replica::test
