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
#include "local/state.hpp"

namespace kiv::local {

struct PushOutcome {
  std::uint64_t pushed = 0;          // events the centre accepted
  std::optional<std::string> error;  // why nothing was pushed; none when the push ran
};

// One batch of at most 200 of the oldest queued events. An empty outbox sends nothing. A failed
// exchange with the centre comes back as the outcome's error with the outbox untouched; after a
// success reply every sent event leaves the outbox, duplicates included. Fails only when the replica
// does (reading the outbox, a corrupt queued event, a removal).
boost::asio::awaitable<core::Result<PushOutcome>> sync_push(const LocalState& state,
                                                            centre::CentreApi& client,
                                                            std::string_view token);

}  // namespace kiv::local
