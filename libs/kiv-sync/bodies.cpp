#include "kiv-sync/bodies.hpp"

#include <algorithm>

namespace kiv::sync {

std::string write_push_body(const PushRequest& request) {
  return json::to_text(json::to_value(request));
}

PullWindow pull_window(std::optional<std::int64_t> since, std::optional<std::uint32_t> limit) {
  PullWindow w;
  w.since = std::max<std::int64_t>(since.value_or(0), 0);
  w.limit = std::clamp<std::uint32_t>(limit.value_or(kDefaultPullLimit), 1, kMaxPullLimit);
  return w;
}

std::string pull_query_string(std::int64_t since, std::uint32_t limit) {
  return "since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
}

}  // namespace kiv::sync
