/*
 * Builds API records with fixed ids and times, so tests can compare exact values and texts.
 * Callers pass the fields a test is about and the rest keep constant defaults. The builders share
 * id() and at(), which turn short inputs into typed values, and the results go into a
 * DashboardSnapshot or are serialized as a service answer.
 */
#pragma once
// Small records of the local API as the tests' fake service and snapshots hold them.

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/snapshot.hpp"
#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::desktop::test {

// A fixed id whose last digits are `n` ("00000000-0000-4000-8000-0000000000nn").
inline core::Uuid id(unsigned n) {
  // Pads the decimal digits of n with zeros to 12 places: id(77) ends in ten zeros and 77. A
  // 32-bit n has at most 10 digits, so the padding length cannot go below zero.
  auto text =
      "00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
  return *core::parse_uuid_text(text);
}
inline core::UtcTime at(std::string_view text) {
  // The parse result is dereferenced unchecked, so text must be valid RFC 3339.
  return *core::parse_rfc3339(text);
}

inline api::ServiceStatus status(std::optional<std::string> device = "desk") {
  api::ServiceStatus s;
  s.home = "/home/o/.kiv";
  s.device_name = std::move(device);
  // These counts show up in the status line that the refresh tests compare literally, as 7 events
  // and 2 queued, so changing them breaks those tests.
  s.events = 7;
  s.queued = 2;
  s.cursor = 5;
  return s;
}

inline api::AgentInfo agent(std::string agent_id, bool available, bool authenticated) {
  return {std::move(agent_id), "local", "opencode", available, authenticated, api::AgentRuntime::Local};
}

inline api::AgentTaskState task(std::string task_id, api::AgentTaskStatus status,
                                std::string workspace = "/w/repo", std::string agent_id = "opencode") {
  api::AgentTaskState t;
  t.task_id = std::move(task_id);
  t.agent_id = std::move(agent_id);
  t.workspace = std::move(workspace);
  t.status = status;
  t.created_at = at("2026-01-02T03:04:05Z");
  t.updated_at = t.created_at;
  return t;
}

inline sync::DeviceSummary device(std::string name, core::DevicePlatform platform,
                                  core::DeviceStatus status) {
  sync::DeviceSummary d;
  // Every device gets this same id; a test that needs to tell devices apart by id must set it
  // afterwards.
  d.id = id(90);
  d.name = std::move(name);
  d.platform = platform;
  d.fingerprint = "sha256:00";
  d.status = status;
  d.created_at = at("2026-01-01T00:00:00Z");
  return d;
}

inline api::StoredEvent event(std::int64_t seq, std::string entity_type = "message",
                              std::string op = "create") {
  api::StoredEvent e;
  e.seq = seq;
  // The id follows seq, so event(7) gets id(107) and events with different small seq values stay
  // distinct.
  e.event_id = id(static_cast<unsigned>(100 + seq));
  e.device_id = id(91);
  e.entity_type = std::move(entity_type);
  e.entity_id = id(92);
  e.op = std::move(op);
  e.created_at = at("2026-01-01T00:00:00Z");
  return e;
}

inline api::LocalConversation conversation(unsigned n, std::optional<std::string> title = std::nullopt) {
  api::LocalConversation c;
  // The id comes from n, so a test can name the expected conversation as id(n).
  c.id = id(n);
  c.title = std::move(title);
  c.message_count = 1;
  return c;
}

inline api::LocalMessage message(std::string content, std::optional<core::UtcTime> time = std::nullopt,
                                 core::MessageRole role = core::MessageRole::User) {
  api::LocalMessage m;
  m.message_id = id(60);
  // Ties the message to conversation(1), whatever its content.
  m.conversation_id = id(1);
  m.device_id = id(91);
  m.role = role;
  m.content = std::move(content);
  m.client_time = time;
  m.hlc = {1000, 0};
  m.seq = 1;
  return m;
}

inline api::MemoryDto memory(std::string key, json::Value value, std::string kind = "fact") {
  api::MemoryDto m;
  m.id = id(70);
  m.kind = std::move(kind);
  m.key = std::move(key);
  m.current_version = 1;
  m.value = std::move(value);
  m.created_at = at("2026-01-01T00:00:00Z");
  m.updated_at = m.created_at;
  return m;
}

inline api::VoiceSnapshot voice(api::VoiceState state, std::string wake_phrase = "hey kiv") {
  api::VoiceSnapshot v;
  v.state = state;
  v.settings.wake_phrase = std::move(wake_phrase);
  return v;
}

inline api::UiState ui(std::string page = "VOICE", std::uint64_t revision = 1) {
  api::UiState u;
  u.page = std::move(page);
  u.revision = revision;
  u.updated_at = at("2026-01-01T00:00:00Z");
  return u;
}

// A shared UI state carrying a request to close the dashboard, made now.
inline api::UiState exit_requested(core::Uuid request, std::uint64_t revision) {
  api::UiState u = ui("VOICE", revision);
  u.exit_request = request;
  // Taken from the real clock because an exit request more than sixty seconds old is ignored; a
  // fixed time like the other records use would be stale.
  u.exit_requested_at = core::now_utc();
  u.last_intent = "Exit requested; desktop will close";
  return u;
}

// A string of `n` characters, each two bytes long in UTF-8.
inline std::string chars(std::size_t n) {
  // The length in bytes is twice n: chars(3) holds 3 characters in 6 bytes, which separates limits
  // counted in characters from limits counted in bytes.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xc3\xa9";
  return s;
}

}  // namespace kiv::desktop::test
