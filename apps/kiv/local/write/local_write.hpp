#pragma once
// One local write: a single IMMEDIATE transaction on the write lane's connection, from the clock's load
// to the last queued event. Every event of the write is stamped, queued and applied inside it, so a
// write that fails leaves the replica and the outbox as they were, and no two writers ever load the
// same clock.
//
// record_and_push is the road of every write route: the enrolled device, the write on the write lane
// and its commit, the push after the write, then the route's reply record from what was recorded and
// the push's report.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/value.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "local/base/sync_context.hpp"
#include "local/sync/outbox_push.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

struct LocalWrite {
  sqlite::Connection& db;
  std::optional<sqlite::Transaction> tx;
  api::Hlc clock;  // the saved clock, advanced by every event of the write
  core::Uuid device_id;
};

// Takes the write lock and loads the saved clock.
core::Result<LocalWrite> begin_local_write(sqlite::Connection& db, const core::Uuid& device_id);

// Checks the event as the centre will (sync::validate_event), then queues it and, when `apply`,
// applies it to the replica's tables as this device's event. A refusal carries the check's kind.
core::Status queue_local_event(LocalWrite& write, const sync::NewEvent& event, bool apply);

// Ticks and saves the clock, builds the event with a fresh id and queues it (queue_local_event).
core::Result<sync::NewEvent> record_local_event(LocalWrite& write, std::string_view entity_type,
                                                const core::Uuid& entity_id, sync::EventOp op,
                                                json::Value payload, bool apply = true);

// Commits everything of the write; "could not commit local write".
core::Status commit_local_write(LocalWrite& write);

namespace detail {
template <class Record>
using recorded_t = typename std::invoke_result_t<Record&, LocalWrite&>::value_type;
template <class Record, class MakeAnswer>
using answer_t = std::invoke_result_t<MakeAnswer&, recorded_t<Record>, const PushReport&>;
}  // namespace detail

// record(LocalWrite&) gives what the write recorded (a core::Result); answer(recorded, const PushReport&)
// makes the route's reply record. A refused or failed write records nothing and fails at once (a refusal
// of an event with the kind of the centre's check); a failed push fails too, although the write stays
// recorded and queued. `author` is the device its events are applied as.
template <class Record, class MakeAnswer>
boost::asio::awaitable<core::Result<detail::answer_t<Record, MakeAnswer>>> record_then_push(
    SyncContext state, core::Uuid author, Record record, MakeAnswer answer) {
  using T = detail::recorded_t<Record>;
  auto recorded = co_await on_replica_write(state, [&](sqlite::Connection& db) -> core::Result<T> {
    auto write = begin_local_write(db, author);
    if (!write) return core::fail(std::move(write.error()));
    auto out = record(*write);
    if (!out) return out;
    if (auto committed = commit_local_write(*write); !committed)
      return core::fail(std::move(committed.error()));
    return out;
  });
  if (!recorded) co_return core::fail(std::move(recorded.error()));
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return core::fail(std::move(pushed.error()));
  co_return answer(std::move(*recorded), *pushed);
}

// record_then_push as this device, refused before anything is recorded when it is not enrolled.
template <class Record, class MakeAnswer>
boost::asio::awaitable<core::Result<detail::answer_t<Record, MakeAnswer>>> record_and_push(
    SyncContext state, Record record, MakeAnswer answer) {
  auto device = state.files->enrolled_device();
  if (!device) co_return core::fail(std::move(device.error()));
  co_return co_await record_then_push(std::move(state), *device, std::move(record), std::move(answer));
}

}  // namespace kiv::local
