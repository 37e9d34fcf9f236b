#pragma once
// The push of one outbox batch to the centre, which both the push after a local write and sync now
// make.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "centre/link.hpp"
#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"

namespace kiv::local {

struct PushOutcome {
  std::uint64_t pushed = 0;            // events the centre accepted
  std::optional<std::string> error;    // why the exchange with the centre stopped; none when it ran
  std::optional<std::string> refusal;  // the centre's reason for the first event it refused for good
};

// One batch of at most 200 of the oldest queued events, those set aside left out, sent in requests
// that fit the centre's body limit. An empty outbox sends nothing. A failed exchange with the centre
// comes back as the outcome's error with the rest queued; after a success reply every sent event leaves
// the outbox, duplicates included, in one statement. An event the centre refuses for good (its own
// refusal, centre::refuses_content) blocks none behind it: those it took before it leave, it is set
// aside with the centre's reason (the outcome's refusal), and the push goes on with the rest.
// `offer_set_aside`: then up to 200 of the events set aside are offered again, the longest aside first; one
// refused again goes behind the others and ends the offer. Fails only when the replica does (reading the
// outbox, a corrupt queued event, a removal, setting aside).
boost::asio::awaitable<core::Result<PushOutcome>> sync_push(const SyncContext& state, centre::Centre& client,
                                                            std::string_view token,
                                                            bool offer_set_aside = false);

}  // namespace kiv::local
