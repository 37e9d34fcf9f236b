#pragma once
// The push after a local write: one attempt to hand the outbox to the centre at once. The change is
// already recorded and queued; whatever keeps it from the centre now (no usable session, an unusable
// address, an unreachable or refusing centre) comes back in the outcome and the event stays queued
// for the sync loop.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"
#include "local/sync/outbox_push.hpp"

namespace kiv::local {

// One batch of at most 200 of the oldest queued events. An empty outbox contacts nobody. After the
// centre's answer the whole batch leaves the outbox, duplicates included. Errors only when the replica
// or the outbox fails; a failed delivery leaves the outbox as it was.
boost::asio::awaitable<core::Result<PushReport>> push_outbox_now(SyncContext state);

}  // namespace kiv::local
