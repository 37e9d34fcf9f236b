/*
 * Ranks recent memories against a query in two passes over one snapshot. The first pass walks the
 * candidate pool, takes each item's embedding and words from the shared cache or builds and stores
 * them, and keeps only rowid and score. The second reads full rows for the best scores alone.
 * Cached terms are immutable and shared by pointer, so a search goes on using them whatever other
 * threads do to the cache.
 */
#include "replica/search.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "kiv-core/text.hpp"
#include "kiv-memory/search.hpp"
#include "replica/errors.hpp"
#include "replica/rows.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

namespace {

// Counted in item versions: 4 * 500 = 2000, so one full pool fills at most a quarter of it.
constexpr std::size_t kCacheLimit = 4 * static_cast<std::size_t>(kSearchPool);

struct Candidate {
  std::int64_t rowid = 0;
  float score = 0;
};

// The share of the query's distinct words among the item's words, as memory::term_overlap counts it.
float overlap(const std::set<std::string>& query_words, const std::vector<std::string>& words) {
  // Without this an empty word set would divide 0 by 0 and give NaN.
  if (query_words.empty()) return 0.0f;
  // binary_search needs `words` sorted, which search_terms_of ensures by copying from an ordered
  // set. With 4 distinct query words of which 3 are found, the result is 0.75.
  std::size_t found = std::count_if(query_words.begin(), query_words.end(), [&](const std::string& w) {
    return std::binary_search(words.begin(), words.end(), w);
  });
  return static_cast<float>(found) / static_cast<float>(query_words.size());
}

SearchTerms search_terms_of(std::string_view text) {
  auto set = memory::term_set(text);
  return SearchTerms{memory::embed_text(memory::kSearchDims, text),
                     std::vector<std::string>(set.begin(), set.end())};
}

}  // namespace

std::shared_ptr<const SearchTerms> SearchCache::find(const std::string& version_key) const {
  std::shared_lock lock(mutex_);
  // The pointer is copied under the lock, so the terms outlive a later clear() by another thread.
  if (auto found = held_.find(version_key); found != held_.end()) return found->second;
  return nullptr;
}

void SearchCache::keep(std::string version_key, std::shared_ptr<const SearchTerms> terms) {
  std::unique_lock lock(mutex_);
  // Everything is dropped at once rather than the oldest entries; versions still in use are built
  // again on their next search.
  if (held_.size() >= kCacheLimit) held_.clear();
  // When two threads built terms for the same version, emplace keeps the first entry and ignores
  // the second.
  held_.emplace(std::move(version_key), std::move(terms));
}

core::Result<std::vector<api::MemoryHitDto>> search_memories(sqlite::Connection& db, std::string_view query,
                                                             std::uint64_t limit, SearchCache& cache) {
  constexpr std::string_view kContext = "could not list memories";
  // One snapshot for the candidates and the hits read after them.
  std::optional<sqlite::Transaction> snapshot;
  // SQLite does not nest BEGIN, so a transaction the caller has open serves as the snapshot.
  // Otherwise one is held until return, so that a candidate's row cannot vanish before it is read
  // as a hit.
  if (!db.in_transaction()) {
    auto begun = sqlite::Transaction::begin(db, sqlite::Behavior::Deferred);
    if (!begun) return core::fail(db_error(std::string(kContext), begun.error()));
    snapshot.emplace(std::move(*begun));
  }
  // The candidates in the order of list_memories, by the columns that name an item's text and the text's
  // parts; only an item whose version is not held yet has its value read.
  auto listed = db.prepare_cached(
      "SELECT rowid, id, current_version, updated_at, key, summary, value_json FROM memory_items "
      "ORDER BY updated_at DESC LIMIT ?1");
  if (!listed) return core::fail(db_error(listed.error()));
  auto& rows = **listed;
  if (auto bound = rows.bind(1, kSearchPool); !bound) return core::fail(db_error(bound.error()));
  const bool scoring = limit != 0 && !core::is_blank(query);
  const std::vector<float> query_embedding =
      scoring ? memory::embed_text(memory::kSearchDims, query) : std::vector<float>{};
  const std::set<std::string> query_words = scoring ? memory::term_set(query) : std::set<std::string>{};
  std::vector<Candidate> kept;
  while (true) {
    auto step = rows.step();
    if (!step) return core::fail(db_error(std::string(kContext), step.error()));
    if (*step == sqlite::Step::Done) break;
    std::int64_t rowid = 0;
    std::string id, updated_at;
    std::int64_t version = 0;
    // Fills columns 0 to 3, so the order here must match the SELECT list.
    if (auto read = read_into(rows, rowid, id, version, updated_at); !read)
      return core::fail(db_error(std::string(kContext), read.error()));
    // Without scoring the rows are still stepped and their first columns read, so a failing read
    // is reported for a blank query too; `kept` just stays empty.
    if (!scoring) continue;
    // Whatever changes an item's key, summary or value must also change its version or updated_at,
    // or the terms of the old text are found under this key and scored.
    std::string version_key = id + ' ' + std::to_string(version) + ' ' + updated_at;
    auto terms = cache.find(version_key);
    if (!terms) {
      // The text's columns are read only for a version not held yet.
      std::string key;
      std::optional<std::string> summary, value_text;
      // The four skips pass over the columns already read, so `key` takes column 4; a column added
      // to the SELECT before it needs another skip.
      if (auto read = read_into(rows, skip, skip, skip, skip, key, summary, value_text); !read)
        return core::fail(db_error(std::string(kContext), read.error()));
      std::optional<std::string_view> shown;
      // `shown` only views `summary`, which has to stay alive and unchanged until the search text
      // is built.
      if (summary) shown = *summary;
      terms = std::make_shared<const SearchTerms>(search_terms_of(
          memory::memory_search_text(key, shown, value_text ? json_or_null(*value_text) : json::Value())));
      // `terms` stays held here as well, so scoring does not depend on the cache keeping the
      // entry.
      cache.keep(std::move(version_key), terms);
    }
    const float score =
        memory::search_score(query_embedding, terms->embedding, overlap(query_words, terms->words));
    // Items scoring 0 are left out, so there may be fewer hits than `limit` even when the pool is
    // larger.
    if (score > 0.0f) kept.push_back(Candidate{rowid, score});
  }
  // `kept` is still in updated_at order, and a sort that is not stable could lose that order among
  // equal scores.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Only ever shrinks: with 30 kept and a limit of 50, resizing would add 20 empty candidates with
  // rowid 0.
  if (kept.size() > limit) kept.resize(static_cast<std::size_t>(limit));

  std::vector<api::MemoryHitDto> hits;
  hits.reserve(kept.size());
  for (const auto& candidate : kept) {
    auto one = db.prepare_cached("SELECT * FROM memory_items WHERE rowid = ?1");
    if (!one) return core::fail(db_error(one.error()));
    auto& row = **one;
    if (auto bound = row.bind(1, candidate.rowid); !bound) return core::fail(db_error(bound.error()));
    // No row counts as a failure here, since the snapshot still holds every rowid collected above.
    if (auto found = row.expect_row(); !found)
      return core::fail(db_error(std::string(kContext), found.error()));
    auto item = memory_item_from_row(row);
    if (!item) return core::fail(db_error(std::string(kContext), item.error()));
    hits.push_back(api::MemoryHitDto{api::MemoryDto(std::move(*item)), candidate.score});
  }
  return hits;
}

}  // namespace kiv::replica
