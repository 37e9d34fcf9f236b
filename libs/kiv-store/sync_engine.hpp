#pragma once
// The sync engine: push exactly once per (device, event id), pull by position, the live frames of the
// log. It holds only its limits. HTTP and the live channel reach the log through the same push and
// pull, each one trip to the database with the caller's session looked up by its token hash.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/compact.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/protocol.hpp"
#include "kiv-sync/validate.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {
class Executor;
}

namespace kiv::store {

struct PushOutcome {
  std::vector<sync::SyncEvent> events;  // newly appended, in batch order
  std::int64_t next_seq = 0;            // the owner's high-water mark after the batch; 0 for an empty batch
  std::uint32_t accepted = 0;
  std::uint32_t duplicates = 0;
};

struct PullOutcome {
  json::Verbatim events;  // the page's events written as an array of sync::SyncEvent
  std::size_t count = 0;  // of events in it
  std::int64_t next_seq = 0;
  bool has_more = false;
};

// One event of the log as the live channel's events frame that forwards it: that one event, and its
// seq as next_seq, in the bytes a pull writes it.
struct LiveEventFrame {
  std::int64_t seq = 0;
  std::string text;
};

struct SyncEngine {
  std::size_t max_payload_bytes = sync::kMaxEventPayloadBytes;
  std::size_t max_batch_events = sync::kMaxPushEvents;
  std::size_t max_page_bytes = sync::kMaxPageBytes;

  // The events appended in order, each with its content rows, in one transaction: the content rows,
  // then the owner's log lock, then the log rows, then the high-water mark with the cursor and the
  // audit row "sync.push" when anything was accepted, and the notice of the accepted seqs, sent with
  // the commit. The first refusal ends the push: the refused event leaves nothing, the events before it
  // stay, with their notice. A fault of the database while writing content fails the push whole.
  // Writers of one device, of one conversation and of one owner's files and memories queue on locks
  // taken in one fixed order first, so concurrent pushes never deadlock.
  Outcome<PushOutcome> push(pqxx::dbtransaction& tx, const AuthSession& session,
                            const std::vector<sync::NewEvent>& events) const;

  // The push of the caller whose token hashes to `hash`, its session looked up and held in the push's
  // transaction (a revocation commits before the push, which is then refused, or after it): NoSession
  // without a live session, the lookup's failure as a store error, the push's own store errors as the
  // shared error value.
  boost::asio::awaitable<Outcome<PushOutcome>> push(pg::Executor& db, TokenHash hash,
                                                    const std::vector<sync::NewEvent>& events) const;

  // The caller's owner's events after since (taken as 0 when negative), at most the effective page
  // size of limit and ending at max_page_bytes of payloads (has_more then says there is more as a full
  // page does), each written once, and the caller's cursor moved to the page's next_seq: one
  // statement with the session lookup, sent from the awaiting coroutine (pg::Executor::run_here).
  // NoSession without a live session; a failure of the statement is a store error.
  boost::asio::awaitable<Outcome<PullOutcome>> pull(pg::Executor& db, TokenHash hash, std::int64_t since,
                                                    std::optional<std::uint32_t> limit) const;

  // The owner's events with seq above `after` and at most `through`, ascending, at most `limit` and
  // ending at max_page_bytes of payloads as a pull page does, each as its live frame; a stored op that
  // is none of the six is refused as in a pull.
  Outcome<std::vector<LiveEventFrame>> live_frames(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                                   std::int64_t after, std::int64_t through,
                                                   std::int64_t limit) const;
};

}  // namespace kiv::store
