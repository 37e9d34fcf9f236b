#pragma once
// The centre's check of one pushed event: the envelope rules, the payload rules of the entity types
// that carry a payload record (every payload the content tables read; the texts an index holds within
// the bounds of kiv-sync/protocol.hpp), no U+0000 anywhere in the payload (the log cannot store it), and
// the size of the payload as compact JSON. What passes, the centre can store and every device can read. A
// device runs the same check on every event before it queues it, so that nothing the centre must refuse waits
// in its outbox.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/payloads.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::sync {

// A payload that may enter the log, as validation read it: its compact text and the payload record of
// its entity type (none for a type without one), which the centre's content tables take as it stands.
struct CheckedPayload {
  std::string text;
  std::variant<std::monostate, ConversationPayload, MessagePayload, MemoryPayload, ConflictResolutionPayload,
               FilePayload, FileChunkPayload>
      record;
};

// None when the event may enter the log; else the first refusal (InvalidInput or PayloadTooLarge).
// now_ms is the centre's clock in milliseconds since the Unix epoch.
std::optional<core::ErrorKind> validate_event(const NewEvent& event,
                                              std::size_t max_payload_bytes = kMaxEventPayloadBytes,
                                              std::int64_t now_ms = core::now_ms());
// The same, giving the payload of an event that may enter the log in `checked`.
std::optional<core::ErrorKind> validate_event(const NewEvent& event, std::size_t max_payload_bytes,
                                              std::int64_t now_ms, CheckedPayload& checked);

}  // namespace kiv::sync
