#pragma once
// The list caps of the local routes: a query's limit, cut to the route's cap, as the replica takes it.

#include <algorithm>
#include <cstdint>

namespace kiv::local {

inline std::int64_t bounded(std::uint64_t limit, std::uint64_t cap) {
  return static_cast<std::int64_t>(std::min(limit, cap));
}

}  // namespace kiv::local
