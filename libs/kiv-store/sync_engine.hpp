#pragma once
// The sync engine: push exactly once per (device, event id), pull by position, the high-water mark.
// It holds only its limits. Each operation works in the transaction it is given; its result is the
// outcome or the refusal that ends it (kept with what came before it when the transaction commits),
// and a StoreError only for a failure that rolls the whole transaction back.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/compact.hpp"
#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/sync.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/validate.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {
class Executor;
}

namespace kiv::store {

template <class T>
using SyncResult = std::expected<T, core::ErrorKind>;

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

struct SessionPull {
  AuthSession session;
  SyncResult<PullOutcome> pulled;
};

// Whether a push writes the audit row "sync.push" (the HTTP route does, the live channel does not).
enum class PushAudit : std::uint8_t { Write, Skip };

struct SyncEngine {
  std::size_t max_payload_bytes = sync::kMaxEventPayloadBytes;
  std::size_t max_batch_events = 500;

  // Appends the events in order, each with its content rows, in one transaction: an event's log row
  // and its materialisation are kept together. The first refusal ends the push and keeps the events
  // before it; a refusal by the materialisation also keeps that event's log row without its effect.
  // Then reads the high-water mark and, when anything was accepted, moves the device's cursor to it
  // and writes the audit row; an accepted push also sends the notice of its seqs with its commit.
  // Writers of one device, of one conversation and of one owner's files and
  // memories queue on locks taken in one fixed order first, so concurrent pushes never deadlock.
  StoreResult<SyncResult<PushOutcome>> push(pqxx::dbtransaction& tx, const AuthSession& session,
                                            const std::vector<sync::NewEvent>& events, PushAudit audit) const;

  // The owner's events after since (taken as 0 when negative), at most the effective page size of
  // limit, each written once; moves the device's cursor to the page's next_seq. One statement, so it
  // needs no transaction around it.
  StoreResult<SyncResult<PullOutcome>> pull(pqxx::transaction_base& tx, const AuthSession& session,
                                            std::int64_t since, std::optional<std::uint32_t> limit) const;

  // pull for the live session of a token hash, looked up in the same statement: none without one.
  StoreResult<std::optional<SessionPull>> pull_for_token(pqxx::transaction_base& tx, const TokenHash& hash,
                                                         std::int64_t since,
                                                         std::optional<std::uint32_t> limit) const;
  // The same from the awaiting coroutine (pg::Executor::run_here): no database thread, and the page
  // written after the connection is back in the pool. A failure to get a connection is a store error.
  boost::asio::awaitable<StoreResult<std::optional<SessionPull>>> pull_for_token(
      pg::Executor& db, TokenHash hash, std::int64_t since, std::optional<std::uint32_t> limit) const;

  // The owner's events with seq above `after` and at most `through`, ascending, at most `limit`, each
  // as its live frame; a stored op that is none of the six is refused as in a pull.
  StoreResult<SyncResult<std::vector<LiveEventFrame>>> live_frames(pqxx::transaction_base& tx,
                                                                   const core::Uuid& user_id,
                                                                   std::int64_t after, std::int64_t through,
                                                                   std::int64_t limit) const;

  StoreResult<std::int64_t> high_water(pqxx::transaction_base& tx, const core::Uuid& user_id) const;
};

}  // namespace kiv::store
