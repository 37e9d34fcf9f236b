#include "replica/search.hpp"

#include <algorithm>

#include "kiv-core/text.hpp"
#include "kiv-memory/search.hpp"

namespace kiv::replica {

core::Result<std::vector<api::MemoryHitDto>> search_memories(sqlite::Connection& db, std::string_view query,
                                                             std::uint64_t limit) {
  auto candidates = list_memories(db, kSearchPool);
  if (!candidates) return core::fail(std::move(candidates.error()));
  std::vector<api::MemoryHitDto> hits;
  if (limit == 0 || core::is_blank(query)) return hits;

  const std::vector<float> query_embedding = memory::embed_text(memory::kSearchDims, query);
  for (auto& item : *candidates) {
    std::optional<std::string_view> summary;
    if (item.summary) summary = *item.summary;
    const std::string text = memory::memory_search_text(item.key, summary, item.value);
    const std::vector<float> item_embedding = memory::embed_text(memory::kSearchDims, text);
    const float score =
        memory::search_score(query_embedding, item_embedding, memory::term_overlap(query, text));
    if (score > 0.0f) hits.push_back(api::MemoryHitDto{std::move(item), score});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const api::MemoryHitDto& a, const api::MemoryHitDto& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
  return hits;
}

}  // namespace kiv::replica
