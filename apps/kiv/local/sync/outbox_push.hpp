#pragma once
// The push of the outbox to the centre: one batch after a local write, the whole outbox for sync now
// and `kiv sync`.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"

namespace kiv::local {

// What one push of the outbox came to, as the device tells it (the centre's own answer to a batch is
// store::PushOutcome).
struct PushReport {
  std::uint64_t pushed = 0;            // events the centre accepted
  std::optional<std::string> error;    // why the exchange with the centre stopped; none when it ran
  std::optional<std::string> refusal;  // the centre's reason for the first event it refused for good
};

// How much of the outbox one push takes.
enum class PushScope {
  OneBatch,  // the push after a local write: the 200 oldest queued events
  // A sync: batch after batch of the 200 oldest until the outbox is empty, an exchange fails or an event
  // is set aside (the rest of its batch still goes), then the events set aside before it are offered again.
  Drain,
};

// Batches of at most 200 of the oldest queued events, those set aside left out, each sent in requests
// that fit the centre's body limit; `pushed` counts every batch. An empty outbox sends nothing. A failed
// exchange with the centre comes back as the report's error with the rest queued; after a success reply
// every sent event leaves the outbox, duplicates included, in one statement. An event the centre refuses for
// good (its own refusal, sync::refuses_content) blocks none behind it: those it took before it
// leave, it is set aside with the centre's reason (the report's refusal), and the push goes on with the
// rest. PushScope::Drain: after the batches up to 200 of the events set aside before the push are offered
// again, the longest aside first; one refused again goes behind the others and ends the offer. Fails only
// when the replica does (reading the outbox, a corrupt queued event, a removal, setting aside).
boost::asio::awaitable<core::Result<PushReport>> sync_push(const SyncContext& state,
                                                           centre_client::Centre& client,
                                                           std::string_view token,
                                                           PushScope scope = PushScope::OneBatch);

// The push after a local write: one attempt to hand the outbox to the centre at once. The change is
// already recorded and queued; whatever keeps it from the centre now (no usable session, an unusable
// address, an unreachable centre) comes back as the outcome's error and the event stays queued for the
// sync loop; an event the centre refuses for good is set aside (the outcome's refusal). sync_push's one
// batch with the saved session, at its server: an empty outbox, no session or an unusable address
// contacts nobody. Errors only when the replica fails.
boost::asio::awaitable<core::Result<PushReport>> push_outbox_now(SyncContext state);

}  // namespace kiv::local
