/*
 * Turns a pushed event into its stored form and checks a pushed event's envelope. The two
 * functions are independent: as_sync_event checks nothing, so the check has to come first.
 */
#include "kiv-sync/event.hpp"

#include "kiv-core/text.hpp"

namespace kiv::sync {

SyncEvent as_sync_event(const NewEvent& event, std::int64_t seq, const core::Uuid& device_id,
                        const core::UtcTime& created_at) {
  // Filled by position: the order must follow the member order of SyncEvent. event_id and
  // device_id share a type, so swapping them would still compile.
  return SyncEvent{event.event_id,  seq,       device_id,         event.entity_type,
                   event.entity_id, event.op,  event.hlc_wall_ms, event.hlc_counter,
                   event.payload,   created_at};
}

std::optional<core::ErrorKind> check_event_envelope(const NewEvent& event, std::int64_t now_ms) {
  using core::ErrorKind;
  // The first broken rule decides the answer; later ones are not looked at.
  if (core::is_blank(event.entity_type)) return ErrorKind::invalid_input("entity_type is empty");
  if (event.entity_type.size() > kMaxEntityTypeBytes)
    return ErrorKind::invalid_input("entity_type is too long");
  // A text parameter of the database ends at U+0000: the log would keep another type than the one checked.
  if (event.entity_type.find('\0') != std::string::npos)
    return ErrorKind::invalid_input("entity_type must not contain U+0000");
  if (event.hlc_wall_ms < 0) return ErrorKind::invalid_input("hlc_wall_ms must not be negative");
  // The first test keeps the sum from overflowing. When it fails, the limit lies beyond INT64_MAX
  // and no clock value could exceed it, so skipping the comparison gives the right result.
  if (now_ms <= INT64_MAX - kMaxClockAheadMs && event.hlc_wall_ms > now_ms + kMaxClockAheadMs) {
    return ErrorKind::invalid_input("hlc_wall_ms is more than a day in the future");
  }
  if (event.hlc_counter > kMaxHlcCounter) return ErrorKind::invalid_input("hlc_counter is implausibly large");
  if (!event.payload.is_object() && !event.payload.is_null()) {
    return ErrorKind::invalid_input("payload must be a JSON object");
  }
  return std::nullopt;
}

}  // namespace kiv::sync
