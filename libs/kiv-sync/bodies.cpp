/*
 * Writes and sizes push bodies and settles a pull's bounds; events_fitting must serialise each
 * event just as write_push_body does, or its byte count drifts.
 */
#include "kiv-sync/bodies.hpp"

#include <algorithm>

namespace kiv::sync {

std::string write_push_body(const PushRequest& request) {
  return json::to_text(json::to_value(request));
}

std::size_t events_fitting(std::span<const NewEvent> events, std::size_t limit) {
  // {"events":[...]} around the events, one comma between two.
  std::size_t bytes = 13;
  std::size_t n = 0;
  for (; n < events.size(); ++n) {
    // With limit 100 and two 50-byte events, bytes goes 13, 63, 114, so one fits.
    bytes += json::to_text(json::to_value(events[n])).size() + (n > 0 ? 1 : 0);
    // An oversized first event is still counted; only an empty span gives 0.
    if (bytes > limit && n > 0) break;
  }
  return n;
}

PullWindow pull_window(std::optional<std::int64_t> since, std::optional<std::uint32_t> limit) {
  return PullWindow{.since = std::max<std::int64_t>(since.value_or(0), 0),
                    .limit = std::clamp<std::uint32_t>(limit.value_or(kDefaultPullLimit), 1, kMaxPullLimit)};
}

std::string pull_query_string(std::int64_t since, std::uint32_t limit) {
  return "since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
}

}  // namespace kiv::sync
