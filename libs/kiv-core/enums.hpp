#pragma once
// The small domain enums shared by the service, the command line and the centre. Each value has one
// lower-case text, the same in JSON records, database columns and the parsers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "json/enumeration.hpp"
#include "kiv-core/error.hpp"

namespace kiv::core {

enum class MessageRole : std::uint8_t { User, Assistant, System, Agent, Tool };
enum class MemoryKind : std::uint8_t { Fact, Project, Event, Preference, Decision, Device };
enum class ConflictChoice : std::uint8_t { First, Second, Merge, Dismiss };
enum class ConflictState : std::uint8_t { None, Open, Resolved, Dismissed };
enum class DevicePlatform : std::uint8_t { Windows, Linux, Android, Server, Unknown };

// The platform of the system this program runs on.
DevicePlatform this_platform();
enum class DeviceStatus : std::uint8_t { Pending, Trusted, Revoked };

constexpr auto describe(json::tag<MessageRole>) {
  return json::enumeration<MessageRole>({{MessageRole::User, "user"},
                                         {MessageRole::Assistant, "assistant"},
                                         {MessageRole::System, "system"},
                                         {MessageRole::Agent, "agent"},
                                         {MessageRole::Tool, "tool"}});
}
constexpr auto describe(json::tag<MemoryKind>) {
  return json::enumeration<MemoryKind>({{MemoryKind::Fact, "fact"},
                                        {MemoryKind::Project, "project"},
                                        {MemoryKind::Event, "event"},
                                        {MemoryKind::Preference, "preference"},
                                        {MemoryKind::Decision, "decision"},
                                        {MemoryKind::Device, "device"}});
}
constexpr auto describe(json::tag<ConflictChoice>) {
  return json::enumeration<ConflictChoice>({{ConflictChoice::First, "first"},
                                            {ConflictChoice::Second, "second"},
                                            {ConflictChoice::Merge, "merge"},
                                            {ConflictChoice::Dismiss, "dismiss"}});
}
constexpr auto describe(json::tag<ConflictState>) {
  return json::enumeration<ConflictState>({{ConflictState::None, "none"},
                                           {ConflictState::Open, "open"},
                                           {ConflictState::Resolved, "resolved"},
                                           {ConflictState::Dismissed, "dismissed"}});
}
constexpr auto describe(json::tag<DevicePlatform>) {
  return json::enumeration<DevicePlatform>({{DevicePlatform::Windows, "windows"},
                                            {DevicePlatform::Linux, "linux"},
                                            {DevicePlatform::Android, "android"},
                                            {DevicePlatform::Server, "server"},
                                            {DevicePlatform::Unknown, "unknown"}});
}
constexpr auto describe(json::tag<DeviceStatus>) {
  return json::enumeration<DeviceStatus>({{DeviceStatus::Pending, "pending"},
                                          {DeviceStatus::Trusted, "trusted"},
                                          {DeviceStatus::Revoked, "revoked"}});
}

// The value's text ("assistant", "fact", ...).
template <json::Enumeration E>
constexpr std::string_view text_of(E value) {
  return json::enum_text(value);
}

// Exact parsers: the text must equal one of the texts (case-sensitive, no trimming), else InvalidInput
// with "unknown role: {}", "unknown memory kind: {}", "unknown platform: {}", "unknown device status: {}".
std::expected<MessageRole, ErrorKind> parse_message_role(std::string_view text);
std::expected<MemoryKind, ErrorKind> parse_memory_kind(std::string_view text);
std::expected<DevicePlatform, ErrorKind> parse_device_platform(std::string_view text);
std::expected<DeviceStatus, ErrorKind> parse_device_status(std::string_view text);

// ASCII letters folded to lower case; "a"/"one"/"first", "b"/"two"/"second", "both"/"merge",
// "ignore"/"dismiss"; anything else gives none.
std::optional<ConflictChoice> parse_conflict_choice(std::string_view text);
// Exactly "open", "resolved" or "dismissed"; anything else ("none" included) gives none.
std::optional<ConflictState> parse_conflict_state(std::string_view text);

}  // namespace kiv::core
