#pragma once
// The centre's emergency stop as this device holds it: the flag and its reason in the runtime status,
// which every check reads, and the same in the replica's meta "control.stop", so that a service started
// during a stop is stopped from its start. The device learns it from the centre's frames (the welcome,
// a stop frame), from the centre's answers to its control requests, and at every sync cycle.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

struct KeptStop {
  bool active = false;
  std::optional<std::string> reason;
};

constexpr auto describe(json::tag<KeptStop>) {
  return json::record<KeptStop>("KeptStop", json::required("active", &KeptStop::active),
                                json::defaulted("reason", &KeptStop::reason));
}

// The stop saved in the replica; none when none was. Text that does not read: "could not read the saved
// emergency stop".
core::Result<std::optional<KeptStop>> load_kept_stop(sqlite::Connection& db);

// The reason of a stop that could not be read at the start.
inline constexpr std::string_view kStopUnread =
    "the saved emergency stop could not be read; stopped until the centre answers";

// The saved stop into the runtime status, before the service serves: read on a connection of its own.
// A stop that cannot be read counts as on (kStopUnread) until the centre's stop is read or heard: the
// failure is given back, and the device serves stopped.
core::Status restore_kept_stop(const SyncContext& state);

// How many times the stop was set so far (SyncStatus::stop_changes): read before asking the centre,
// for keep_stop's `unless_changed_since`.
std::uint64_t stop_changes(const SyncContext& state);

// Sets the stop (SyncContext::set_stop, with `unless_changed_since`) and then saves the runtime status's
// stop, as it is when the save runs, in the replica: saves follow one another on the write lane, so the
// last one holds the latest. A save that fails is logged; the flag holds all the same. False when the
// stop was not set (a newer change came since).
boost::asio::awaitable<bool> keep_stop(const SyncContext& state, KeptStop stop,
                                       std::optional<std::uint64_t> unless_changed_since = std::nullopt);

// The centre's control state asked and kept, unless another change of the stop came while it was asked.
// Its failure is the call's and leaves the stop as it was.
boost::asio::awaitable<core::Result<KeptStop>> refresh_stop(const SyncContext& state,
                                                            centre_client::Centre& client,
                                                            std::string_view token);

}  // namespace kiv::local
