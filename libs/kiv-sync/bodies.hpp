#pragma once
// The bodies of a push to the centre and of a pull from it, and the pull's query string.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::sync {

struct PushRequest {
  std::vector<NewEvent> events;  // oldest first
};

constexpr auto describe(json::tag<PushRequest>) {
  return json::record<PushRequest>("PushRequest", json::required("events", &PushRequest::events));
}

// The body a device sends: built as a value, so every object in it has its keys in ascending order.
std::string write_push_body(const PushRequest& request);

// How many of the first events write_push_body puts in at most `limit` bytes; at least one.
std::size_t events_fitting(std::span<const NewEvent> events, std::size_t limit = kMaxBodyBytes);

struct PushResponse {
  std::uint32_t accepted = 0;
  std::uint32_t duplicates = 0;
  std::int64_t next_seq = 0;
};

constexpr auto describe(json::tag<PushResponse>) {
  using R = PushResponse;
  return json::record<R>("PushResponse", json::required("accepted", &R::accepted),
                         json::required("duplicates", &R::duplicates),
                         json::required("next_seq", &R::next_seq));
}

// The query string of a pull, as given: both members may be absent.
struct PullQuery {
  std::optional<std::int64_t> since;
  std::optional<std::uint32_t> limit;
};

constexpr auto describe(json::tag<PullQuery>) {
  return json::record<PullQuery>("PullQuery", json::defaulted("since", &PullQuery::since),
                                 json::defaulted("limit", &PullQuery::limit));
}

// What a pull selects: events with seq greater than since, at most limit of them.
struct PullWindow {
  std::int64_t since = 0;
  std::uint32_t limit = kDefaultPullLimit;

  friend bool operator==(const PullWindow&, const PullWindow&) = default;
};

// since: absent or negative gives 0. limit: absent gives 200, 0 gives 1, above 1000 gives 1000.
// The live channel's pull frame uses the same rules.
PullWindow pull_window(std::optional<std::int64_t> since, std::optional<std::uint32_t> limit);
inline PullWindow pull_window(const PullQuery& query) {
  return pull_window(query.since, query.limit);
}

// The query a device sends: "since={since}&limit={limit}".
std::string pull_query_string(std::int64_t since, std::uint32_t limit = kDefaultPullLimit);

struct PullResponse {
  std::vector<SyncEvent> events;  // ascending seq
  std::int64_t next_seq = 0;      // seq of the last event, else the effective since
  bool has_more = false;          // the page holds as many events as the effective limit
  core::UtcTime server_time;
};

constexpr auto describe(json::tag<PullResponse>) {
  using R = PullResponse;
  return json::record<R>("PullResponse", json::required("events", &R::events),
                         json::required("next_seq", &R::next_seq), json::required("has_more", &R::has_more),
                         json::required("server_time", &R::server_time));
}

}  // namespace kiv::sync
