#pragma once
// The push after a local write: one attempt to hand the outbox to the centre at once. The change is
// already recorded and queued; whatever keeps it from the centre now (no usable session, an unusable
// address, an unreachable centre) comes back as the outcome's error and the event stays queued for the
// sync loop; an event the centre refuses for good is set aside (the outcome's refusal).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"
#include "local/sync/outbox_push.hpp"

namespace kiv::local {

// sync_push's one batch (PushScope::OneBatch, outbox_push.hpp) with the saved session, at its server:
// at most 200 of the oldest queued events, those set aside left out; each event the centre took leaves
// the outbox, and a failed exchange leaves the rest queued. An empty outbox, no session or an unusable
// address contacts nobody. Errors only when the replica fails.
boost::asio::awaitable<core::Result<PushReport>> push_outbox_now(SyncContext state);

}  // namespace kiv::local
