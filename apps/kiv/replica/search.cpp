#include "replica/search.hpp"

#include <algorithm>
#include <set>

#include "kiv-core/text.hpp"
#include "kiv-memory/search.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

constexpr std::size_t kCacheLimit = 4 * static_cast<std::size_t>(kSearchPool);

std::string item_text(const MemoryItem& item) {
  std::optional<std::string_view> summary;
  if (item.summary) summary = *item.summary;
  return memory::memory_search_text(item.key, summary, item.value);
}

// The share of the query's distinct words among the item's words, as memory::term_overlap counts it.
float overlap(const std::set<std::string>& query_words, const std::vector<std::string>& words) {
  if (query_words.empty()) return 0.0f;
  std::size_t found = std::count_if(query_words.begin(), query_words.end(), [&](const std::string& w) {
    return std::binary_search(words.begin(), words.end(), w);
  });
  return static_cast<float>(found) / static_cast<float>(query_words.size());
}

}  // namespace

SearchTerms search_terms_of(std::string_view text) {
  auto set = memory::term_set(text);
  return SearchTerms{memory::embed_text(memory::kSearchDims, text),
                     std::vector<std::string>(set.begin(), set.end())};
}

std::shared_ptr<const SearchTerms> SearchCache::terms(const MemoryItem& item) {
  std::string key =
      item.id.to_string() + ' ' + std::to_string(item.current_version) + ' ' + time_text(item.updated_at);
  {
    std::lock_guard lock(mutex_);
    if (auto found = held_.find(key); found != held_.end()) return found->second;
  }
  auto made = std::make_shared<const SearchTerms>(search_terms_of(item_text(item)));
  std::lock_guard lock(mutex_);
  if (held_.size() >= kCacheLimit) held_.clear();
  held_.emplace(std::move(key), made);
  return made;
}

core::Result<std::vector<api::MemoryHitDto>> search_memories(sqlite::Connection& db, std::string_view query,
                                                             std::uint64_t limit, SearchCache* cache) {
  auto candidates = list_memories(db, kSearchPool);
  if (!candidates) return core::fail(std::move(candidates.error()));
  std::vector<api::MemoryHitDto> hits;
  if (limit == 0 || core::is_blank(query)) return hits;

  const std::vector<float> query_embedding = memory::embed_text(memory::kSearchDims, query);
  const std::set<std::string> query_words = memory::term_set(query);
  for (auto& item : *candidates) {
    std::shared_ptr<const SearchTerms> terms =
        cache ? cache->terms(item) : std::make_shared<const SearchTerms>(search_terms_of(item_text(item)));
    const float score =
        memory::search_score(query_embedding, terms->embedding, overlap(query_words, terms->words));
    if (score > 0.0f) hits.push_back(api::MemoryHitDto{std::move(item), score});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const api::MemoryHitDto& a, const api::MemoryHitDto& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
  return hits;
}

}  // namespace kiv::replica
