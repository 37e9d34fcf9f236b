#pragma once
// Memory search: the 500 most recently updated memories ranked against a free-text query by a blend
// of hashed bag-of-words cosine (0.8) and query-word overlap (0.2), in 32-bit floats. Nothing is
// written. An item's embedding and words depend only on its text, so a SearchCache keeps them from one
// query to the next for each version of an item, and a query embeds only its own text.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv-api/memory.hpp"
#include "kiv-core/error.hpp"
#include "replica/memory.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

inline constexpr std::int64_t kSearchPool = 500;

// What search uses of an item's text.
struct SearchTerms {
  std::vector<float> embedding;    // memory::embed_text with kSearchDims
  std::vector<std::string> words;  // its distinct words, sorted
};

// The terms of items by a key naming one version of an item's text (its id, current version and last
// update). Safe from any thread; holds a few pools' worth and starts afresh beyond that.
class SearchCache {
 public:
  // The terms held for the version, or none. Lookups from several threads do not wait for each other.
  std::shared_ptr<const SearchTerms> find(const std::string& version_key) const;
  // Holds the terms made for a version not found.
  void keep(std::string version_key, std::shared_ptr<const SearchTerms> terms);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const SearchTerms>> held_;
};

// At most `limit` hits, highest score first (each in (0, 1]), ties in the order of the latest update.
// An empty or blank query, or limit 0, gives none; failures are "could not list memories". The
// candidates are read by the columns of their text, in one snapshot with the full rows of the hits,
// which alone are read whole; the cache only saves work, the scores are the same to the bit.
core::Result<std::vector<api::MemoryHitDto>> search_memories(sqlite::Connection& db, std::string_view query,
                                                             std::uint64_t limit, SearchCache& cache);

}  // namespace kiv::replica
