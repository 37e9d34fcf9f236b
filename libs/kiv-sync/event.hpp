#pragma once
// The event of the synchronisation log in its two forms: as its author makes it and as the centre
// stores and hands it out.

#include <cstdint>
#include <optional>
#include <string>

#include "json/api.hpp"
#include "json/compact.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::sync {

enum class EventOp : std::uint8_t { Create, Update, Append, Delete, Restore, Signal };

constexpr auto describe(json::tag<EventOp>) {
  return json::enumeration<EventOp>({{EventOp::Create, "create"},
                                     {EventOp::Update, "update"},
                                     {EventOp::Append, "append"},
                                     {EventOp::Delete, "delete"},
                                     {EventOp::Restore, "restore"},
                                     {EventOp::Signal, "signal"}});
}

// Entity types that carry a payload record; the centre's log also holds "task" events.
namespace entity {
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kConversation = "conversation";
inline constexpr std::string_view kMemoryItem = "memory_item";
inline constexpr std::string_view kMemoryConflict = "memory_conflict";
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kFileChunk = "file_chunk";
inline constexpr std::string_view kTask = "task";
}  // namespace entity

struct NewEvent {
  core::Uuid event_id;
  std::string entity_type;
  core::Uuid entity_id;
  EventOp op = EventOp::Create;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
  json::Value payload;  // an object, or null
};

constexpr auto describe(json::tag<NewEvent>) {
  return json::record<NewEvent>(
      "NewEvent", json::required("event_id", &NewEvent::event_id),
      json::required("entity_type", &NewEvent::entity_type),
      json::required("entity_id", &NewEvent::entity_id), json::required("op", &NewEvent::op),
      json::required("hlc_wall_ms", &NewEvent::hlc_wall_ms),
      json::required("hlc_counter", &NewEvent::hlc_counter), json::defaulted("payload", &NewEvent::payload));
}

struct SyncEvent {
  core::Uuid event_id;
  std::int64_t seq = 0;
  core::Uuid device_id;
  std::string entity_type;
  core::Uuid entity_id;
  EventOp op = EventOp::Create;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
  json::CompactValue payload;  // kept with its text as read, so that storing it writes nothing again
  core::UtcTime created_at;
};

constexpr auto describe(json::tag<SyncEvent>) {
  return json::record<SyncEvent>(
      "SyncEvent", json::required("event_id", &SyncEvent::event_id), json::required("seq", &SyncEvent::seq),
      json::required("device_id", &SyncEvent::device_id),
      json::required("entity_type", &SyncEvent::entity_type),
      json::required("entity_id", &SyncEvent::entity_id), json::required("op", &SyncEvent::op),
      json::required("hlc_wall_ms", &SyncEvent::hlc_wall_ms),
      json::required("hlc_counter", &SyncEvent::hlc_counter), json::required("payload", &SyncEvent::payload),
      json::required("created_at", &SyncEvent::created_at));
}

// The event as stored and handed out: its pushed fields with the sequence number, the author device and
// the time of storing.
SyncEvent as_sync_event(const NewEvent& event, std::int64_t seq, const core::Uuid& device_id,
                        const core::UtcTime& created_at);

// The rules every pushed event meets, in order: entity type not blank, at most 64 bytes and without
// U+0000, clock not
// negative nor more than a day ahead of now_ms, counter at most 1 000 000, payload an object or null.
// Refusals are InvalidInput.
std::optional<core::ErrorKind> check_event_envelope(const NewEvent& event, std::int64_t now_ms);

}  // namespace kiv::sync
