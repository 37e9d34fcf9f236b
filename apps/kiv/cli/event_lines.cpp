#include "cli/event_lines.hpp"

#include <fmt/format.h>

#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "json/api.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::cli {

namespace {

// Pads roles so that contents line up: a four-letter role is followed by five spaces.
constexpr std::size_t kRoleWidth = 9;

std::string time_column(const std::optional<core::UtcTime>& time) {
  return time ? core::utc_pattern_text(*time, "%H:%M") : std::string();
}

// The first group of the device's id.
std::string device_tag(const core::Uuid& id) {
  return id.to_string().substr(0, 8);
}

std::string role_column(core::MessageRole role) {
  return core::pad_right(core::text_of(role), kRoleWidth);
}

}  // namespace

std::string event_line(const sync::SyncEvent& event) {
  // Other entity types are shown by their names and ids alone; their payload is not decoded.
  if (event.entity_type != sync::entity::kMessage) {
    return fmt::format("#{} {} {}/{}", event.seq, event.entity_type, json::enum_text(event.op),
                       event.entity_id.to_string());
  }
  // A payload that cannot be decoded still gives a line, so one odd event does not stop the
  // output.
  auto payload = json::from_value<sync::MessagePayload>(event.payload);
  if (!payload)
    return fmt::format("#{} message {} (unrecognised payload)", event.seq, event.entity_id.to_string());
  return fmt::format("#{} {} [{}] {} {}", event.seq, time_column(payload->client_time),
                     device_tag(event.device_id), role_column(payload->role),
                     core::truncate_ellipsis(payload->content, kEventContentChars));
}

void print_event(const sync::SyncEvent& event) {
  write_out(terminal_safe(event_line(event)) + "\n");
}

void print_not_applied(const replica::NotApplied& event) {
  write_out(
      style_warn(terminal_safe(fmt::format("event {} not applied, passed: {}", event.seq, event.reason))) +
      "\n");
}

std::string message_line(const api::LocalMessage& message) {
  // Sequence number 0 marks a message shown as "local"; a message with 12 shows "seq 12".
  const std::string seq = message.seq == 0 ? "local" : fmt::format("seq {}", message.seq);
  return fmt::format("{} [{}] {} {}  ({})", time_column(message.client_time), device_tag(message.device_id),
                     role_column(message.role), message.content, seq);
}

}  // namespace kiv::cli
