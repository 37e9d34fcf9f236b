#pragma once
// A pulled page in its written form: each event written once, straight from its stored row, into the
// members of SyncEvent; the pull reply and the live channel's events frame carry those texts. Their
// bytes are exactly those of PullResponse and ServerFrame's events frame.

#include <cstdint>
#include <variant>

#include "json/api.hpp"
#include "json/compact.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/column_text.hpp"
#include "kiv-sync/event.hpp"

namespace kiv::sync {

// SyncEvent written from the texts of its stored row, its payload already compact.
struct WrittenSyncEvent {
  UuidText event_id;
  std::int64_t seq = 0;
  UuidText device_id;
  StringText entity_type;
  UuidText entity_id;
  EventOp op = sync::EventOp::Create;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
  JsonText payload;
  TimeText created_at;
};

constexpr auto describe(json::tag<WrittenSyncEvent>) {
  using E = WrittenSyncEvent;
  return json::record<E>(
      "SyncEvent", json::required("event_id", &E::event_id), json::required("seq", &E::seq),
      json::required("device_id", &E::device_id), json::required("entity_type", &E::entity_type),
      json::required("entity_id", &E::entity_id), json::required("op", &E::op),
      json::required("hlc_wall_ms", &E::hlc_wall_ms), json::required("hlc_counter", &E::hlc_counter),
      json::required("payload", &E::payload), json::required("created_at", &E::created_at));
}

// PullResponse over the written array of its events.
struct PulledPage {
  json::Verbatim events;
  std::int64_t next_seq = 0;
  bool has_more = false;
  core::UtcTime server_time;
};

constexpr auto describe(json::tag<PulledPage>) {
  using R = PulledPage;
  return json::record<R>("PullResponse", json::required("events", &R::events),
                         json::required("next_seq", &R::next_seq), json::required("has_more", &R::has_more),
                         json::required("server_time", &R::server_time));
}

// The events frame of ServerFrame over the written array of its events.
struct PulledEvents {
  json::Verbatim events;
  std::int64_t next_seq = 0;
};

constexpr auto describe(json::tag<PulledEvents>) {
  return json::record<PulledEvents>("variant ServerFrame::Events",
                                    json::required("events", &PulledEvents::events),
                                    json::required("next_seq", &PulledEvents::next_seq));
}

struct PulledEventsFrame : std::variant<PulledEvents> {
  using variant::variant;
};

constexpr auto describe(json::tag<PulledEventsFrame>) {
  return json::tagged<PulledEventsFrame>("ServerFrame", "type", json::alternative<PulledEvents>("events"));
}

}  // namespace kiv::sync
