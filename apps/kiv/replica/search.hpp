#pragma once
// Memory search: the 500 most recently updated memories ranked against a free-text query by a blend
// of hashed bag-of-words cosine (0.8) and query-word overlap (0.2), in 32-bit floats. Nothing is
// indexed or written.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-api/memory.hpp"
#include "kiv-core/error.hpp"
#include "replica/memory.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

inline constexpr std::int64_t kSearchPool = 500;

// At most `limit` hits, highest score first (each in (0, 1]), ties in the order of the latest update.
// An empty or blank query, or limit 0, gives none. The only error is that of list_memories.
core::Result<std::vector<api::MemoryHitDto>> search_memories(sqlite::Connection& db, std::string_view query,
                                                             std::uint64_t limit);

}  // namespace kiv::replica
