#pragma once
// The sync engine: push exactly once per (device, event id), pull by position, the high-water mark.
// It holds only its limits; every operation runs its statements one by one on the connection it is
// given, each committing by itself (no transaction spans a batch).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/sync.hpp"
#include "kiv-sync/event.hpp"
#include "pg/pqxx_fwd.hpp"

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
  std::vector<sync::SyncEvent> events;
  std::int64_t next_seq = 0;
  bool has_more = false;
};

struct SyncEngine {
  std::size_t max_payload_bytes = 262'144;
  std::size_t max_batch_events = 500;

  // Validates and appends the events one at a time, materialising each new one; the first failure ends
  // the push and leaves the earlier events in the log. Then reads the high-water mark and, when
  // anything was accepted, moves the device's cursor to it.
  SyncResult<PushOutcome> push(pqxx::connection& conn, const AuthSession& session,
                               const std::vector<sync::NewEvent>& events) const;

  // The owner's events after since (taken as 0 when negative), at most the effective page size of
  // limit; moves the device's cursor to the page's next_seq.
  SyncResult<PullOutcome> pull(pqxx::connection& conn, const AuthSession& session, std::int64_t since,
                               std::optional<std::uint32_t> limit) const;

  SyncResult<std::int64_t> high_water(pqxx::connection& conn, const core::Uuid& user_id) const;
};

// A store error as the engine reports it: a store's own kind unchanged, a unique-key violation as
// Conflict "record already exists", anything else Storage with the error's text.
core::ErrorKind engine_store_error(const StoreError& error);

// A stored row as devices receive it: the op must be one of the six texts ("unknown op: {}"), a
// negative counter reads as 0.
SyncResult<sync::SyncEvent> sync_event_from_row(SyncEventRow row);

}  // namespace kiv::store
