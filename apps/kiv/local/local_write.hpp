#pragma once
// One local write: the identity check, then a single IMMEDIATE transaction on a connection of its own
// from the clock's load to the last queued event. Every event of the write is stamped, queued and
// applied inside it, so a write that fails leaves the replica and the outbox as they were, and no two
// writers ever load the same clock.

#include <filesystem>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

inline constexpr std::string_view kNotEnrolled = "this device is not enrolled yet; run `kiv enroll`";

// The device id of this device's identity; the identity reader's error, or kNotEnrolled.
core::Result<core::Uuid> enrolled_device(const std::filesystem::path& home);

struct LocalWrite {
  sqlite::Connection db;
  std::optional<sqlite::Transaction> tx;
  api::Hlc clock;  // the saved clock, advanced by every event of the write
  core::Uuid device_id;
};

// Opens the replica, takes the write lock and loads the saved clock.
core::Result<LocalWrite> begin_local_write(const std::filesystem::path& home, const core::Uuid& device_id);

// Ticks and saves the clock, builds the event with a fresh id, queues it and, when `apply`, applies it to
// the replica's tables as this device's event.
core::Result<sync::NewEvent> record_local_event(LocalWrite& write, std::string_view entity_type,
                                                const core::Uuid& entity_id, sync::EventOp op, json::Value payload,
                                                bool apply = true);

// The event applied to the replica's tables as this device's (seq 0), inside the open transaction.
core::Status apply_local_event(sqlite::Connection& db, const core::Uuid& device_id, const sync::NewEvent& event);

// Commits everything of the write; "could not commit local write".
core::Status commit_local_write(LocalWrite& write);

}  // namespace kiv::local
