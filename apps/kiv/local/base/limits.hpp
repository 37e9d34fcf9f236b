#pragma once
// The list caps of the local routes: a query's limit, cut to the route's cap, as the replica takes it.

#include <algorithm>
#include <cstdint>

namespace kiv::local {

// The caps of the agent task list and of a page of task events; status counts active tasks among the
// first.
inline constexpr std::uint64_t kMaxTaskList = 500;
inline constexpr std::uint64_t kMaxEventList = 1000;

inline std::int64_t bounded(std::uint64_t limit, std::uint64_t cap) {
  return static_cast<std::int64_t>(std::min(limit, cap));
}

}  // namespace kiv::local
