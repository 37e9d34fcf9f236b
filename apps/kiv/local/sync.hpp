#pragma once
// The exchange of a device with the centre: the push of one outbox batch, the pull of the centre's
// log page by page, and sync now, which does both, applies what it pulled and saves the cursor.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "kiv-api/status.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/event.hpp"
#include "local/centre_link.hpp"
#include "local/push.hpp"
#include "local/state.hpp"

namespace kiv::local {

inline constexpr std::uint32_t kPullPageSize = 200;

// One batch of at most 200 of the oldest queued events. An empty outbox sends nothing. A failed
// exchange with the centre comes back as the outcome's error with the outbox untouched; after a
// success reply every sent event leaves the outbox, duplicates included. Fails only when the replica
// does (opening it, a corrupt queued event, a removal).
boost::asio::awaitable<core::Result<PushOutcome>> sync_push(const std::filesystem::path& home, CentreClient& client,
                                                            std::string_view token);

struct PulledEvents {
  std::vector<sync::SyncEvent> events;  // every page's, in the centre's order
  std::int64_t cursor = 0;              // the last event's seq, or past an empty page the larger of since and next_seq
};

// Pages of 200 after `cursor` until the centre says there are no more. A failing page fails the
// whole call, and so does a page that says there is more without moving past `since` (the paging
// would never end).
boost::asio::awaitable<core::Result<PulledEvents>> pull_events(CentreClient& client, std::string_view token,
                                                               std::int64_t cursor);

// The replica's saved cursor.
core::Result<std::int64_t> saved_cursor(const std::filesystem::path& home);

// Called with what a pull brought, before it is applied.
using BeforeApply = std::function<void(const std::vector<sync::SyncEvent>&)>;

// pull_events after `cursor`, then applies the events to the replica and saves the pull's cursor.
boost::asio::awaitable<core::Result<PulledEvents>> pull_and_apply(const std::filesystem::path& home,
                                                                  CentreClient& client,
                                                                  std::string_view token, std::int64_t cursor,
                                                                  BeforeApply before_apply = nullptr);

// Push, then pull from the saved cursor, apply, save the new cursor and record the sync with the
// push's failure text (none clears the last error). A push that failed against the centre is no
// failure of the call: its text is the reply's `error`. Failures of the session, the client, the
// replica and the pull fail the call and leave the shared state as it was.
boost::asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(LocalState state);

}  // namespace kiv::local
